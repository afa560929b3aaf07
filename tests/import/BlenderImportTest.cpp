// Scenes that Blender builds from tests/import/blender/make_scenes.py and writes with its own
// glTF, FBX and Collada exporters, imported and compared with what Blender itself evaluates:
// skinned vertex positions at chosen frames, two objects moving on their own actions, the
// camera and lights, the node tree, the materials and their texture.
#include "ImportTestSupport.h"

#include "import/MoxImport.h"
#include "scene/SceneModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

using namespace ImportTest;

namespace {

// Three exports of one Blender scene, each imported and measured against truth.json, the data
// Blender evaluated itself. The suite set-up runs Blender once and leaves either the parsed data
// in truth_ or the reason in failure_; SetUp then fails each test that has no data. The tests loop
// over the formats, import each one afresh and compare positions as fractions of the scene's size,
// so the limits hold at any scale. The folder at the start of each path names the format and picks
// the output folder.
constexpr const char* kFormats[] = {"gltf/scene.gltf", "fbx/scene.fbx", "dae/scene.dae"};

// The element must be an array of at least three numbers; a const lookup by index is not
// range-checked.
V3d Point(const nlohmann::json& j) { return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()}; }
double Dot(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero, since its length is the divisor.
V3d Unit(const V3d& v) { return v * (1.0 / Length(v)); }

// The larger of the two one-sided distances between two point sets (each point to the nearest
// of the other set).
double SetDistance(const std::vector<V3d>& a, const std::vector<V3d>& b) {
  // One direction alone misses stray points. With points on a line, {0} against {0, 10} gives 0
  // one way and 10 the other, so the larger of the two is the distance that counts.
  auto oneSided = [](const std::vector<V3d>& from, const std::vector<V3d>& to) {
    double worst = 0;
    for (const V3d& p : from) {
      double best = 1e300;
      for (const V3d& q : to) best = std::min(best, Length(p - q));
      worst = std::max(worst, best);
    }
    return worst;
  };
  // Two empty sets would otherwise measure 0, a perfect match. The huge value makes a mesh that
  // yields no vertices fail the limit instead.
  if (a.empty() || b.empty()) return 1e300;
  return std::max(oneSided(a, b), oneSided(b, a));
}

// The plain mean, so a point listed twice weighs twice. The list must not be empty, as its size is
// the divisor.
V3d Centre(const std::vector<V3d>& points) {
  V3d sum;
  for (const V3d& p : points) sum = sum + p;
  return sum * (1.0 / double(points.size()));
}

// Blender run once for all the tests: the exports and its evaluated data.
class BlenderImport : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. Trouble is kept in failure_ with Blender's log and
  // raised later by SetUp.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string out = dir_->Path("blender");
    const std::string log = dir_->Path("blender.log");
    const pid_t pid = fork();
    if (pid == 0) {
      // From here to _exit the code runs in the forked copy of the test program. _exit ends it
      // without running the program's exit handlers or flushing its copied buffers, and 126 and
      // 127 both reach the parent as failure. stderr is opened for appending so that this second
      // open does not empty the log.
      if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
      // Without --python-exit-code, Blender would exit with 0 even after the script raised an
      // exception. What follows "--" is left for the script: the folder to write to. execl returns
      // only if Blender could not be started.
      execl(MOX_BLENDER, MOX_BLENDER, "-b", "--factory-startup", "--python-exit-code", "1", "--python",
            MOX_BLENDER_SCRIPT, "--", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // If waitpid fails, status stays -1, which does not read as a normal exit, so that case is
    // reported as a failure too.
    int status = -1;
    waitpid(pid, &status, 0);
    std::ifstream in(out + "/truth.json");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in) {
      const std::vector<uint8_t> said = ReadBytes(log);
      failure_ = new std::string("blender failed:\n" + std::string(said.begin(), said.end()));
      return;
    }
    truth_ = new nlohmann::json(nlohmann::json::parse(in));
  }
  static void TearDownTestSuite() {
    // The exporters' folders first: TempDir removes the files it holds directly.
    if (dir_) {
      std::string command = "rm -rf '" + dir_->Path("blender") + "' '" + dir_->Path("out") + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove the Blender files\n");
    }
    // The pointers go back to null so that a repeated run in the same process starts clean: a
    // successful set-up does not touch failure_, and an old message left there would fail every
    // test.
    delete truth_;
    delete failure_;
    delete dir_;
    truth_ = nullptr;
    failure_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here keeps the test's body from running, so Truth() is not called on a null
    // pointer.
    if (failure_) FAIL() << *failure_;
    ASSERT_NE(truth_, nullptr);
  }

  // One export imported at Blender's frame rate, so that frame n of the MOX is Blender's frame n.
  static Imported Import(const std::string& file) {
    // "gltf/scene.gltf" gives the format "gltf" and a folder ending in "out-gltf". With a folder
    // per format, a texture written for one export cannot pass for another's.
    const std::string format = file.substr(0, file.find('/'));
    const std::string outDir = dir_->Path("out") + "-" + format;
    mkdir(dir_->Path("out").c_str(), 0755);
    // The result is ignored because each test imports the same formats again and the folder may
    // already be there.
    mkdir(outDir.c_str(), 0755);
    MoxImport::ImportOptions o;
    o.fps = (*truth_)["fps"].get<double>();
    return RunImport(dir_->Path("blender/" + file), outDir + "/scene.MOX", o);
  }

  static const nlohmann::json& Truth() { return *truth_; }
  // Has to build the same path as Import, since the tests look here for the textures written
  // beside the scene.
  static std::string OutDir(const std::string& file) { return dir_->Path("out") + "-" + file.substr(0, file.find('/')); }

 private:
  static TempDir* dir_;
  static nlohmann::json* truth_;
  static std::string* failure_;
};

