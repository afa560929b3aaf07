// The scene session on a real context: a scene with its override file and textures read through
// a file source of the test's own (nothing on disk, the read path untouched), the files listed
// for a watch, reloads that keep the last good scene, and the reason for each failure.
#include "keelscene/SceneSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QORTResourceFile.h"
#include "gltools/QORTextureWriter.h"
#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "keel/Shader.h"
#include "keel/Texture.h"
#include "keelscene/SceneFrame.h"
#include "scene/SceneBuilder.h"
#include "scene/SceneWriter.h"
#include "testsupport/GLTestContext.h"

namespace {

using Step = KeelScene::SceneSession::Step;

// Files in memory, by path; remembers every path asked for.
class MemoryFiles : public KeelScene::FileSource {
 public:
  bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) const override {
    asked.push_back(path);
    const auto it = files.find(path);
    if (it == files.end()) {
      if (why) *why = "not in the test's files";
      return false;
    }
    bytes = it->second;
    return true;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  mutable std::vector<std::string> asked;
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A 4 x 4 texture of one colour.
std::vector<uint8_t> Texture(uint8_t red) {
  std::vector<uint8_t> rgba(4 * 4 * 4, 255);
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red;
  QORTextureWriterDesc desc;
  desc.width = desc.height = 4;
  const uint8_t* faces[1] = {rgba.data()};
  std::vector<uint8_t> file;
  CQORTString error;
  EXPECT_TRUE(QORTEncodeTexture(desc, faces, &file, &error)) << error.c_str();
  return file;
}

// A box with the material "box" and the texture "wood.png", `cameras` cameras and `boxes`
// box nodes, as MOX bytes.
std::vector<uint8_t> Scene(int cameras, int boxes = 1) {
  using namespace MoxScene;
  SceneBuilder b(2);
  MaterialDesc m;
  m.name = "box";
  m.diffuseTexture = b.AddTexture("wood.png");
  const int mat = b.AddMaterial(m);
  Mesh box;
  AddBox(box, {1, 1, 1}, Pose{});
  const int mesh = b.AddMesh(box);
  for (int i = 0; i < boxes; ++i) b.AddMeshNode("box" + std::to_string(i), mesh, mat, kNoNode, Motion::Fixed(Pose{}));
  LightDesc sun;
  b.AddLight("sun", sun, kNoNode, Motion::Fixed(Pose({0, 5, 0})));
  CameraDesc lens;
  for (int i = 0; i < cameras; ++i)
    b.AddCamera("cam" + std::to_string(i), lens, kNoNode, Motion::Fixed(Pose({0, 0, 5})));
  SceneModel model;
  std::string why;
  EXPECT_TRUE(b.Build(model, &why)) << why;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(SceneWrite(model, bytes, SceneWriteOptions(), &why), 0) << why;
  return bytes;
}

const char kFolder[] = "/scenes/box/";

class Session : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    files.files[std::string(kFolder) + "box.MOX"] = Scene(1);
    // The override file adds a bump map that only it names.
    files.files[std::string(kFolder) + "box.aug"] = Bytes("+MATERIAL box\nSPECULAR_LEVEL 40\nNORMAL_BUMP bumps.png\n");
    files.files[std::string(kFolder) + "wood.qor"] = Texture(200);
    files.files[std::string(kFolder) + "bumps.qor"] = Texture(128);
    request.folder = kFolder;
    request.sceneName = "box.MOX";
    CQORTResourceFile::SetReadPath("/somewhere/else/");
  }
  void TearDown() override { CQORTResourceFile::SetReadPath(nullptr); }

  GLTestContext gl;
  MemoryFiles files;
  KeelScene::SceneRequest request;
};

