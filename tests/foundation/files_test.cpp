// Files: paths taken apart into folder, name and extension, and whole files read with a limit,
// each failure naming the path and the reason.
#include "foundation/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation_test_files.h"

namespace {

// Each row is taken apart by every function, and the pieces must agree with each other as well as
// with the table. Folder is empty for a bare name, while ContainingFolder gives "." there, so its
// result always names a folder.
TEST(Files, PathsComeApartIntoFolderNameAndExtension) {
  struct Case {
    const char* path;
    const char* folder;
    const char* containing;
    const char* name;
    const char* extension;
  } cases[] = {
      {"a/b/c.MOX", "a/b/", "a/b", "c.MOX", ".MOX"},
      {"c.MOX", "", ".", "c.MOX", ".MOX"},
      {"/c", "/", "/", "c", ""},
      {"a/b/", "a/b/", "a/b", "", ""},
      {"", "", ".", "", ""},
      {"a.d/c", "a.d/", "a.d", "c", ""},            // a dot in a folder is no extension
      {"a/c.tar.gz", "a/", "a", "c.tar.gz", ".gz"},
      {"a/.profile", "a/", "a", ".profile", ""},    // the dots a name begins with are the name's
      {"a/..", "a/", "a", "..", ""},
      {"..x", "", ".", "..x", ""},
      {"a/.b.c", "a/", "a", ".b.c", ".c"},
      {"a/c.", "a/", "a", "c.", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Files::Folder(c.path), c.folder);
    EXPECT_EQ(Files::ContainingFolder(c.path), c.containing);
    EXPECT_EQ(Files::Name(c.path), c.name);
    EXPECT_EQ(Files::Extension(c.path), c.extension);
    // Folder keeps its closing slash so that plain joining restores the path, as in "a/b/" +
    // "c.MOX". ContainingFolder drops the slash and cannot be joined this way.
    EXPECT_EQ(Files::Folder(c.path) + Files::Name(c.path), c.path);
    // Only the last extension comes off: "a/c.tar.gz" splits into "a/c.tar" and ".gz", while
    // "a/.profile" stays whole with an empty extension.
    EXPECT_EQ(Files::WithoutExtension(c.path) + Files::Extension(c.path), c.path);
  }
}

TEST(Files, ANameBesideAFileIsInThatFilesFolder) {
  EXPECT_EQ(Files::Beside("demos/night.toml", "scene/s.MOX"), "demos/scene/s.MOX");
  EXPECT_EQ(Files::Beside("night.toml", "s.MOX"), "s.MOX");
  EXPECT_EQ(Files::Beside("demos/night.toml", "/opt/s.MOX"), "/opt/s.MOX");
  // An empty name stays empty instead of becoming "demos/", so a caller can still tell that no
  // file was named.
  EXPECT_EQ(Files::Beside("demos/night.toml", ""), "");
}

TEST(Files, AWholeFileIsReadUpToItsLimit) {
  TempDir dir;
  std::string big(200000, 'x');  // more than one piece of the reader
  // A zero byte in the middle shows that the length, not a terminator, decides where the content
  // ends.
  big[123456] = '\0';
  dir.Write("big", big);
  dir.Write("empty", "");

  std::string text, why;
  // The limit is inclusive: a file of exactly 200000 bytes passes with a limit of 200000.
  ASSERT_TRUE(Files::ReadWholeFile(dir.path() + "/big", big.size(), &text, &why)) << why;
  EXPECT_EQ(text, big);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Files::ReadWholeFile(dir.path() + "/big", big.size(), &bytes, &why)) << why;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  // The string still holds the big file here, so the read has to replace that content even when
  // there are no bytes to add.
  EXPECT_TRUE(Files::ReadWholeFile(dir.path() + "/empty", 0, &text, &why)) << why;
  EXPECT_TRUE(text.empty());
}

TEST(Files, AFileThatCannotBeReadWholeSaysWhyAndGivesNothing) {
  TempDir dir;
  dir.Write("big", std::string(70000, 'x'));
  dir.MakeDir("folder");
  struct Case {
    std::string path;
    size_t limit;
    std::string why;
  } cases[] = {
      {dir.path() + "/missing", 100, "cannot open " + dir.path() + "/missing: No such file or directory"},
      {dir.path() + "/folder", 100, "cannot read " + dir.path() + "/folder: Is a directory"},
      {dir.path() + "/big", 69999, dir.path() + "/big is larger than 69999 bytes"},
      {dir.path() + "/big", 65536, dir.path() + "/big is larger than 64 KiB"},
      {dir.path() + "/big", 0, dir.path() + "/big is larger than 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Both outputs start out filled, so finding them empty proves that a failed read clears them.
    std::string text = "left over", why;
    EXPECT_FALSE(Files::ReadWholeFile(c.path, c.limit, &text, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_TRUE(text.empty());
    std::vector<uint8_t> bytes{1, 2, 3};
    // The reason is optional: with a null pointer the read fails in the same way.
    EXPECT_FALSE(Files::ReadWholeFile(c.path, c.limit, &bytes, nullptr));
    EXPECT_TRUE(bytes.empty());
  }
}

}  // namespace