TempDir* BlenderImport::dir_ = nullptr;
nlohmann::json* BlenderImport::truth_ = nullptr;
std::string* BlenderImport::failure_ = nullptr;

// Finds the first mesh node whose mesh has bone batches, or -1. The mesh nodes lead the node
// array, so the index serves directly as a node index.
int SkinnedMeshNode(const SceneModel& m) {
  for (int i = 0; i < m.numMeshNodes; ++i)
    if (m.meshes[m.nodes[i].objectIndex].boneBatches.numBatches > 0) return i;
  return -1;
}

// Matches part of the name, so a node with something added around the object's name is still
// found; the first match wins.
int MeshNodeNamed(const SceneModel& m, const std::string& part) {
  for (int i = 0; i < m.numMeshNodes; ++i)
    if (m.nodes[i].name && std::string(m.nodes[i].name).find(part) != std::string::npos) return i;
  return -1;
}

TEST_F(BlenderImport, SkinnedVerticesAreWhereBlenderPutsThemAtEveryChosenFrame) {
  const double size = Truth()["size"].get<double>();
  for (const std::string file : kFormats) {
    Imported r = Import(file);
    ASSERT_TRUE(r.ok) << file << ": " << r.error;
    SceneModel& m = r.scene->model;
    const int node = SkinnedMeshNode(m);
    ASSERT_GE(node, 0) << file << ": no skinned mesh";
    double worst = 0;
    for (const auto& frame : Truth()["frames"]) {
      std::vector<V3d> blender;
      // JSON object keys are text, so frame 12 is looked up as "12".
      for (const auto& p : Truth()["skinned"][std::to_string(frame.get<int>())]) blender.push_back(Point(p));
      // Compared as point sets, so neither the order of the vertices nor repeated corners matter.
      const double error = SetDistance(WorldCorners(m, node, frame.get<float>()), blender);
      worst = std::max(worst, error);
      EXPECT_LT(error / size, 0.005) << file << " at frame " << frame;
    }
    std::printf("%s: skinned vertices, largest distance from Blender's %.2e = %.2e of the scene's size %.2f\n",
                file.c_str(), worst, worst / size, size);
  }
}

TEST_F(BlenderImport, BothAnimatedObjectsMoveAsInBlender) {
  const double size = Truth()["size"].get<double>();
  const std::string first = std::to_string(Truth()["frames"].front().get<int>());
  for (const std::string file : kFormats) {
    Imported r = Import(file);
    ASSERT_TRUE(r.ok) << file << ": " << r.error;
    SceneModel& m = r.scene->model;
    const int box = MeshNodeNamed(m, "Box"), arm = SkinnedMeshNode(m);
    ASSERT_GE(box, 0) << file;
    ASSERT_GE(arm, 0) << file;
    for (const auto& frame : Truth()["frames"]) {
      const std::string f = std::to_string(frame.get<int>());
      for (const auto& [node, key] : {std::pair<int, const char*>{box, "box"}, {arm, "skinned"}}) {
        std::vector<V3d> blender, blenderFirst;
        for (const auto& p : Truth()[key][f]) blender.push_back(Point(p));
        for (const auto& p : Truth()[key][first]) blenderFirst.push_back(Point(p));
        // Movement from the start is compared, not position. The import starts from frame 0 and
        // Blender's data from the first listed frame, so that frame has to show the same pose as
        // frame 0.
        const V3d moved = Centre(WorldCorners(m, node, frame.get<float>())) - Centre(WorldCorners(m, node, 0));
        const V3d want = Centre(blender) - Centre(blenderFirst);
        EXPECT_LT(Length(moved - want) / size, 0.005) << file << " " << key << " at frame " << f;
      }
    }
    // A fixed distance that does not depend on truth.json: were the box still in both the import
    // and Blender's data, the comparison above would pass.
    EXPECT_GT(Length(Centre(WorldCorners(m, box, 24)) - Centre(WorldCorners(m, box, 0))), 2.5) << file << ": the box slides 3";
  }
}