TEST_F(Session, LoadsAndBuildsThroughTheFilesGivenAndListsEveryFileItRead) {
  KeelScene::SceneSession session(KeelScene::SessionSettings(), files);
  std::string why;
  ASSERT_TRUE(session.Load(request, &why)) << why;
  EXPECT_EQ(session.GetRenderer(), nullptr) << "no engine objects before Build";
  const std::vector<std::string> expected = {"/scenes/box/box.MOX", "/scenes/box/box.aug", "/scenes/box/wood.qor",
                                             "/scenes/box/bumps.qor"};
  EXPECT_EQ(session.Files(), expected) << "the texture files are listed from the start, for a watch made then";
  ASSERT_TRUE(session.Build(&why)) << why;

  ASSERT_EQ(session.Overrides().size(), 1u);
  EXPECT_EQ(session.Overrides()[0].specularLevel, 40.0f);
  const Keel::Renderer& r = *session.GetRenderer();
  EXPECT_EQ(r.TextureCount(), 2u) << "the scene's texture and the override file's bump map";
  EXPECT_EQ(r.GetMaterial(0)->Desc().normalMap, r.GetTexture(1));
  ASSERT_NE(session.Pool(), nullptr);
  EXPECT_EQ(session.Pool()->Capacity(), 65536u) << "the smallest pool for a small scene";

  EXPECT_EQ(session.Files(), expected);
  EXPECT_EQ(files.asked, expected) << "every file came through the source given";
  EXPECT_STREQ(CQORTResourceFile::GetReadPath().c_str(), "/somewhere/else/") << "the read path is left alone";
}

TEST_F(Session, AFailedReloadKeepsTheLastGoodSceneAndListsTheFilesItTried) {
  KeelScene::SceneSession session(KeelScene::SessionSettings(), files);
  std::string why;
  ASSERT_TRUE(session.Load(request, &why) && session.Build(&why)) << why;
  Keel::World* shown = session.GetWorld();

  // The override file now names a reflection map that is not there.
  files.files[std::string(kFolder) + "box.aug"] = Bytes("+MATERIAL box\nREFLECTION_CUBE_MAP sky.png\n");
  EXPECT_FALSE(session.Reload(&why));
  EXPECT_EQ(session.Failure(), Step::Textures);
  EXPECT_NE(why.find("sky.png"), std::string::npos) << why;
  EXPECT_NE(why.find("not in the test's files"), std::string::npos) << why;
  EXPECT_EQ(session.GetWorld(), shown) << "the last good scene stays";
  EXPECT_EQ(session.Overrides()[0].specularLevel, 40.0f);
  EXPECT_EQ(session.GetRenderer()->TextureCount(), 2u);
  const std::vector<std::string>& listed = session.Files();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "/scenes/box/sky.qor"), listed.end())
      << "the missing texture is listed, so that saving it is seen";
  EXPECT_NE(std::find(listed.begin(), listed.end(), "/scenes/box/bumps.qor"), listed.end())
      << "and the shown scene's files stay listed";

  // Saved: the reload takes it.
  files.files[std::string(kFolder) + "sky.qor"] = Texture(30);
  ASSERT_TRUE(session.Reload(&why)) << why;
  EXPECT_EQ(session.Failure(), Step::None);
  EXPECT_NE(session.GetWorld(), shown);
  EXPECT_EQ(session.Overrides()[0].reflectionMapName, "sky.png");
  EXPECT_EQ(session.Overrides()[0].specularLevel, 100.0f);
}

