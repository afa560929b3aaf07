// A scene opened by its path: the frame rate of its attachment, the override file beside it,
// the read path for its textures, and a clear reason for every file that cannot be shown.
#include "keelscene/SceneFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/QORTResourceFile.h"
#include "scene/SceneBuilder.h"
#include "scene/SceneWriter.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed at the end.
struct Folder {
  // Empty when the folder could not be made.
  fs::path path;
  Folder() {
    // mkdtemp needs a name ending in six X characters and overwrites them in place, so the
    // template sits in a writable string. The path is copied from it only after the call has
    // filled in the real name.
    std::string t = (fs::temp_directory_path() / "keelscene-file-XXXXXX").string();
    path = mkdtemp(t.data()) ? fs::path(t) : fs::path();
  }
  ~Folder() {
    // With an error code remove_all reports a failed removal there instead of throwing, which
    // would end the program from a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One box with the material "box", written with `attachment` as its first text attachment.
std::vector<uint8_t> BoxScene(const char* attachment) {
  using namespace MoxScene;
  SceneBuilder b(3);
  MaterialDesc m;
  m.name = "box";
  const int mat = b.AddMaterial(m);
  Mesh box;
  AddBox(box, {1, 1, 1}, Pose{});
  b.AddMeshNode("box", b.AddMesh(box), mat, kNoNode, Motion::Fixed(Pose{}));
  SceneModel model;
  std::string why;
  // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be used
  // in a function that returns bytes.
  EXPECT_TRUE(b.Build(model, &why)) << why;
  SceneWriteOptions options;
  // Null leaves the write options at their defaults. The size leaves out the terminating zero, so
  // "fps=30" would be stored as 6 bytes.
  if (attachment) {
    options.attachment1 = attachment;
    options.attachment1Size = uint32_t(std::strlen(attachment));
  }
  std::vector<uint8_t> bytes;
  EXPECT_EQ(SceneWrite(model, bytes, options, &why), 0) << why;
  return bytes;
}

void Write(const fs::path& path, const void* data, size_t size) {
  // The temporary stream closes at the end of the statement, so the file is complete before a test
  // reads it. Binary mode keeps the scene bytes free of newline translation.
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

TEST(SceneFile, LoadsTheSceneItsOverridesAndItsFrameRate) {
  Folder dir;
  const std::vector<uint8_t> bytes = BoxScene("title=boxes\nfps=24\n");
  Write(dir.path / "my scene.MOX", bytes.data(), bytes.size());
  const std::string aug = "+MATERIAL box\nSPECULAR_LEVEL 50\n";
  Write(dir.path / "my scene.aug", aug.data(), aug.size());

  // Named relative to the working folder, as a user names it: the request's folder is absolute.
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the result is asserted,
  // because a failed ASSERT returns at once and would leave later tests in a folder that has been
  // removed.
  fs::current_path(dir.path);
  KeelScene::SceneRequest request;
  std::string why;
  const bool named = KeelScene::RequestForPath("my scene.MOX", request, &why);
  fs::current_path(before);
  ASSERT_TRUE(named) << why;
  // The request's folder ends in a slash, so file names are appended to it directly.
  const std::string folder = dir.path.string() + "/";
  EXPECT_EQ(request.folder, folder);
  EXPECT_EQ(request.sceneName, "my scene.MOX");

  // A read path that does not lead to the scene: the load has to work from the request's folder
  // alone.
  CQORTResourceFile::SetReadPath("/somewhere/else/");
  KeelScene::SceneFile f;
  ASSERT_TRUE(KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), f, &why)) << why;
  EXPECT_EQ(f.scene.numMeshes, 1);
  EXPECT_EQ(f.framesPerSecond, 24.0f);
  EXPECT_EQ(f.overrideFile, folder + "my scene.aug");
  ASSERT_EQ(f.overrides.size(), 1u);
  EXPECT_EQ(f.overrides[0].specularLevel, 50.0f);
  // The order counts too: the scene first, then its override file.
  EXPECT_EQ(f.files, (std::vector<std::string>{folder + "my scene.MOX", folder + "my scene.aug"}));
  EXPECT_STREQ(CQORTResourceFile::GetReadPath().c_str(), "/somewhere/else/") << "the read path is left alone";
  CQORTResourceFile::SetReadPath(nullptr);

  // Without attachment or override file: no rate stated, default overrides. An override file
  // named by the request, elsewhere, is read instead of the one beside the scene.
  const std::vector<uint8_t> plain = BoxScene(nullptr);
  Write(dir.path / "plain.MOX", plain.data(), plain.size());
  // The request and the result are used again on purpose: the 24 frames per second and the level
  // of 50 from the first load must not show through in the second.
  ASSERT_TRUE(KeelScene::RequestForPath((dir.path / "plain.MOX").string(), request, &why)) << why;
  ASSERT_TRUE(KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), f, &why)) << why;
  EXPECT_EQ(f.framesPerSecond, 0.0f);
  EXPECT_TRUE(f.overrideFile.empty());
  // Still one entry for the one material, holding the default level of 100. The levels 50, 5 and
  // 100 tell which source was used.
  ASSERT_EQ(f.overrides.size(), 1u);
  EXPECT_EQ(f.overrides[0].specularLevel, 100.0f);
  fs::create_directory(dir.path / "looks");
  const std::string dim = "+MATERIAL box\nSPECULAR_LEVEL 5\n";
  Write(dir.path / "looks" / "dim.aug", dim.data(), dim.size());
  request.overridePath = (dir.path / "looks" / "dim.aug").string();
  ASSERT_TRUE(KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), f, &why)) << why;
  EXPECT_EQ(f.overrides[0].specularLevel, 5.0f);
  // The override path is still set here, so this also shows that the flag wins over a named file.
  request.withoutOverrides = true;
  ASSERT_TRUE(KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), f, &why)) << why;
  EXPECT_EQ(f.overrides[0].specularLevel, 100.0f);
  EXPECT_EQ(f.files.size(), 1u) << "no override file to watch";
}

