// The generated demo content, as the build wrote it beside the programs: it loads through the
// scene reader and the toolkit's info tools without a warning, holds what the demo relies on
// (node names, eight moving cameras, bone batches, lights), frames its subjects in every shot,
// uses the required texture types and derives every material option the demo can derive, and
// comes out the same on every run.
#include "content/DemoContent.h"
#include "content/DemoTimeline.h"
#include "demo/DemoFile.h"
#include "foundation/QORTResourceFile.h"
#include "gltools/QORTTexture.h"
#include "keelscene/MaterialOverrides.h"
#include "scene/SceneModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

using namespace MoxContent;
using namespace MoxScene;

namespace {

const std::string kBin = MOX_CONTENT_DIR;
const std::string kScene = kBin + "/skellington/";

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers test
// `.empty()` to catch both a missing and a blank file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a command, returning its exit status and everything it printed.
int RunCommand(const std::string& command, std::string& output) {
  // Callers reuse one string over many commands, so it is emptied first; a warning from one run
  // must not be found again after the next.
  output.clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  // The pipe is read to its end before pclose waits, since a child that fills a pipe nobody reads
  // would block and never exit.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  // pclose returns a wait status, not an exit code. A command killed by a signal becomes -1, so a
  // crash cannot pass for success where a test expects 0.
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loads the scene once and shares it between the tests of this fixture. The animation frame is
// part of that shared scene and stays as the last test left it, so a test that depends on the pose
// sets its own frame first.
class DemoContent : public ::testing::Test {
 protected:
  // A failed load is only recorded here; each test using the fixture begins with an assertion on
  // `loaded_`, so none goes on to read a scene that did not load.
  static void SetUpTestSuite() {
    // The reader is given a bare file name, so the read path has to point at the scene folder
    // during the load. It is a static setting of the class, hence the reset straight afterwards.
    CQORTResourceFile::SetReadPath(kScene.c_str());
    loaded_ = scene_.LoadFromFile("skellington.MOX", nullptr, 0, nullptr, 0) == 0;
    CQORTResourceFile::SetReadPath(nullptr);
  }
  static void TearDownTestSuite() { scene_.Release(); }

  // Returns the index of the first node with that name, or -1. Nodes may have no name, so the
  // pointer is tested before strcmp reads it.
  static int Node(const char* name) {
    for (int i = 0; i < scene_.numNodes; ++i)
      if (scene_.nodes[i].name && std::strcmp(scene_.nodes[i].name, name) == 0) return i;
    return -1;
  }
  // Takes a point from the node's own space to world space at the current frame. The matrix is
  // stored by columns: elements 0, 4 and 8 weigh x, y and z for the world x, and 12 to 14 are the
  // translation. The local point (0, 0, 0) therefore gives the node's origin.
  static V3 WorldPoint(int node, const V3& local) {
    Mat4 w;
    scene_.WorldMatrix(node, w);
    const float* f = w.f;
    return {f[0] * local.x + f[4] * local.y + f[8] * local.z + f[12],
            f[1] * local.x + f[5] * local.y + f[9] * local.z + f[13],
            f[2] * local.x + f[6] * local.y + f[10] * local.z + f[14]};
  }
  // Direction in the world of one of the node's own axes: column 0 is X, 1 is Y, 2 is Z, so column
  // 2 reads elements 8 to 10. Normalizing takes the node's scale out, leaving only its
  // orientation.
  static V3 Axis(int node, int column) {
    Mat4 w;
    scene_.WorldMatrix(node, w);
    return Normalize(V3{w.f[4 * column], w.f[4 * column + 1], w.f[4 * column + 2]});
  }

  static SceneModel scene_;
  static bool loaded_;
};
SceneModel DemoContent::scene_;
bool DemoContent::loaded_ = false;

}  // namespace

TEST_F(DemoContent, LoadsThroughTheReaderAndTheInfoToolsWithoutWarnings) {
  ASSERT_TRUE(loaded_) << "the build did not write a loadable " << kScene << "skellington.MOX";
  std::string out;
  EXPECT_EQ(RunCommand(std::string(MOX_INFO) + " " + kScene + "skellington.MOX", out), 0) << out;
  // Without its first letter the word matches both "Warning" and "warning".
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  std::set<std::string> names;
  // Names from the scene and from the generator's own list go into one set, so a texture known to
  // both is checked once and one known to either is not missed.
  for (int i = 0; i < scene_.numTextures; ++i) names.insert(scene_.textures[i].fileName);
  for (const DemoTexture& t : DemoTextures()) names.insert(t.fileName);
  for (const std::string& name : names) {
    EXPECT_EQ(RunCommand(std::string(QOR_INFO) + " " + kScene + name, out), 0) << name << ": " << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << name << ": " << out;
  }
  EXPECT_FALSE(ReadFile(kScene + "skellington.aug").empty());
  EXPECT_FALSE(ReadFile(kBin + "/soundtrack.mp3").empty());
}

TEST_F(DemoContent, HoldsWhatTheDemoRelies) {
  ASSERT_TRUE(loaded_);
  EXPECT_GE(scene_.numFrames, 100);
  for (int i = 0; i < scene_.numMeshes; ++i) EXPECT_NE(scene_.meshes[i].interleaved, nullptr) << "mesh " << i;

  // Named nodes: placed meshes that are not skinned, so the demo's effects apply to them.
  const char* named[] = {"skull01", "rhand", "rfoot", "Plane01", "skellington", "parcelshit", "syphus",
                         "front_wheel", "front_tyre", "back_wheel", "back_tyre", "trailer_left_wheel",
                         "trailer_left_tyre", "trailer_right_wheel", "trailer_right_tyre"};
  for (const char* name : named) {
    const int n = Node(name);
    ASSERT_GE(n, 0) << name;
    // Mesh nodes come first in the node array, so an index below their count is what makes
    // `objectIndex` an index into `meshes` on the next line.
    EXPECT_LT(n, scene_.numMeshNodes) << name << " must place a mesh";
    // A stream offset of 0 counts as "no bone weights", here and in the count of skinned meshes
    // below.
    EXPECT_EQ(StreamOffset(scene_.meshes[scene_.nodes[n].objectIndex].boneWeights), 0u) << name << " must be rigid";
  }

  // A skinned body in at least two batches of at most eight bones.
  int skinned = 0;
  for (int i = 0; i < scene_.numMeshNodes; ++i) {
    const SceneMesh& m = scene_.meshes[scene_.nodes[i].objectIndex];
    if (StreamOffset(m.boneWeights) == 0) continue;
    ++skinned;
    EXPECT_GE(m.boneBatches.numBatches, 2);
    for (int b = 0; b < m.boneBatches.numBatches; ++b) EXPECT_LE(m.boneBatches.boneCounts[b], 8);
  }
  EXPECT_GE(skinned, 1);

  // Eight free cameras that all move; one zooms.
  ASSERT_EQ(scene_.numCameras, 8);
  int zooming = 0;
  for (int c = 0; c < 8; ++c) {
    // Nodes are ordered meshes, lights, cameras. With 40 mesh nodes and 3 lights, camera 2 would
    // be node 40 + 3 + 2 = 45.
    const int node = scene_.numMeshNodes + scene_.numLights + c;
    const SceneCamera& cam = scene_.cameras[scene_.nodes[node].objectIndex];
    EXPECT_EQ(cam.targetIndex, -1) << "camera " << c;
    zooming += cam.fovAnimation != nullptr;
    Vec3 p0, t0, u0, p1, t1, u1;
    scene_.SetAnimationFrame(0);
    scene_.CameraView(c, p0, t0, u0);
    scene_.SetAnimationFrame(static_cast<float>(scene_.numFrames - 1));
    scene_.CameraView(c, p1, t1, u1);
    // Only the eye positions at the first and last frame are compared, so a camera path that
    // closes on itself would count as standing still.
    EXPECT_GT(Length(V3{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}), 1.0) << "camera " << c << " stands still";
  }
  EXPECT_GE(zooming, 1);

  // Animated positions, rotations and scales; light 0 a key light; every kind of light.
  uint32_t channels = 0;
  // The flags of all nodes are merged, so the three low bits may come from different nodes.
  for (int i = 0; i < scene_.numNodes; ++i) channels |= scene_.nodes[i].animationFlags;
  EXPECT_EQ(channels & 7u, 7u);
  ASSERT_GE(scene_.numLights, 3);
  EXPECT_EQ(scene_.lights[0].type, static_cast<int32_t>(SceneLightType::Directional));
  std::set<int32_t> types;
  for (int i = 0; i < scene_.numLights; ++i) types.insert(scene_.lights[i].type);
  // The sets must be equal, so a light of a fourth type fails as much as a missing one.
  EXPECT_EQ(types, (std::set<int32_t>{0, 1, 2}));
}

// The demo files beside the programs read and fit the generated scene as strictly as any
// demo file: every camera and node they name is there, and so are their files.
TEST_F(DemoContent, TheShippedDemoFilesFitIt) {
  ASSERT_TRUE(loaded_);
  const Demo::SceneFacts facts = Demo::FactsOf(scene_);
  // Counted so that a folder without demo files fails instead of passing with nothing checked.
  int demos = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kBin)) {
    if (entry.path().extension() != ".toml") continue;
    ++demos;
    Demo::Timeline t;
    std::string why;
    ASSERT_TRUE(Demo::ReadDemoFile(entry.path().string(), t, &why)) << why;
    EXPECT_TRUE(Demo::BindToScene(t, facts, &why)) << why;
    for (const std::string* file : {&t.scenePath, &t.overridesPath, &t.musicPath})
      EXPECT_TRUE(file->empty() || std::filesystem::exists(*file)) << *file;
    // The limit has to cover the lead-in and the whole demo: a lead-in of 2000 and an end of 60000
    // need at least 62000.
    EXPECT_GE(t.wallClockLimit, uint32_t(t.leadIn) + uint32_t(t.end)) << entry.path();
  }
  EXPECT_GE(demos, 2) << "introducing-mox.toml and at least one demo of its own";
}

