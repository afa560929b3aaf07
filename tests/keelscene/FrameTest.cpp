// The scene-to-engine layer on a real context: engine objects built with the scene's indices,
// the failure of each step named, and one frame's queue (plain nodes, left-out nodes, bone
// batches), lights and camera as the scene places them.
#include "keelscene/SceneConversion.h"
#include "keelscene/SceneFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "keel/World.h"
#include "scene/SceneWriter.h"
#include "testsupport/GLTestContext.h"

namespace {

// Nodes of the fixture scene.
enum : int32_t {
  kPlain = 0,       // mesh 0 at (1, 2, 3)
  kHidden = 1,      // mesh 0, left out by the adjust below
  kNoMaterial = 2,  // mesh 0 without a material: never drawn
  kBody = 3,        // the skinned mesh 1
  kLight = 4,       // a directional light at (4, 5, 6)
  kCamera = 5,      // a free camera at (0, 0, 10)
  kBone0 = 6,       // three bones
  kNodes = 9,
};

// A mesh of `vertices` vertices and `faces` triangles in one interleaved block: position and
// normal, and with `skinned` four bone indices (bytes) and four weights.
void MakeMesh(SceneMesh& mesh, int32_t vertices, int32_t faces, bool skinned) {
  const int32_t stride = skinned ? 44 : 24;
  mesh.numVertices = vertices;
  mesh.numFaces = faces;
  mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(size_t(vertices * stride)));
  mesh.positions = {VertexDataType::Float, 3, stride, nullptr};
  mesh.normals = {VertexDataType::Float, 3, stride, nullptr};
  SetStreamOffset(mesh.normals, 12);
  if (skinned) {
    mesh.boneIndices = {VertexDataType::UByte4, 1, stride, nullptr};
    SetStreamOffset(mesh.boneIndices, 24);
    mesh.boneWeights = {VertexDataType::Float, 4, stride, nullptr};
    SetStreamOffset(mesh.boneWeights, 28);
  }
  std::vector<uint16_t> indices(size_t(faces) * 3);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i % size_t(vertices));
  SceneSetStream(mesh.faces, VertexDataType::UnsignedShort, 1, indices.data(), int32_t(indices.size()));
}

void Place(SceneNode& node, const char* name, float x, float y, float z) {
  node.name = SceneNewString(name);
  const float position[3] = {x, y, z};
  SceneSetKeys(node, SceneChannel::Position, position, 1);
}

// Two meshes (a triangle, and a skinned mesh of three triangles in two bone batches), one
// material, one directional light, one camera.
void BuildScene(SceneModel& scene) {
  SceneCounts counts;
  counts.meshes = 2;
  counts.nodes = kNodes;
  counts.meshNodes = 4;
  counts.lights = 1;
  counts.cameras = 1;
  counts.materials = 1;
  ASSERT_EQ(SceneAllocateRecords(scene, counts), 0);
  MakeMesh(scene.meshes[0], 3, 1, false);
  MakeMesh(scene.meshes[1], 6, 3, true);
  SceneBoneBatches& bb = scene.meshes[1].boneBatches;
  bb.maxBonesPerBatch = 2;
  bb.numBatches = 2;
  const int32_t bones[4] = {kBone0, kBone0 + 1, kBone0 + 2, kBone0};
  const int32_t boneCounts[2] = {2, 1};
  const int32_t faceOffsets[2] = {0, 2};
  bb.bones = SceneNewInts(bones, 4);
  bb.boneCounts = SceneNewInts(boneCounts, 2);
  bb.faceOffsets = SceneNewInts(faceOffsets, 2);

  Place(scene.nodes[kPlain], "plain", 1, 2, 3);
  Place(scene.nodes[kHidden], "hidden", 0, 0, 0);
  Place(scene.nodes[kNoMaterial], "nomaterial", 0, 0, 0);
  Place(scene.nodes[kBody], "body", 0, 0, 0);
  for (int32_t j : {kPlain, kHidden, kBody}) scene.nodes[j].materialIndex = 0;
  for (int32_t j : {kPlain, kHidden, kNoMaterial}) scene.nodes[j].objectIndex = 0;
  scene.nodes[kBody].objectIndex = 1;
  Place(scene.nodes[kLight], "sun", 4, 5, 6);
  scene.nodes[kLight].objectIndex = 0;
  scene.lights[0].type = int32_t(SceneLightType::Directional);
  scene.lights[0].colour = Vec3(1, 1, 1);
  Place(scene.nodes[kCamera], "camera", 0, 0, 10);
  scene.nodes[kCamera].objectIndex = 0;
  scene.cameras[0].fov = 0.8f;
  scene.cameras[0].near = 0.5f;
  scene.cameras[0].far = 90.0f;
  for (int32_t b = 0; b < 3; ++b) Place(scene.nodes[kBone0 + b], "bone", 0, float(b), 0);
  scene.materials[0].name = SceneNewString("grey");
  scene.materials[0].diffuseColour = Vec3(0.5f, 0.5f, 0.5f);
  ASSERT_EQ(scene.BuildAnimationState(), 0);
}