// An override file kept elsewhere (beside a source file, the scene imported into a cache): the
// textures it names are looked for beside it, then among the scene's, and listed in both places.
TEST_F(Session, AnOverrideFileElsewhereFindsItsTexturesBesideItFirst) {
  struct Case {
    const char* what;
    bool besideAug, besideScene;
    bool damagedBesideAug;
    bool builds;
    const char* readFrom;  // the last texture file read
  };
  const Case cases[] = {
      {"beside the override file only", true, false, false, true, "/sources/bumps.qor"},
      {"in both: the override file's", true, true, false, true, "/sources/bumps.qor"},
      {"among the scene's only", false, true, false, true, "/scenes/box/bumps.qor"},
      {"in neither", false, false, false, false, "/scenes/box/bumps.qor"},
      {"damaged beside the override file", true, true, true, false, "/sources/bumps.qor"},
  };
  for (const Case& c : cases) {
    MemoryFiles f;
    f.files["/scenes/box/box.MOX"] = Scene(1);
    f.files["/scenes/box/wood.qor"] = Texture(200);
    f.files["/sources/box.aug"] = Bytes("+MATERIAL box\nNORMAL_BUMP bumps.png\n");
    if (c.besideAug) f.files["/sources/bumps.qor"] = c.damagedBesideAug ? Bytes("qor") : Texture(128);
    if (c.besideScene) f.files["/scenes/box/bumps.qor"] = Texture(60);
    KeelScene::SceneRequest r = request;
    r.overridePath = "/sources/box.aug";
    KeelScene::SceneSession session(KeelScene::SessionSettings(), f);
    std::string why;
    ASSERT_TRUE(session.Load(r, &why)) << c.what << ": " << why;
    EXPECT_EQ(session.Build(&why), c.builds) << c.what << ": " << why;
    EXPECT_EQ(f.asked.back(), c.readFrom) << c.what;
    if (c.builds) {
      const Keel::Renderer& renderer = *session.GetRenderer();
      EXPECT_EQ(renderer.GetMaterial(0)->Desc().normalMap, renderer.GetTexture(1)) << c.what;
    } else {
      EXPECT_EQ(session.Failure(), Step::Textures) << c.what;
      EXPECT_NE(why.find(c.damagedBesideAug ? "not a valid qor" : "not in the test's files"), std::string::npos)
          << c.what << ": " << why;
    }
    const std::vector<std::string>& listed = session.Files();
    for (const char* path : {"/sources/box.aug", "/sources/bumps.qor", "/scenes/box/bumps.qor"})
      EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end()) << c.what << ": " << path << " not listed";
  }
}

// A reload shares the shown scene's textures whose files hold the same bytes under the same
// name, and loads the others; a build in a fresh context (after a lost one) loads every texture.
// The test holds each earlier texture, so that a new one cannot take its address.
TEST_F(Session, AReloadSharesTheTexturesWhoseFilesDidNotChange) {
  KeelScene::SceneSession session(KeelScene::SessionSettings(), files);
  std::string why;
  ASSERT_TRUE(session.Load(request, &why) && session.Build(&why)) << why;
  const std::shared_ptr<Keel::Texture> wood = session.GetRenderer()->SharedTexture(0);
  const std::shared_ptr<Keel::Texture> bumps = session.GetRenderer()->SharedTexture(1);

  files.files[std::string(kFolder) + "bumps.qor"] = Texture(20);  // saved with other bytes
  ASSERT_TRUE(session.Reload(&why)) << why;
  const Keel::Renderer* r = session.GetRenderer();
  ASSERT_EQ(r->TextureCount(), 2u);
  EXPECT_EQ(r->GetTexture(0), wood.get()) << "unchanged: shared, not loaded again";
  EXPECT_NE(r->GetTexture(1), bumps.get()) << "saved anew: loaded";
  EXPECT_EQ(r->GetMaterial(0)->Desc().diffuseMap, wood.get());
  EXPECT_EQ(r->GetMaterial(0)->Desc().normalMap, r->GetTexture(1));

  // The same bytes under another name: another texture.
  const std::shared_ptr<Keel::Texture> saved = r->SharedTexture(1);
  files.files[std::string(kFolder) + "dents.qor"] = files.files[std::string(kFolder) + "bumps.qor"];
  files.files[std::string(kFolder) + "box.aug"] = Bytes("+MATERIAL box\nNORMAL_BUMP dents.png\n");
  ASSERT_TRUE(session.Reload(&why)) << why;
  r = session.GetRenderer();
  EXPECT_EQ(r->GetTexture(0), wood.get());
  EXPECT_NE(r->GetTexture(1), saved.get());
  EXPECT_STREQ(r->GetTexture(1)->Name().c_str(), "dents.png");

  // A fresh build shares nothing.
  ASSERT_TRUE(session.Build(&why)) << why;
  r = session.GetRenderer();
  ASSERT_EQ(r->TextureCount(), 2u);
  EXPECT_NE(r->GetTexture(0), wood.get());
  EXPECT_NE(r->GetTexture(0)->GLName(), 0u);
}