TEST_F(DemoContent, WheelsTurnAboutTheirAxlesAndTheGroundWrapsSeamlessly) {
  ASSERT_TRUE(loaded_);
  // Halfway between frames 37 and 38, so the checks do not rest on the pose at the start.
  scene_.SetAnimationFrame(37.5f);
  for (const char* name : {"front_wheel", "front_tyre", "back_wheel", "back_tyre", "trailer_left_wheel",
                           "trailer_left_tyre", "trailer_right_wheel", "trailer_right_tyre"}) {
    const int n = Node(name);
    ASSERT_GE(n, 0);
    const V3 axle = Axis(n, 0);
    // Turning about its own X axis leaves that axis where it is, so this holds at any wheel angle.
    // Either direction along world X is accepted, and 0.02 allows a tilt of about 11 degrees.
    EXPECT_NEAR(std::fabs(axle.x), 1.0, 0.02) << name << ": its own X axis must be the axle";
    EXPECT_NEAR(WorldPoint(n, {0, 0, 0}).y, kWheelRadius, 0.5) << name << ": the axle sits a wheel radius up";
  }
  // The tyres reach down to the ground: their lowest vertex is one wheel radius below the axle.
  const SceneMesh& tyre = scene_.meshes[scene_.nodes[Node("front_tyre")].objectIndex];
  // Vertices are in the tyre's own space, where the axle is at y = 0, so the search for the lowest
  // point starts there.
  float lowest = 0;
  for (int v = 0; v < tyre.numVertices; ++v) {
    float p[3];
    // All attributes of a vertex lie in one interleaved record: vertex v starts at v times the
    // stride, and the attribute at its offset within that. memcpy reads the floats without needing
    // the bytes to be aligned.
    std::memcpy(p, tyre.interleaved + v * tyre.positions.stride + StreamOffset(tyre.positions), sizeof p);
    lowest = std::min(lowest, p[1]);
  }
  EXPECT_NEAR(lowest, -kWheelRadius, 0.05);

  // Plane01's texture coordinate v grows by one every kGroundTexturePeriod units of its Z, and
  // that period divides the 200-unit wrap of its slide.
  const SceneMesh& ground = scene_.meshes[scene_.nodes[Node("Plane01")].objectIndex];
  ASSERT_EQ(ground.numUVSets, 1);
  for (int v = 0; v < ground.numVertices; ++v) {
    float p[3], uv[2];
    std::memcpy(p, ground.interleaved + v * ground.positions.stride + StreamOffset(ground.positions), sizeof p);
    std::memcpy(uv, ground.interleaved + v * ground.positions.stride + StreamOffset(ground.uvSets[0]), sizeof uv);
    EXPECT_NEAR(uv[1] * kGroundTexturePeriod, p[2], 1e-3);
  }
  // With no remainder, the 200-unit jump moves v by a whole number, and a repeating texture looks
  // the same before and after. A period of 50, for example, would shift it by exactly 4.
  EXPECT_EQ(std::fmod(200.0, kGroundTexturePeriod), 0.0);
  // The period was measured along the plane's own Z, so that axis must coincide with the world's
  // for the slide to match it.
  EXPECT_EQ(Axis(Node("Plane01"), 2).z, 1.0);
}