// Leaves out the node named "hidden" and doubles the size of every other one.
class HideAndGrow : public KeelScene::NodeAdjust {
 public:
  bool Adjust(const SceneNode& node, Mat4& world) const override {
    if (std::strcmp(node.name, "hidden") == 0) return false;
    world = world * Mat4::Scale(2, 2, 2);
    return true;
  }
};

// Engine objects of `scene`, textures from a folder that has none.
bool Build(const SceneModel& scene, Keel::Renderer& renderer, const Keel::LightDesc* extra = nullptr,
           std::string* why = nullptr, KeelScene::BuildStep* failed = nullptr) {
  const KeelScene::DiskFiles disk;
  KeelScene::TextureFolder textures(disk, "/nonexistent-folder/");
  std::string reason;
  const bool ok = KeelScene::BuildEngineObjects(scene, {}, renderer, textures, extra, why ? why : &reason, failed);
  if (!ok && !why) ADD_FAILURE() << reason;
  return ok;
}

class SceneFrame : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    BuildScene(scene);
    ASSERT_TRUE(world.Init());
  }
  GLTestContext gl;
  SceneModel scene;
  Keel::World world{Keel::WorldDesc()};
};

TEST_F(SceneFrame, EngineObjectsTakeTheScenesIndicesAndTheExtraLightComesLast) {
  Keel::LightDesc head;
  head.colour = Vec3(0.25f, 0.5f, 1.0f);
  ASSERT_TRUE(Build(scene, *world.GetRenderer(), &head));
  const Keel::Renderer& r = *world.GetRenderer();
  EXPECT_EQ(r.GeometryCount(), 2u);
  EXPECT_EQ(r.MaterialCount(), 1u);
  ASSERT_EQ(r.LightCount(), 2u);
  EXPECT_EQ(r.GetLight(0)->Desc().type, Keel::LightDirectional);
  EXPECT_EQ(r.GetLight(1)->Desc().colour.z, 1.0f);
  EXPECT_EQ(r.GetGeometry(1)->Desc().vertexCount, 6);
}

TEST_F(SceneFrame, AFailingStepSaysWhyAndWhichStep) {
  // A texture that is nowhere: the textures step fails after the geometry was made.
  scene.numTextures = 1;
  scene.textures = SceneNewRecords<SceneTexture>(1);
  scene.textures[0].fileName = SceneNewString("nowhere/missing.png");
  std::string why;
  KeelScene::BuildStep step = KeelScene::BuildStep::Done;
  EXPECT_FALSE(Build(scene, *world.GetRenderer(), nullptr, &why, &step));
  EXPECT_EQ(step, KeelScene::BuildStep::Textures);
  EXPECT_EQ(why, "the texture 'nowhere/missing.png' (nowhere/missing.qor): No such file or directory");
  EXPECT_EQ(world.GetRenderer()->GeometryCount(), 2u);
}

TEST_F(SceneFrame, QueueHoldsPlainNodesAndBoneBatchesInSceneOrder) {
  ASSERT_TRUE(Build(scene, *world.GetRenderer()));
  Keel::Renderer& r = *world.GetRenderer();
  Keel::MemPool pool(uint32_t(KeelScene::FramePoolNeed(scene)));
  const HideAndGrow adjust;
  KeelScene::QueueMeshNodes(scene, r, pool, &adjust);

  const Keel::Renderer::BatchList& q = r.Opaque();
  ASSERT_EQ(q.Count(), 3) << "the plain node and two bone batches; hidden and material-less nodes left out";
  const Keel::Renderer::Batch& plain = *q.At(0);
  EXPECT_EQ(plain.geometry, r.GetGeometry(0));
  EXPECT_EQ(plain.boneCount, 0);
  EXPECT_EQ(plain.count, 0) << "the whole geometry";
  EXPECT_EQ(plain.lights[0], r.GetLight(0));
  const Mat4& w = plain.matrices[0];
  EXPECT_FLOAT_EQ(w[0], 2.0f) << "the adjusted matrix is queued";
  EXPECT_FLOAT_EQ(w[12], 1.0f);
  EXPECT_FLOAT_EQ(w[13], 2.0f);
  EXPECT_FLOAT_EQ(w[14], 3.0f);

  // The skinned mesh from its last batch down: triangle 2 with one bone, then 0-1 with two.
  struct Expected { int32_t first, count, bones; int32_t boneNodes[2]; };
  const Expected batches[2] = {{6, 3, 1, {kBone0 + 2, 0}}, {0, 6, 2, {kBone0, kBone0 + 1}}};
  for (int i = 0; i < 2; ++i) {
    const Keel::Renderer::Batch& b = *q.At(1 + i);
    EXPECT_EQ(b.geometry, r.GetGeometry(1));
    EXPECT_EQ(b.first, batches[i].first) << "batch " << i;
    EXPECT_EQ(b.count, batches[i].count) << "batch " << i;
    ASSERT_EQ(b.boneCount, batches[i].bones) << "batch " << i;
    for (int m = 0; m < b.boneCount; ++m) {
      Mat4 expected;
      scene.BoneMatrix(kBody, batches[i].boneNodes[m], expected);
      EXPECT_EQ(std::memcmp(&expected, &b.matrices[m], sizeof expected), 0) << "batch " << i << " bone " << m;
    }
  }
  EXPECT_EQ(pool.Used(), KeelScene::FramePoolNeed(scene) - 2 * KeelScene::kMatrixBytes)
      << "one matrix per queued node and per bone; none for the two left-out nodes";
}

