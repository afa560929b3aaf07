// CQORTResourceFile: loading through the read path, failures, the memory file registry and the
// debug print.
#include "foundation/QORTResourceFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation_test_files.h"

namespace {

// Gives each test its own folder and makes it the read path. The read path is static and so shared
// by the whole process, which is why TearDown resets it: a later test must not inherit a path to a
// folder that is removed with dir_.
class ResourceFileTest : public ::testing::Test {
protected:
  // The slash is needed because the read path and the name are joined as they are, with no
  // separator put between them.
  void SetUp() override { CQORTResourceFile::SetReadPath((dir_.path() + "/").c_str()); }
  void TearDown() override { CQORTResourceFile::SetReadPath(nullptr); }
  TempDir dir_;
};

}  // namespace

TEST_F(ResourceFileTest, LoadsReadPathPlusNameWithATrailingZero) {
  // The explicit length of 7 keeps the zero in the middle; built from the literal alone, the
  // string would end after "abc".
  dir_.Write("scene.aug", std::string("abc\0def", 7));
  CQORTResourceFile file("scene.aug");
  ASSERT_TRUE(file.IsLoaded());
  EXPECT_FALSE(file.IsBorrowed());
  ASSERT_EQ(file.ByteSize(), 7u);
  EXPECT_EQ(std::memcmp(file.Bytes(), "abc\0def", 8), 0);  // the 8th byte is the added zero
  // Text and Bytes are two views of one buffer; the casts only give the pointers a common type to
  // compare.
  EXPECT_EQ(static_cast<const void*>(file.Text()), static_cast<const void*>(file.Bytes()));
  file.Close();
  EXPECT_FALSE(file.IsLoaded());
  EXPECT_EQ(file.ByteSize(), 0u);
  EXPECT_EQ(file.Bytes(), nullptr);
  file.Close();  // a second close does nothing
}

TEST_F(ResourceFileTest, EveryNameIsAppendedToTheReadPathUnchanged) {
  dir_.MakeDir("sub");
  dir_.Write("sub/x.txt", "nested");
  CQORTResourceFile relative("sub/x.txt");
  EXPECT_TRUE(relative.IsLoaded());
  // An absolute name is still prefixed: read path "<dir>/sub" + "/x.txt".
  CQORTResourceFile::SetReadPath((dir_.path() + "/sub").c_str());
  CQORTResourceFile absolute("/x.txt");
  ASSERT_TRUE(absolute.IsLoaded());
  EXPECT_STREQ(absolute.Text(), "nested");
  const std::string full = dir_.path() + "/sub/x.txt";
  CQORTResourceFile prefixed(full.c_str());  // "<dir>/sub<dir>/sub/x.txt" does not exist
  EXPECT_FALSE(prefixed.IsLoaded());
  EXPECT_EQ(std::string(CQORTResourceFile::GetReadPath().c_str()), dir_.path() + "/sub");
}

TEST_F(ResourceFileTest, EmptyFileOpensWithSizeZeroAndAnEmptyText) {
  dir_.Write("empty.txt", "");
  CQORTResourceFile file("empty.txt");
  ASSERT_TRUE(file.IsLoaded());
  EXPECT_EQ(file.ByteSize(), 0u);
  // An empty file still has a buffer holding the added zero, unlike a failed load, where Bytes is
  // null. ByteSize is 0 in both cases, so only IsLoaded tells them apart.
  ASSERT_NE(file.Text(), nullptr);
  EXPECT_EQ(file.Text()[0], '\0');
}

TEST_F(ResourceFileTest, MissingOrUnreadableNamesDoNotLoad) {
  dir_.MakeDir("folder");
  // The empty name leaves just the read path, which is the temporary folder itself, so three of
  // these four names lead to folders.
  for (const char* name : {"missing.MOX", "folder", "", "folder/"}) {
    CQORTResourceFile file(name);
    EXPECT_FALSE(file.IsLoaded()) << name;
    EXPECT_EQ(file.ByteSize(), 0u) << name;
    EXPECT_EQ(file.Bytes(), nullptr) << name;
  }
  CQORTResourceFile none(static_cast<const char*>(nullptr));
  EXPECT_FALSE(none.IsLoaded());
}

TEST_F(ResourceFileTest, RegisteredFileIsTheFallbackAndCloseDoesNotFreeIt) {
  // Static data: freeing it would abort (or be reported by the sanitizer build).
  static const char kData[] = "hello";
  // With false as the last argument the registry keeps the caller's pointer, so the data has to
  // outlive the entry. No test here takes an entry out again, which is why each test registers
  // names of its own.
  ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile("fallback.aug", kData, 5, false));
  CQORTResourceFile file("fallback.aug");
  ASSERT_TRUE(file.IsLoaded());
  EXPECT_TRUE(file.IsBorrowed());
  EXPECT_EQ(file.Bytes(), reinterpret_cast<const uint8_t*>(kData));
  EXPECT_EQ(file.ByteSize(), 5u);
  file.Close();
  EXPECT_FALSE(file.IsLoaded());
  EXPECT_FALSE(file.IsBorrowed());
  EXPECT_STREQ(kData, "hello");
  // The registry is searched by the plain name, without the read path.
  CQORTResourceFile::SetReadPath("/nonexistent-folder/");
  // Finding the entry again also shows that closing the first file left it registered.
  CQORTResourceFile viaOtherPath("fallback.aug");
  EXPECT_TRUE(viaOtherPath.IsBorrowed());
}