TEST_F(DemoContent, EveryShotFramesItsSubject) {
  ASSERT_TRUE(loaded_);
  const int skull = Node("skull01"), hips = Node("hips"), wheel = Node("front_wheel"), foot = Node("rfoot"),
            hand = Node("rhand"), sign = Node("skellington"), parcels = Node("parcelshit"), syphus = Node("syphus");
  ASSERT_TRUE(skull >= 0 && hips >= 0 && wheel >= 0 && foot >= 0 && hand >= 0 && sign >= 0 && parcels >= 0 && syphus >= 0);
  // What each camera must show (world points, evaluated at the frame).
  auto subjects = [&](int camera) -> std::vector<std::pair<const char*, V3>> {
    switch (camera) {
      case 0: return {{"cab", {0, 27, -28}}};
      case 1: case 6: return {{"skull", WorldPoint(skull, {0, 5, 0})}};
      case 2: return {{"front wheel", WorldPoint(wheel, {14, 0, 0})}, {"back wheel", WorldPoint(Node("back_wheel"), {14, 0, 0})}};
      case 3: return {{"skeleton", WorldPoint(hips, {0, 0, 0})}};
      case 4: return {{"skeleton", WorldPoint(hips, {0, 0, 0})}, {"cab", {0, 27, -28}}};
      case 5: return {{"skull", WorldPoint(skull, {0, 5, 0})}, {"sign", WorldPoint(sign, {0, 0, 0})},
                      {"parcels", WorldPoint(parcels, {0, 5, 0})}, {"syphus", WorldPoint(syphus, {0, 12, 0})},
                      {"grown skull's top", WorldPoint(skull, {0, 62, 0})}};
      default: return {{"foot", WorldPoint(foot, {0, 0, 2})}, {"hand", WorldPoint(hand, {0, -2, 0})}};
    }
  };
  const double aspect = 1024.0 / 768.0;
  for (int camera = 0; camera < 8; ++camera) {
    for (float frame : {0.0f, 0.5f * (scene_.numFrames - 1), static_cast<float>(scene_.numFrames - 1)}) {
      // The frame is set before the camera and the subjects are read, because `subjects` takes its
      // world points from the current pose.
      scene_.SetAnimationFrame(frame);
      Vec3 eye, target, up;
      const float fov = scene_.CameraView(camera, eye, target, up);
      const V3 e{eye.x, eye.y, eye.z};
      const V3 f = Normalize(V3{target.x, target.y, target.z} - e);
      const V3 s = Normalize(Cross(f, V3{0, 1, 0}));  // the demo looks with (0, 1, 0) as up
      // Viewing axes: f forward, s to the right, u up. Looking along -Z gives s = (1, 0, 0) and u
      // = (0, 1, 0). s needs normalizing because f may tilt towards the up vector; u is the
      // product of two perpendicular unit vectors and already has length 1.
      const V3 u = Cross(s, f);
      // The field of view is in radians and horizontal, which is why only the vertical test
      // multiplies by the aspect. At 90 degrees the focal factor is 1: a point 100 deep and 60 to
      // the side lands at 0.6, one 60 up at 0.8. The picture's edges are at 1, so 0.95 leaves a
      // small margin.
      const double focal = 1.0 / std::tan(fov * 0.5);
      for (const auto& subject : subjects(camera)) {
        const V3 d = subject.second - e;
        const double depth = Dot(d, f);
        // Must come before the divisions: a point behind the eye has a negative depth and could
        // still project inside the picture.
        ASSERT_GT(depth, 1.0) << "camera " << camera << " frame " << frame << ": " << subject.first << " is behind";
        EXPECT_LT(std::fabs(focal * Dot(d, s) / depth), 0.95) << "camera " << camera << " frame " << frame << ": " << subject.first;
        EXPECT_LT(std::fabs(focal * aspect * Dot(d, u) / depth), 0.95) << "camera " << camera << " frame " << frame << ": " << subject.first;
      }
    }
  }
}