TEST_F(SceneFrame, QueueWithoutRoomLeavesNodesOutInsteadOfWritingPastThePool) {
  ASSERT_TRUE(Build(scene, *world.GetRenderer()));
  Keel::MemPool pool(2 * KeelScene::kMatrixBytes);
  KeelScene::QueueMeshNodes(scene, *world.GetRenderer(), pool, nullptr);
  // The plain and the hidden node take the room; the bone batches do not fit.
  EXPECT_EQ(world.GetRenderer()->Opaque().Count(), 2);
}

TEST_F(SceneFrame, LightsAndCamerasFollowTheirNodes) {
  ASSERT_TRUE(Build(scene, *world.GetRenderer()));
  Keel::Renderer& r = *world.GetRenderer();
  KeelScene::PlaceLights(scene, r);
  const Keel::LightDesc& sun = r.GetLight(0)->Desc();
  EXPECT_EQ(sun.position.x, 4.0f);
  EXPECT_EQ(sun.position.z, 6.0f);
  // The node shines along its -y axis; the engine's directional light points back at it.
  EXPECT_EQ(sun.direction.y, 1.0f);

  KeelScene::CameraPose pose;
  ASSERT_TRUE(KeelScene::SceneCameraPose(scene, 0, pose));
  EXPECT_EQ(pose.eye.z, 10.0f);
  EXPECT_EQ(pose.target.y, -1.0f) << "a camera node looks along its -y axis";
  EXPECT_EQ(pose.up.z, -1.0f);
  EXPECT_FLOAT_EQ(pose.fov, 0.8f);
  EXPECT_EQ(pose.nearZ, 0.5f);
  EXPECT_EQ(pose.farZ, 90.0f);
  EXPECT_FALSE(pose.targeted);
  KeelScene::CameraPose untouched;
  untouched.fov = 7.0f;
  EXPECT_FALSE(KeelScene::SceneCameraPose(scene, 1, untouched));
  EXPECT_FALSE(KeelScene::SceneCameraPose(scene, -1, untouched));
  EXPECT_EQ(untouched.fov, 7.0f);
}

// How many names below 4096 name a live object of the kind `is` asks about.
int LiveNames(GLboolean (*is)(GLuint)) {
  int live = 0;
  for (GLuint name = 1; name < 4096; ++name) live += is(name) == GL_TRUE;
  return live;
}

// A scene is shown again (a reload) by building it into a new world and deleting the old
// one: the old world's buffers, programs and shaders leave the context with it.
TEST_F(SceneFrame, DeletingAWorldDeletesItsObjectsFromTheContext) {
  const int buffers = LiveNames(glIsBuffer), programs = LiveNames(glIsProgram), shaders = LiveNames(glIsShader);
  auto* old = new Keel::World(Keel::WorldDesc());
  ASSERT_TRUE(old->Init());
  ASSERT_TRUE(Build(scene, *old->GetRenderer()));
  EXPECT_EQ(LiveNames(glIsBuffer), buffers + 4) << "two geometries of two buffers";
  EXPECT_GT(LiveNames(glIsProgram), programs);
  EXPECT_EQ(LiveNames(glIsShader), shaders + 2 * (LiveNames(glIsProgram) - programs));
  delete old;
  glUseProgram(0);  // a deleted program in use lives until another one is used
  EXPECT_EQ(LiveNames(glIsBuffer), buffers);
  EXPECT_EQ(LiveNames(glIsProgram), programs);
  EXPECT_EQ(LiveNames(glIsShader), shaders);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