TEST_F(BlenderImport, CameraAndLightsArePlacedAsInBlender) {
  const double size = Truth()["size"].get<double>();
  const nlohmann::json& cam = Truth()["camera"];
  for (const std::string file : kFormats) {
    Imported r = Import(file);
    ASSERT_TRUE(r.ok) << file << ": " << r.error;
    SceneModel& m = r.scene->model;
    ASSERT_EQ(m.numCameras, 1) << file;
    m.SetAnimationFrame(0);
    Vec3 position, target, up;
    const float fov = m.CameraView(0, position, target, up);
    EXPECT_LT(Length(ToV3d(position) - Point(cam["position"])) / size, 1e-3) << file;
    // The dot product of two unit vectors is the cosine of the angle between them, so a larger
    // value means a smaller angle; cos(0.5°) is about 0.99996.
    EXPECT_GT(Dot(Unit(ToV3d(target) - ToV3d(position)), Unit(Point(cam["forward"]))), std::cos(0.5 * 3.14159265 / 180))
        << file << ": within half a degree";
    EXPECT_NEAR(fov, cam["fov"].get<double>(), 0.01) << file;
    ASSERT_EQ(m.numLights, 2) << file;
    int checked = 0;
    for (const auto& light : Truth()["lights"]) {
      for (int i = 0; i < m.numLights; ++i) {
        // Light nodes follow the mesh nodes in light order: with 3 mesh nodes, light 1 is node 4.
        const SceneNode& n = m.nodes[m.numMeshNodes + i];
        if (!n.name || std::string(n.name).find(light["name"].get<std::string>()) == std::string::npos) continue;
        Vec3 p, d;
        m.LightPose(i, p, d);
        if (light["kind"] == "point") {
          EXPECT_EQ(m.lights[i].type, int32_t(SceneLightType::Point)) << file;
          EXPECT_LT(Length(ToV3d(p) - Point(light["position"])) / size, 1e-3) << file;
        } else {
          EXPECT_EQ(m.lights[i].type, int32_t(SceneLightType::Directional)) << file;
          EXPECT_GT(Dot(Unit(ToV3d(d)), Unit(Point(light["direction"]))), std::cos(0.5 * 3.14159265 / 180)) << file;
        }
        ++checked;
      }
    }
    // A light whose name is not found is skipped without a failure in the loop, so the count is
    // what reveals it.
    EXPECT_EQ(checked, 2) << file << ": both lights found by name";
  }
}

TEST_F(BlenderImport, NodeTreeAndMaterialsComeOver) {
  for (const std::string file : kFormats) {
    Imported r = Import(file);
    ASSERT_TRUE(r.ok) << file << ": " << r.error;
    SceneModel& m = r.scene->model;
    // Every object of Blender's scene is a node, below a node of its parent's name. (FBX as the
    // library reads Blender's puts a skinned mesh beside its armature, not below it; its
    // vertices are placed right all the same, see the skinning test.)
    const bool fbx = file.rfind("fbx/", 0) == 0;
    for (const auto& node : Truth()["nodes"]) {
      const std::string name = node["name"], parent = node["parent"];
      const int i = FindNode(m, name.c_str());
      ASSERT_GE(i, 0) << file << ": no node " << name;
      if (parent.empty() || (fbx && i == SkinnedMeshNode(m))) continue;
      bool below = false;
      std::string chain = name;
      // Walks all the way to the root, since an exporter may put nodes of its own between an
      // object and its parent. The chain, such as "A < B < C", only serves the failure message.
      for (int p = m.nodes[i].parentIndex; p >= 0; p = m.nodes[p].parentIndex) {
        below = below || (m.nodes[p].name && std::string(m.nodes[p].name) == parent);
        chain += std::string(" < ") + (m.nodes[p].name ? m.nodes[p].name : "");
      }
      EXPECT_TRUE(below) << file << ": " << name << " below " << parent << ", not " << chain;
    }
    std::map<std::string, const SceneMaterial*> materials;
    for (int i = 0; i < m.numMaterials; ++i) materials[m.materials[i].name] = &m.materials[i];
    // These checks must come before the lookups by name below, which would insert a null pointer
    // for a missing material and then dereference it.
    ASSERT_EQ(materials.count("ArmMaterial"), 1u) << file;
    ASSERT_EQ(materials.count("BoxMaterial"), 1u) << file;
    const SceneMaterial& textured = *materials["ArmMaterial"];
    ASSERT_GE(textured.diffuseTexture, 0) << file << ": the checker picture is found";
    const std::string qor = m.textures[textured.diffuseTexture].fileName;
    EXPECT_NE(qor.find("checker"), std::string::npos) << file << ": " << qor;
    const Qor q = ReadQor(OutDir(file) + "/" + qor);
    EXPECT_TRUE(q.ok) << file;
    EXPECT_EQ(q.width, 16u) << file;
    // Taken by position: the second material in truth.json has to be BoxMaterial's.
    const V3d colour = Point(Truth()["materials"][1]["colour"]);
    const SceneMaterial& plain = *materials["BoxMaterial"];
    EXPECT_EQ(plain.diffuseTexture, -1) << file;
    EXPECT_LT(Length(ToV3d(plain.diffuseColour) - colour), 0.05) << file;
    EXPECT_EQ(CountContaining(r.warnings, "not found"), 0u) << file << ": " << Joined(r.warnings);
  }
}

}  // namespace