TEST_F(DemoContent, TexturesUseTheRequiredPixelTypes) {
  ASSERT_TRUE(loaded_);
  std::set<uint32_t> types;
  int mipmapped = 0, cubes = 0;
  for (const DemoTexture& t : DemoTextures()) {
    const std::vector<uint8_t> file = ReadFile(kScene + t.fileName);
    ASSERT_GE(file.size(), sizeof(QORTextureHeader)) << t.fileName;
    QORTextureHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    types.insert(h.flags & QORT_FLAG_PIXEL_TYPE_MASK);
    mipmapped += (h.flags & QORT_FLAG_MIPMAP) && h.mipMapCount > 0;
    cubes += (h.flags & QORT_FLAG_CUBEMAP) != 0;
  }
  // Each of these types must occur at least once; further types do no harm.
  for (uint32_t required : {QORT_PIXEL_ETC, QORT_PIXEL_QORTC2, QORT_PIXEL_QORTC4, QORT_PIXEL_RGBA8888,
                            QORT_PIXEL_RGB565, QORT_PIXEL_RGBA4444, QORT_PIXEL_RGBA5551, QORT_PIXEL_I8})
    EXPECT_EQ(types.count(required), 1u) << "pixel type " << required;
  EXPECT_GE(mipmapped, 3);
  EXPECT_GE(cubes, 1);  // the reflections' and the sky's
}

