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
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "keelscene-file-XXXXXX").string();
    path = mkdtemp(t.data()) ? fs::path(t) : fs::path();
  }
  ~Folder() {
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
  EXPECT_TRUE(b.Build(model, &why)) << why;
  SceneWriteOptions options;
  if (attachment) {
    options.attachment1 = attachment;
    options.attachment1Size = uint32_t(std::strlen(attachment));
  }
  std::vector<uint8_t> bytes;
  EXPECT_EQ(SceneWrite(model, bytes, options, &why), 0) << why;
  return bytes;
}

void Write(const fs::path& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

TEST(SceneFile, LoadsTheSceneItsOverridesAndItsFrameRate) {
  Folder dir;
  const std::vector<uint8_t> bytes = BoxScene("title=boxes\nfps=24\n");
  Write(dir.path / "my scene.MOX", bytes.data(), bytes.size());
  const std::string aug = "+MATERIAL box\nSPECULAR_LEVEL 50\n";
  Write(dir.path / "my scene.aug", aug.data(), aug.size());

  // Opened relative to the working folder, as a user names it.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  KeelScene::SceneFile f;
  std::string why;
  const bool ok = KeelScene::LoadSceneFile("my scene.MOX", f, &why);
  fs::current_path(before);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(f.scene.numMeshes, 1);
  EXPECT_EQ(f.framesPerSecond, 24.0f);
  EXPECT_EQ(f.overrideFile, "my scene.aug");
  ASSERT_EQ(f.overrides.size(), 1u);
  EXPECT_EQ(f.overrides[0].specularLevel, 50.0f);
  EXPECT_EQ(f.folder, dir.path.string() + "/");
  EXPECT_EQ(f.fileName, "my scene.MOX");
  EXPECT_EQ(std::string(CQORTResourceFile::GetReadPath().c_str()), f.folder) << "textures load from beside the scene";

  // Without attachment or override file: no rate stated, default overrides.
  const std::vector<uint8_t> plain = BoxScene(nullptr);
  Write(dir.path / "plain.MOX", plain.data(), plain.size());
  ASSERT_TRUE(KeelScene::LoadSceneFile((dir.path / "plain.MOX").string(), f, &why)) << why;
  EXPECT_EQ(f.framesPerSecond, 0.0f);
  EXPECT_TRUE(f.overrideFile.empty());
}

TEST(SceneFile, EveryFileThatCannotBeShownSaysWhy) {
  Folder dir;
  const std::vector<uint8_t> good = BoxScene(nullptr);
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
    std::string why;
    EXPECT_FALSE(KeelScene::LoadSceneFile((dir.path / c.name).string(), f, &why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(f.scene.numNodes, 0) << c.name << ": left empty";
  }
}

TEST(SceneFile, FrameRateComesFromAnFpsLine) {
  struct Case {
    const char* text;
    float fps;
  };
  const Case cases[] = {
      {"fps=30", 30.0f},          {"a=1\nfps=12.5\r\nb=2", 12.5f}, {"fps=0", 0.0f},
      {"fps=-24", 0.0f},          {"fps=1e9", 0.0f},                {"fps=nan", 0.0f},
      {"fps=24 frames", 0.0f},    {"fps=", 0.0f},                   {"FPS=24", 0.0f},
      {"", 0.0f},                 {"xfps=24", 0.0f},                {"fps=oops\nfps=25", 25.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeelScene::FrameRateFromAttachment(c.text, std::strlen(c.text)), c.fps) << c.text;
}

}  // namespace