// The box scene with its box at `x` and, when `red`, a second box beside it in a material of
// its own (no texture: other shader flags), as MOX bytes. Its camera looks at the origin.
std::vector<uint8_t> BoxAt(float x, bool red) {
  using namespace MoxScene;
  SceneBuilder b(2);
  MaterialDesc wood;
  wood.name = "box";
  wood.diffuseTexture = b.AddTexture("wood.png");
  const int woodMaterial = b.AddMaterial(wood);
  Mesh box;
  AddBox(box, {1, 1, 1}, Pose{});
  const int mesh = b.AddMesh(box);
  b.AddMeshNode("box", mesh, woodMaterial, kNoNode, Motion::Fixed(Pose({x, 0, 0})));
  if (red) {
    MaterialDesc paint;
    paint.name = "paint";
    paint.diffuse = {1, 0, 0};
    b.AddMeshNode("red", mesh, b.AddMaterial(paint), kNoNode, Motion::Fixed(Pose({x + 1.5f, 0, 0})));
  }
  LightDesc sun;
  b.AddLight("sun", sun, kNoNode, Motion::Fixed(Pose({0, 5, 5}, LightLook({0, -1, -1}))));
  b.AddCamera("cam", CameraDesc(), kNoNode, Motion::Fixed(Pose({0, 0, 6}, CameraLook({0, 0, 6}, {0, 0, 0}))));
  SceneModel model;
  std::string why;
  EXPECT_TRUE(b.Build(model, &why)) << why;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(SceneWrite(model, bytes, SceneWriteOptions(), &why), 0) << why;
  return bytes;
}

// One frame of the session's scene through its camera, read back.
std::vector<uint8_t> Frame(KeelScene::SceneSession& session, const GLTestContext& gl) {
  SceneModel& scene = session.Scene();
  Keel::Renderer& r = *session.GetRenderer();
  KeelScene::CameraPose pose;
  EXPECT_TRUE(KeelScene::SceneCameraPose(scene, 0, pose));
  Mat4 projection, view;
  Mat4PerspectiveRH(projection, pose.fov, float(gl.Width()) / float(gl.Height()), 0.5f, 50.0f, false);
  Mat4LookAtRH(view, pose.eye, pose.target, pose.up);
  KeelScene::PlaceLights(scene, r);
  KeelScene::QueueMeshNodes(scene, r, *session.Pool(), nullptr);
  session.GetWorld()->SetProjection(projection);
  session.GetWorld()->SetView(view);
  session.GetWorld()->SetEyePosition(pose.eye);
  r.Draw();
  session.Pool()->Reset();
  return ReadPixelsRGBA(0, 0, gl.Width(), gl.Height());
}