TEST_F(DemoContent, MaterialsDeriveEveryOptionTheDemoCanDerive) {
  ASSERT_TRUE(loaded_);
  const std::vector<uint8_t> aug = ReadFile(kScene + "skellington.aug");
  std::vector<std::string> names;
  for (int i = 0; i < scene_.numMaterials; ++i) names.push_back(scene_.materials[i].name);
  std::vector<KeelScene::MaterialOverride> overrides;
  KeelScene::ApplyOverrideText(reinterpret_cast<const char*>(aug.data()), aug.size(), names, overrides);
  // The loop below pairs `overrides[i]` with material i, which needs one entry per name.
  ASSERT_EQ(overrides.size(), names.size());

  // Every material is named in the file, and every texture it names exists.
  std::set<std::string> mentioned;
  for (const KeelScene::OverridePair& p : KeelScene::SplitOverrideLines(reinterpret_cast<const char*>(aug.data()), aug.size())) {
    if (p.key == "+MATERIAL") mentioned.insert(p.value);
    if (p.key == "REFLECTION_CUBE_MAP" || p.key == "NORMAL_BUMP") {
      EXPECT_FALSE(ReadFile(kScene + p.value).empty()) << p.value;
    }
  }
  // Equality works both ways: a material without an entry fails, and so does an entry for a
  // material the scene lacks.
  EXPECT_EQ(mentioned, std::set<std::string>(names.begin(), names.end()));

  // The option flags each material derives, from its scene record and its override entry.
  std::map<uint32_t, int> seen;
  bool normalFromScene = false, normalFromOverride = false, reflectionFromOverride = false;
  std::set<bool> adLocks, adTextureLocks;
  std::set<float> levels;
  for (int i = 0; i < scene_.numMaterials; ++i) {
    const SceneMaterial& m = scene_.materials[i];
    const KeelScene::MaterialOverride& o = overrides[i];
    uint32_t flags = 0;
    // A negative index means no texture. The black-diffuse flag is derived only for a material
    // without a diffuse texture, whose colour components add up to nearly nothing.
    if (m.diffuseTexture >= 0) flags |= 0x2;
    else if (m.diffuseColour.x + m.diffuseColour.y + m.diffuseColour.z < 1e-6f) flags |= 0x20000;
    if (m.specularLevelTexture >= 0) flags |= 0x10;
    if (m.glossinessTexture >= 0) flags |= 0x20;
    if (m.bumpTexture >= 0 || !o.normalMapName.empty()) flags |= 0x40;
    if (m.reflectionTexture >= 0 || !o.reflectionMapName.empty()) flags |= 0x80;
    if (o.adLock) flags |= 0x1000000;
    if (o.adTextureLock) flags |= 0x2000000;
    // Visits all 32 bits; shifting the top bit out leaves 0, which ends the loop.
    for (uint32_t bit = 1; bit; bit <<= 1)
      if (flags & bit) ++seen[bit];
    normalFromScene |= m.bumpTexture >= 0;
    // Counts an override's normal map only where the scene gives none, so both sources of the same
    // flag are shown to occur on their own.
    normalFromOverride |= m.bumpTexture < 0 && !o.normalMapName.empty();
    reflectionFromOverride |= !o.reflectionMapName.empty();
    adLocks.insert(o.adLock);
    adTextureLocks.insert(o.adTextureLock);
    levels.insert(o.specularLevel);
  }
  // Looking up a flag that was never seen inserts a count of 0, which then fails the check.
  for (uint32_t flag : {0x2u, 0x20000u, 0x10u, 0x20u, 0x40u, 0x80u, 0x1000000u, 0x2000000u})
    EXPECT_GT(seen[flag], 0) << std::hex << "no material derives 0x" << flag;
  EXPECT_TRUE(normalFromScene);
  EXPECT_TRUE(normalFromOverride);
  EXPECT_TRUE(reflectionFromOverride);
  EXPECT_EQ(adLocks.size(), 2u) << "the override file sets AD_LOCK both ways";
  EXPECT_EQ(adTextureLocks.size(), 2u) << "the override file sets AD_TEXTURE_LOCK both ways";
  EXPECT_GE(levels.size(), 3u) << "SPECULAR_LEVEL varies";
}