TEST_F(ResourceFileTest, DiskFileWinsOverARegisteredOne) {
  static const char kMemory[] = "memory";
  ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile("both.txt", kMemory, 6, false));
  dir_.Write("both.txt", "disk");
  CQORTResourceFile file("both.txt");
  ASSERT_TRUE(file.IsLoaded());
  // Both sources hold this name; not being borrowed shows that the bytes came from disk, as the
  // text below confirms.
  EXPECT_FALSE(file.IsBorrowed());
  EXPECT_STREQ(file.Text(), "disk");
}

TEST(MemoryFileRegistry, CopiesWhenAskedAndFindsTheFirstOfAName) {
  char source[] = "original";
  ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile("copied.bin", source, 8, true));
  static const char kSecond[] = "second";
  ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile("copied.bin", kSecond, 6, false));
  // Overwrites all eight registered bytes after the call, so only a copy made during registration
  // can still read "original".
  std::memcpy(source, "CHANGED!", 8);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // The second registration under this name succeeded but does not replace the first: the size is
  // 8, not the 6 of "second".
  ASSERT_TRUE(CQORTResourceFile::LookupMemoryFile("copied.bin", &data, &size));
  EXPECT_EQ(size, 8u);
  EXPECT_NE(data, reinterpret_cast<const uint8_t*>(source));
  EXPECT_EQ(std::memcmp(data, "original", 8), 0);
  EXPECT_FALSE(CQORTResourceFile::LookupMemoryFile("copied.bi", &data, &size));  // exact names only
  EXPECT_FALSE(CQORTResourceFile::LookupMemoryFile("copied.bin2", &data, &size));
}

TEST(MemoryFileRegistry, GrowsPastItsBlocksAndNamesEveryEntry) {
  // The registry is shared by the whole process and may already hold entries of earlier tests, so
  // indices and counts are taken relative to this start.
  const uint32_t first = CQORTResourceFile::MemoryFileCount();
  static const uint8_t kByte = 7;
  for (int i = 0; i < 25; ++i) {  // crosses at least two growth steps of 10
    // This string is gone after each pass, so the names read back below prove that the registry
    // keeps its own copy of them.
    const std::string name = "grow" + std::to_string(i);
    ASSERT_TRUE(CQORTResourceFile::RegisterMemoryFile(name.c_str(), &kByte, 1, true));
  }
  ASSERT_EQ(CQORTResourceFile::MemoryFileCount(), first + 25);
  for (int i = 0; i < 25; ++i) {
    const char* name = CQORTResourceFile::MemoryFileName(first + i);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "grow" + std::to_string(i));
  }
  // Valid indices end at the count minus one; the count itself and the largest 32-bit value both
  // give null.
  EXPECT_EQ(CQORTResourceFile::MemoryFileName(CQORTResourceFile::MemoryFileCount()), nullptr);
  EXPECT_EQ(CQORTResourceFile::MemoryFileName(0xFFFFFFFFu), nullptr);
  CQORTResourceFile::SetReadPath(nullptr);
  CQORTResourceFile file("grow24");
  ASSERT_TRUE(file.IsLoaded());
  EXPECT_TRUE(file.IsBorrowed());
  EXPECT_EQ(file.Bytes()[0], 7);
}

TEST(ResourceFileMemory, BorrowsTheCallersBytes) {
  static const uint8_t kBytes[3] = {1, 2, 3};
  // Getting the same pointer back means that nothing was copied, so the caller's bytes must stay
  // valid for as long as the file object uses them.
  CQORTResourceFile file(kBytes, 3);
  EXPECT_TRUE(file.IsLoaded());
  EXPECT_TRUE(file.IsBorrowed());
  EXPECT_EQ(file.Bytes(), kBytes);
  EXPECT_EQ(file.ByteSize(), 3u);
}  // the destructor must not free a static array (the sanitizer build would report it)

TEST(ReadPath, NullSetsItEmptyAndGetReturnsACopy) {
  CQORTResourceFile::SetReadPath("some/where/");
  CQORTString copy = CQORTResourceFile::GetReadPath();
  // Changing the returned string must not reach the stored path, which the next call reads afresh.
  copy += "changed";
  EXPECT_STREQ(CQORTResourceFile::GetReadPath().c_str(), "some/where/");
  CQORTResourceFile::SetReadPath(nullptr);
  EXPECT_TRUE(CQORTResourceFile::GetReadPath().empty());
}

TEST(DebugPrint, WritesFormattedTextUnchangedAndCutsLongLines) {
  StderrCapture capture;
  QORTDebugPrint("value %d, name %s", 42, "skull");
  EXPECT_EQ(capture.Take(), "value 42, name skull");  // no prefix, no newline added
  const std::string longText(5000, 'x');
  QORTDebugPrint("%s|end\n", longText.c_str());
  // The cut applies to the formatted result: of its 5005 characters the first 1023 are written, so
  // "|end" and the newline are lost too.
  EXPECT_EQ(capture.Take(), std::string(1023, 'x'));
  QORTDebugPrint("%s", "");
  // Take returns only what was written since the last Take, so an empty result means that this
  // call wrote nothing.
  EXPECT_EQ(capture.Take(), "");
}