TEST(SceneFile, EveryFileThatCannotBeShownSaysWhy) {
  Folder dir;
  const std::vector<uint8_t> good = BoxScene(nullptr);
  // Cut off halfway, so the file begins like a real scene but ends too early.
  Write(dir.path / "half.MOX", good.data(), good.size() / 2);
  const std::string text = "this is not a scene";
  Write(dir.path / "text.MOX", text.data(), text.size());
  Write(dir.path / "empty.MOX", "", 0);
  fs::create_directory(dir.path / "folder.MOX");
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"missing.MOX", "No such file or directory"},
      {"folder.MOX", "is a folder"},
      {"half.MOX", "not a MOX scene"},
      {"text.MOX", "not a MOX scene"},
      {"empty.MOX", "not a MOX scene"},
  };
  for (const Case& c : cases) {
    KeelScene::SceneFile f;
    KeelScene::SceneRequest request;
    std::string why;
    // Making the request succeeds even for a missing file or a folder; the reason comes from the
    // load.
    ASSERT_TRUE(KeelScene::RequestForPath((dir.path / c.name).string(), request, &why)) << why;
    EXPECT_FALSE(KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), f, &why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(f.scene.numNodes, 0) << c.name << ": left empty";
  }
}

TEST(SceneFile, FrameRateComesFromAnFpsLine) {
  struct Case {
    const char* text;
    float fps;
  };
  // The number must fill the rest of its line, though a carriage return may follow: "fps=12.5\r"
  // gives 12.5 but "fps=24 frames" gives 0. Zero also stands for values that are negative, not a
  // number or too large, such as 1e9. The key is matched in lower case from the start of a line,
  // and a line that cannot be used does not end the search: "fps=oops" is passed over and the next
  // line gives 25.
  const Case cases[] = {
      {"fps=30", 30.0f},          {"a=1\nfps=12.5\r\nb=2", 12.5f}, {"fps=0", 0.0f},
      {"fps=-24", 0.0f},          {"fps=1e9", 0.0f},                {"fps=nan", 0.0f},
      {"fps=24 frames", 0.0f},    {"fps=", 0.0f},                   {"FPS=24", 0.0f},
      {"", 0.0f},                 {"xfps=24", 0.0f},                {"fps=oops\nfps=25", 25.0f},
  };
  // Exact comparison works because 30, 12.5 and 25 have exact float values.
  for (const Case& c : cases)
    EXPECT_EQ(KeelScene::FrameRateFromAttachment(c.text, std::strlen(c.text)), c.fps) << c.text;
}

}  // namespace