TEST(DemoContentGenerator, WritesTheSameBytesOnEveryRun) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/mox-content-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out;
  ASSERT_EQ(RunCommand(std::string(MOX_CONTENT_TOOL) + " " + dir, out), 0) << out;
  std::vector<std::string> files = {"soundtrack.mp3", "skellington/skellington.MOX", "skellington/skellington.aug"};
  for (const DemoTexture& t : DemoTextures()) files.push_back("skellington/" + t.fileName);
  for (const std::string& f : files) {
    const std::vector<uint8_t> again = ReadFile(std::string(dir) + "/" + f);
    // Two unreadable files would both come back empty and compare equal, so emptiness is ruled out
    // first.
    EXPECT_FALSE(again.empty()) << f;
    // Compared inside EXPECT_TRUE so that a mismatch reports the file's name and not the bytes of
    // both vectors.
    EXPECT_TRUE(again == ReadFile(kBin + "/" + f)) << f << " differs between two runs";
  }
  std::system((std::string("rm -rf ") + dir).c_str());
  // The output stays small.
  size_t total = 0;
  // The sizes come from the build's own copy, as the fresh folder has been removed by now.
  for (const std::string& f : files) total += ReadFile(kBin + "/" + f).size();
  EXPECT_LT(total, 6u * 1024 * 1024);
}