TEST_F(Session, AReloadTakesTheShownSceneProgramsAndCompilesOnlyNewVariants) {
  struct Shot {
    std::vector<uint8_t> picture;
    size_t built;  // variants a session of its own compiles for it
  };
  auto fresh = [&](const std::vector<uint8_t>& scene) {
    MemoryFiles own = files;
    own.files[std::string(kFolder) + "box.MOX"] = scene;
    KeelScene::SceneSession s(KeelScene::SessionSettings(), own);
    std::string why;
    EXPECT_TRUE(s.Load(request, &why) && s.Build(&why)) << why;
    Frame(s, gl);  // the first frame builds the variants for the scene's lights
    return Shot{Frame(s, gl), s.GetRenderer()->GetShaderLibrary()->BuildCount()};
  };
  const Shot one = fresh(BoxAt(0.0f, false));
  const Shot moved = fresh(BoxAt(-0.7f, false));
  const Shot two = fresh(BoxAt(-0.7f, true));
  ASSERT_GT(two.built, one.built) << "the second material needs variants of its own";
  ASSERT_FALSE(CompareImages(moved.picture, one.picture, gl.Width(), gl.Height(), {0, 0.0}).ok) << "the box moved on screen";

  files.files[std::string(kFolder) + "box.MOX"] = BoxAt(0.0f, false);
  KeelScene::SceneSession session(KeelScene::SessionSettings(), files);
  std::string why;
  ASSERT_TRUE(session.Load(request, &why) && session.Build(&why)) << why;
  Frame(session, gl);
  const uint32_t woodFlags = session.GetRenderer()->GetMaterial(0)->Flags();
  Keel::ShaderLibrary* library = session.GetRenderer()->GetShaderLibrary();
  ASSERT_EQ(library->BuildCount(), one.built);
  const GLuint plain = library->GetProgram(woodFlags)->program;
  const GLuint skinned = library->GetProgram(woodFlags | Keel::OptHasSkinning)->program;

  // The box moved, the material the same: nothing is compiled, neither by the build nor by
  // the first frame, and the programs are the ones the first version linked, alive after its
  // world went.
  files.files[std::string(kFolder) + "box.MOX"] = BoxAt(-0.7f, false);
  ASSERT_TRUE(session.Reload(&why)) << why;
  library = session.GetRenderer()->GetShaderLibrary();
  std::vector<uint8_t> picture = Frame(session, gl);
  EXPECT_EQ(library->BuildCount(), 0u);
  EXPECT_EQ(library->GetProgram(woodFlags)->program, plain);
  EXPECT_EQ(library->GetProgram(woodFlags | Keel::OptHasSkinning)->program, skinned);
  EXPECT_TRUE(glIsProgram(plain));
  ImageCompareResult r = CompareImages(picture, moved.picture, gl.Width(), gl.Height(), {0, 0.0});
  EXPECT_TRUE(r.ok) << r.Describe();

  // A new material: only its variants are compiled, and both boxes look as they should.
  files.files[std::string(kFolder) + "box.MOX"] = BoxAt(-0.7f, true);
  ASSERT_TRUE(session.Reload(&why)) << why;
  library = session.GetRenderer()->GetShaderLibrary();
  picture = Frame(session, gl);
  EXPECT_NE(session.GetRenderer()->GetMaterial(1)->Flags(), woodFlags);
  EXPECT_EQ(library->BuildCount(), two.built - one.built);
  EXPECT_EQ(library->GetProgram(woodFlags)->program, plain);
  r = CompareImages(picture, two.picture, gl.Width(), gl.Height(), {0, 0.0});
  EXPECT_TRUE(r.ok) << r.Describe();

  // A build (after a lost context) takes nothing over.
  ASSERT_TRUE(session.Build(&why)) << why;
  picture = Frame(session, gl);
  EXPECT_EQ(session.GetRenderer()->GetShaderLibrary()->BuildCount(), two.built);
  r = CompareImages(picture, two.picture, gl.Width(), gl.Height(), {0, 0.0});
  EXPECT_TRUE(r.ok) << r.Describe();
}

// Refuses scenes with more than one box node.
class OneBox : public KeelScene::Acceptor {
 public:
  bool Accept(const SceneModel& scene, std::string* why) override {
    if (scene.numMeshNodes == 1) return true;
    *why = "one box only";
    return false;
  }
};

TEST_F(Session, EveryFailureSaysWhyAndWhichStepAndChangesNothingShown) {
  struct Case {
    const char* what;
    void (*spoil)(MemoryFiles& files, KeelScene::SceneRequest& request);
    Step step;
    const char* reason;
  };
  const Case cases[] = {
      {"scene missing", [](MemoryFiles& f, KeelScene::SceneRequest&) { f.files.erase("/scenes/box/box.MOX"); },
       Step::Scene, "not in the test's files"},
      {"not a scene", [](MemoryFiles& f, KeelScene::SceneRequest&) { f.files["/scenes/box/box.MOX"] = Bytes("MOX?"); },
       Step::Scene, "not a MOX scene"},
      {"no camera", [](MemoryFiles& f, KeelScene::SceneRequest& r) {
         f.files["/scenes/box/box.MOX"] = Scene(0);
         r.requireCamera = true;
       }, Step::Camera, "no camera"},
      {"required override file missing", [](MemoryFiles& f, KeelScene::SceneRequest& r) {
         f.files.erase("/scenes/box/box.aug");
         r.overridesRequired = true;
       }, Step::Overrides, "/scenes/box/box.aug"},
      {"scene texture missing", [](MemoryFiles& f, KeelScene::SceneRequest&) { f.files.erase("/scenes/box/wood.qor"); },
       Step::Textures, "'wood.png' (wood.qor)"},
      {"texture not a texture", [](MemoryFiles& f, KeelScene::SceneRequest&) { f.files["/scenes/box/wood.qor"] = Bytes("qor"); },
       Step::Textures, "not a valid qor"},
      {"refused by the caller", [](MemoryFiles& f, KeelScene::SceneRequest&) { f.files["/scenes/box/box.MOX"] = Scene(1, 2); },
       Step::Accepted, "one box only"},
  };
  for (const Case& c : cases) {
    MemoryFiles good = files;
    KeelScene::SceneSession session(KeelScene::SessionSettings(), good);
    std::string why;
    ASSERT_TRUE(session.Load(request, &why) && session.Build(&why)) << why;
    Keel::World* shown = session.GetWorld();
    KeelScene::SceneRequest next = request;
    c.spoil(good, next);
    OneBox oneBox;
    why.clear();
    EXPECT_FALSE(session.Reload(next, &oneBox, &why)) << c.what;
    EXPECT_EQ(session.Failure(), c.step) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(session.GetWorld(), shown) << c.what;
    EXPECT_EQ(session.Scene().numMeshNodes, 1) << c.what;

    // A first load that fails leaves the session without a scene.
    KeelScene::SceneSession fresh(KeelScene::SessionSettings(), good);
    if (c.step <= Step::Overrides) {
      EXPECT_FALSE(fresh.Load(next, &why)) << c.what;
      EXPECT_FALSE(fresh.Loaded()) << c.what;
      EXPECT_EQ(fresh.Failure(), c.step) << c.what;
    }
  }
}

TEST_F(Session, AnUnlitSceneGetsTheSettingsLightAndAGrownPool) {
  using namespace MoxScene;
  SceneBuilder b(1);
  MaterialDesc m;
  m.name = "box";
  const int mat = b.AddMaterial(m);
  Mesh box;
  AddBox(box, {1, 1, 1}, Pose{});
  const int mesh = b.AddMesh(box);
  for (int i = 0; i < 1100; ++i) b.AddMeshNode("n" + std::to_string(i), mesh, mat, kNoNode, Motion::Fixed(Pose{}));
  SceneModel model;
  std::string why;
  ASSERT_TRUE(b.Build(model, &why)) << why;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(SceneWrite(model, bytes, SceneWriteOptions(), &why), 0) << why;
  files.files["/scenes/box/box.MOX"] = bytes;
  files.files.erase("/scenes/box/box.aug");

  KeelScene::SessionSettings settings;
  settings.lightUnlitScenes = true;
  settings.unlitSceneLight.colour = Vec3(0.5f, 0.25f, 1.0f);
  KeelScene::SceneSession session(settings, files);
  ASSERT_TRUE(session.Load(request, &why) && session.Build(&why)) << why;
  EXPECT_TRUE(session.AddedLight());
  ASSERT_EQ(session.GetRenderer()->LightCount(), 1u);
  EXPECT_EQ(session.GetRenderer()->GetLight(0)->Desc().colour.y, 0.25f);
  EXPECT_EQ(session.Pool()->Capacity(), 1100u * KeelScene::kMatrixBytes) << "one matrix per node, above the smallest pool";
  EXPECT_TRUE(session.File().overrideFile.empty());
  EXPECT_EQ(session.Files()[1], "/scenes/box/box.aug") << "listed though absent: it may be saved later";
}

}  // namespace
