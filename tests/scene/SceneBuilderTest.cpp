// The scene builder: what it builds must come back through the scene writer and reader with
// the node order, transforms, cameras and bone batches that were asked for.
#include "scene/SceneBuilder.h"

#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace MoxScene;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Writes the model and loads it again, as the demo will.
bool RoundTrip(const SceneModel& built, SceneModel& loaded) {
  // Both calls report success as 0. The byte buffer dies when this function returns, while the
  // tests go on reading the loaded model, so that model must not depend on the buffer afterwards.
  std::vector<uint8_t> bytes;
  if (SceneWrite(built, bytes) != 0) return false;
  return loaded.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
}

// Treats the matrix as four numbers per column and drops the fourth. Columns 0 to 2 are the images
// of the axes, scale included, and column 3, which starts at element 12, is the position.
V3 Column(const Mat4& m, int c) { return {m.f[4 * c], m.f[4 * c + 1], m.f[4 * c + 2]}; }

void ExpectNear(const V3& a, const V3& b, double tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

Mesh OneBox() {
  Mesh box;
  AddBox(box, {2, 2, 2}, Pose{});
  return box;
}

}  // namespace

TEST(SceneBuilder, OrdersNodesByKindAndResolvesParents) {
  SceneBuilder b(3);
  const int mat = b.AddMaterial(MaterialDesc{"M"});
  const int mesh = b.AddMesh(OneBox());
  // The root is added first because its handle is needed as the parent of the camera and the box,
  // yet it ends up last in the node array. A handle is therefore not an index, and NodeIndex has
  // to translate between them.
  const int root = b.AddNode("root", kNoNode, Motion::Fixed(Pose{{1, 2, 3}}));
  const int cam = b.AddCamera("cam", CameraDesc{}, root, Motion::Fixed(Pose{}));
  const int box = b.AddMeshNode("box", mesh, mat, root, Motion::Fixed(Pose{}));
  const int light = b.AddLight("light", LightDesc{}, kNoNode, Motion::Fixed(Pose{}));
  // The order is mesh nodes, lights, cameras, then plain nodes, whatever the order of adding. The
  // indices can already be asked for before Build.
  EXPECT_EQ(b.NodeIndex(box), 0);
  EXPECT_EQ(b.NodeIndex(light), 1);
  EXPECT_EQ(b.NodeIndex(cam), 2);
  EXPECT_EQ(b.NodeIndex(root), 3);

  SceneModel built, m;
  std::string why;
  ASSERT_TRUE(b.Build(built, &why)) << why;
  ASSERT_TRUE(RoundTrip(built, m));
  EXPECT_EQ(m.numMeshNodes, 1);
  EXPECT_STREQ(m.nodes[0].name, "box");
  // Parents are stored as positions in the sorted node array, so the box refers to the root as 3.
  // The light, added with kNoNode, gets -1.
  EXPECT_EQ(m.nodes[0].parentIndex, 3);
  EXPECT_EQ(m.nodes[2].parentIndex, 3);
  EXPECT_EQ(m.nodes[1].parentIndex, -1);
  EXPECT_EQ(m.nodes[0].materialIndex, 0);
  EXPECT_NE(m.meshes[0].interleaved, nullptr) << "every mesh is stored interleaved";
  Mat4 w;
  m.WorldMatrix(0, w);
  ExpectNear(Column(w, 3), {1, 2, 3}, 1e-6, "a child sits at its parent's position");
}

TEST(SceneBuilder, RotationsComeBackAsTheMatricesGiven) {
  // A rotation that is not symmetric (the transposed matrix would differ) about a tilted axis.
  const Rot r = AxisAngle({0.3, 1.0, -0.5}, 1.1);
  SceneBuilder b(2);
  const int mesh = b.AddMesh(OneBox());
  b.AddMeshNode("turned", mesh, -1, kNoNode, Motion::Fixed(Pose{{5, 0, 0}, r, {2, 2, 2}}));
  SceneModel built, m;
  ASSERT_TRUE(b.Build(built, nullptr));
  ASSERT_TRUE(RoundTrip(built, m));
  Mat4 w;
  m.WorldMatrix(0, w);
  // With a uniform scale of 2, each world axis is the rotated unit axis doubled. A transposed
  // rotation would keep the same lengths but point the axes elsewhere, so whole vectors are
  // compared.
  for (int c = 0; c < 3; ++c) ExpectNear(Column(w, c), r.c[c] * 2.0, 1e-5, "axis image");
  ExpectNear(Column(w, 3), {5, 0, 0}, 1e-6, "position");
}

TEST(SceneBuilder, NodeWorldPredictsTheScenesWorldMatrices) {
  SceneBuilder b(4);
  const int mesh = b.AddMesh(OneBox());
  // Four samples run from t = 0 to t = 1 in steps of 1/3, putting the root at x = 0, 4/3, 8/3 and
  // 4. Its uneven scale above a rotating child skews the leaf's axes, so multiplying the scales
  // and rotations separately would not give the right matrix.
  const int root = b.AddNode("root", kNoNode, Motion::Sample(4, [](double t) {
    return Pose{{t * 4, 1, 0}, AxisAngle({0, 1, 0}, t), {1, 2, 1}};
  }));
  const int mid = b.AddNode("mid", root, Motion::Sample(4, [](double t) {
    return Pose{{0, 3, 1}, AxisAngle({1, 0, 0}, 0.5 + t)};
  }));
  const int leaf = b.AddMeshNode("leaf", mesh, -1, mid, Motion::Fixed(Pose{{2, 0, 0}}));
  SceneModel built, m;
  ASSERT_TRUE(b.Build(built, nullptr));
  ASSERT_TRUE(RoundTrip(built, m));
  for (int frame = 0; frame < 4; ++frame) {
    // The frame is state held by the model and WorldMatrix reads it, so it must be set before each
    // query. NodeWorld takes the frame as an argument instead.
    m.SetAnimationFrame(static_cast<float>(frame));
    Mat4 w;
    m.WorldMatrix(b.NodeIndex(leaf), w);
    const Affine a = b.NodeWorld(leaf, frame);
    for (int c = 0; c < 3; ++c) ExpectNear(Column(w, c), a.c[c], 1e-5, "axis");
    ExpectNear(Column(w, 3), a.t, 1e-4, "position");
  }
  // Relative to an ancestor, the ancestor's own placement is left out.
  const Affine rel = b.NodeWorld(leaf, 2, root);
  const Affine full = b.NodeWorld(leaf, 2), rootWorld = b.NodeWorld(root, 2);
  // Root times the leaf relative to root must equal the leaf's full placement. Both sides come
  // from the builder without passing through the file, which allows a far tighter tolerance than
  // the comparisons with loaded matrices.
  ExpectNear((rootWorld * rel).t, full.t, 1e-9, "ancestor chain");
}

TEST(SceneBuilder, CamerasLookAtTheirTargetWithTheGivenUp) {
  const V3 eye{10, 20, -30}, target{-5, 2, 40};
  SceneBuilder b(2);
  b.AddCamera("cam", CameraDesc{}, kNoNode, Motion::Fixed(Pose{eye, CameraLook(eye, target)}));
  b.AddLight("sun", LightDesc{}, kNoNode, Motion::Fixed(Pose{{0, 100, 0}, LightLook({1, -2, 0})}));
  SceneModel built, m;
  ASSERT_TRUE(b.Build(built, nullptr));
  ASSERT_TRUE(RoundTrip(built, m));
  Vec3 pos, look, up;
  m.CameraView(0, pos, look, up);
  // CameraView gives a point to look at, not a direction, so the eye is subtracted before
  // normalizing. LightPose below gives a direction that is compared as it stands.
  const V3 p{pos.x, pos.y, pos.z}, dir = Normalize(V3{look.x, look.y, look.z} - p);
  ExpectNear(p, eye, 1e-4, "eye");
  ExpectNear(dir, Normalize(target - eye), 1e-5, "viewing direction");
  EXPECT_NEAR(Dot(V3{up.x, up.y, up.z}, dir), 0.0, 1e-5);
  // The view direction is (-15, -18, 70) over a length of about 73.8, so its y is about -0.24. The
  // world's up made perpendicular to that has a y of about 0.97, which clears the limit.
  EXPECT_GT(up.y, 0.9f) << "up stays near the world's up";
  Vec3 lp, ld;
  m.LightPose(0, lp, ld);
  ExpectNear({ld.x, ld.y, ld.z}, Normalize({1, -2, 0}), 1e-5, "light direction");
}

TEST(SceneBuilder, AnimatedChannelsHaveOneKeyPerFrameAndFixedOnesOne) {
  SceneBuilder b(5);
  const int mesh = b.AddMesh(OneBox());
  b.AddMeshNode("mover", mesh, -1, kNoNode, Motion::Sample(5, [](double t) {
    return Pose{{t * 8, 0, 0}, Rot{}, {1, 1 + t, 1}};
  }));
  SceneModel built, m;
  ASSERT_TRUE(b.Build(built, nullptr));
  ASSERT_TRUE(RoundTrip(built, m));
  const SceneNode& n = m.nodes[0];
  EXPECT_EQ(n.animationFlags & SceneNode::HasPositionAnimation, SceneNode::HasPositionAnimation);
  EXPECT_EQ(n.animationFlags & SceneNode::HasScaleAnimation, SceneNode::HasScaleAnimation);
  // Sample supplies a rotation for every frame, but it is the identity each time, so the channel
  // must come back as not animated.
  EXPECT_EQ(n.animationFlags & SceneNode::HasRotationAnimation, 0u);
  m.SetAnimationFrame(2.5f);  // t = 0.625 halfway between frames 2 and 3
  Mat4 w;
  m.WorldMatrix(0, w);
  // Frames 2 and 3 are sampled at t = 0.5 and 0.75, giving x = 4 and 6 and a y scale of 1.5 and
  // 1.75. Halfway between them lie 5 and 1.625.
  EXPECT_NEAR(w.f[12], 5.0, 1e-5);
  EXPECT_NEAR(w.f[5], 1.625, 1e-5);
}

TEST(SceneBuilder, SkinnedMeshesSplitIntoBatchesOfAtMostTheBoneLimit) {
  SceneBuilder b(2);
  std::vector<int> bones;
  for (int i = 0; i < 11; ++i) bones.push_back(b.AddNode("bone" + std::to_string(i), kNoNode, Motion::Fixed(Pose{{0, double(i), 0}})));
  // A strip of boxes, each bound to two neighbouring bones: 11 bones need two batches of four.
  Mesh skin;
  for (int i = 0; i + 1 < 11; ++i) {
    Mesh part;
    AddBox(part, {1, 1, 1}, Pose{{3.0 * i, 0, 0}});
    for (Vertex& v : part.vertices) {
      // Vertices name their bones by builder handle. The stored mesh instead holds small indices
      // local to a batch, which the batch's bone table maps to node indices.
      v.bones[0] = bones[i];
      v.weights[0] = 0.5f;
      v.bones[1] = bones[i + 1];
      v.weights[1] = 0.5f;
    }
    skin.Append(part, Pose{});
  }
  const int mesh = b.AddSkinnedMesh(skin, 4);
  ASSERT_GE(mesh, 0);
  b.AddMeshNode("skin", mesh, -1, kNoNode, Motion::Fixed(Pose{}));
  SceneModel built, m;
  std::string why;
  ASSERT_TRUE(b.Build(built, &why)) << why;
  ASSERT_TRUE(RoundTrip(built, m));
  const SceneMesh& sm = m.meshes[0];
  // Eleven different bones at no more than four to a batch cannot fit in fewer than three batches.
  ASSERT_GE(sm.boneBatches.numBatches, 3);
  EXPECT_EQ(sm.boneBatches.maxBonesPerBatch, 4);
  EXPECT_EQ(sm.boneBatches.faceOffsets[0], 0);
  for (int k = 0; k < sm.boneBatches.numBatches; ++k) {
    EXPECT_LE(sm.boneBatches.boneCounts[k], 4);
    if (k > 0) {
      // Strictly rising offsets that start at 0 mean that no batch before the last is empty and
      // that no faces are left out ahead of the first.
      EXPECT_GT(sm.boneBatches.faceOffsets[k], sm.boneBatches.faceOffsets[k - 1]);
    }
  }
  EXPECT_NE(StreamOffset(sm.boneWeights), 0u) << "the demo tells skinned meshes by a non-zero weights offset";
  // Every vertex's local bone indices name bones of its own batch, and each triangle's bones
  // are the box's two bones (node index = bone number + 1 after the mesh node).
  const uint16_t* idx = static_cast<const uint16_t*>(sm.faces.data);
  const uint8_t* vtx = sm.interleaved;
  const int stride = sm.positions.stride;
  for (int b2 = 0; b2 < sm.boneBatches.numBatches; ++b2) {
    // A batch ends where the next one starts. The last has no successor, so it runs to the end of
    // the face list.
    const int end = b2 + 1 < sm.boneBatches.numBatches ? sm.boneBatches.faceOffsets[b2 + 1] : sm.numFaces;
    for (int f = sm.boneBatches.faceOffsets[b2]; f < end; ++f) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t* v = vtx + idx[f * 3 + c] * stride;
        float pos[3];
        std::memcpy(pos, v, sizeof pos);
        // Even a corner a whole unit from the centre gives i plus or minus 0.33, which rounds back
        // to i.
        const int box = static_cast<int>(std::lround(pos[0] / 3.0));  // box i is centred on x = 3i
        for (int s = 0; s < 2; ++s) {
          const uint8_t local = v[StreamOffset(sm.boneIndices) + s];
          ASSERT_LT(local, sm.boneBatches.boneCounts[b2]);
          // The bone table has a fixed row of four slots per batch, the limit passed to
          // AddSkinnedMesh, even where a batch uses fewer. Local index 1 of batch 2 is therefore
          // entry 9.
          const int node = sm.boneBatches.bones[b2 * 4 + local];
          EXPECT_TRUE(node == box + 1 || node == box + 2) << "face " << f;
        }
      }
    }
  }
  // At frame 0 every bone matrix is the mesh's own placement (the bind pose).
  Mat4 bone, world;
  m.BoneMatrix(0, sm.boneBatches.bones[0], bone);
  m.WorldMatrix(0, world);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(bone.f[i], world.f[i], 1e-5);
}

TEST(SceneBuilder, RefusesWhatTheFormatCannotHold) {
  {  // a triangle whose vertices need more bones than a batch holds
    SceneBuilder b(2);
    Mesh tri;
    for (int i = 0; i < 3; ++i) {
      Vertex v;
      v.position = {double(i), 0, 0};
      // The three vertices use bones 0-2, 3-5 and 6-8, nine in all against a limit of 8. A
      // triangle cannot be divided between batches, so AddSkinnedMesh refuses at once with -1,
      // whereas the cases below are accepted when added and fail in Build.
      for (int k = 0; k < 3; ++k) { v.bones[k] = i * 3 + k; v.weights[k] = 0.3f; }
      tri.AddVertex(v);
    }
    tri.AddTriangle(0, 1, 2);
    EXPECT_EQ(b.AddSkinnedMesh(tri, 8), -1);
  }
  {  // a channel with neither one key nor one per frame
    SceneBuilder b(4);
    Motion bad = Motion::Fixed(Pose{});
    // Three position keys in a scene of four frames. The error text must contain the node's name
    // so that the culprit can be found.
    bad.positions.assign(3, V3{});
    b.AddNode("bad", kNoNode, bad);
    SceneModel m;
    std::string why;
    EXPECT_FALSE(b.Build(m, &why));
    EXPECT_NE(why.find("bad"), std::string::npos);
  }
  {  // a parent handle that does not exist, a mesh or texture index out of range
    SceneBuilder b(2);
    b.AddNode("orphan", 7, Motion::Fixed(Pose{}));
    SceneModel m;
    EXPECT_FALSE(b.Build(m, nullptr));
    SceneBuilder c(2);
    c.AddMeshNode("nomesh", 3, -1, kNoNode, Motion::Fixed(Pose{}));
    SceneModel m2;
    EXPECT_FALSE(c.Build(m2, nullptr));
    SceneBuilder d(2);
    MaterialDesc desc{"T"};
    desc.diffuseTexture = 2;
    d.AddMaterial(desc);
    SceneModel m3;
    std::string why;
    EXPECT_FALSE(d.Build(m3, &why));
    EXPECT_NE(why.find("texture"), std::string::npos);
  }
}

TEST(SceneBuilder, ShapesFaceOutwardAndTangentsFollowTheTexture) {
  Mesh mesh;
  AddSphere(mesh, 3, 12, 8, Pose{});
  AddTorusX(mesh, 8, 2, 16, 8, Pose{{20, 0, 0}});
  AddCylinderX(mesh, 2, 6, 12, Pose{{-20, 0, 0}});
  AddBox(mesh, {1, 2, 3}, Pose{{0, 20, 0}, AxisAngle({0, 1, 0}, kPi / 3)});
  AddTubeY(mesh, 1, 2, 5, 10, Pose{{0, -20, 0}});
  AddPlaneXZ(mesh, 10, 10, 2, 2, 5, 5, Pose{});
  mesh.ComputeTangents();
  for (size_t i = 0; i < mesh.indices.size(); i += 3) {
    const Vertex& a = mesh.vertices[mesh.indices[i]];
    const Vertex& b = mesh.vertices[mesh.indices[i + 1]];
    const Vertex& c = mesh.vertices[mesh.indices[i + 2]];
    // The cross product points to the side from which the corners run counter-clockwise, and it
    // must agree with the summed vertex normals. Only the sign matters, so nothing is normalized.
    // A triangle with no area gives 0 and fails too, which also rules out collapsed triangles at
    // the sphere's poles.
    const V3 n = Cross(b.position - a.position, c.position - a.position);
    ASSERT_GT(Dot(n, a.normal + b.normal + c.normal), 0.0) << "triangle " << i / 3 << " is wound inward";
  }
  for (const Vertex& v : mesh.vertices) {
    ASSERT_NEAR(Length(v.normal), 1.0, 1e-9);
    ASSERT_NEAR(Dot(v.tangent, v.normal), 0.0, 1e-6);
    ASSERT_NEAR(Dot(v.binormal, v.normal), 0.0, 1e-6);
  }
}

TEST(SceneBuilder, StoresVertexColoursAndTheMaterialsOpacityWhenAsked) {
  // With no frames at all, a scene made only of fixed motions must still build and load.
  SceneBuilder b(0);
  MaterialDesc glass;
  glass.name = "Glass";
  glass.opacity = 0.25;
  const int mat = b.AddMaterial(glass);
  Mesh plain = OneBox(), tinted = OneBox();
  tinted.withColours = true;
  for (Vertex& v : tinted.vertices) {
    v.colour[0] = 1.0f;
    v.colour[1] = 0.5f;
    v.colour[2] = 0.0f;
    v.colour[3] = 2.0f;  // clamped to 1
  }
  // Each AddMesh call sits in its own statement, which fixes the order: the plain mesh is mesh 0
  // and the tinted one mesh 1.
  b.AddMeshNode("plain", b.AddMesh(plain), mat, kNoNode, Motion::Fixed(Pose{}));
  b.AddMeshNode("tinted", b.AddMesh(tinted), mat, kNoNode, Motion::Fixed(Pose{}));
  SceneModel built, loaded;
  std::string why;
  ASSERT_TRUE(b.Build(built, &why)) << why;
  ASSERT_TRUE(RoundTrip(built, loaded));
  EXPECT_FLOAT_EQ(loaded.materials[0].materialScalar, 0.25f);
  EXPECT_EQ(loaded.meshes[0].colours.count, 0) << "no colours unless asked";
  const SceneMesh& m = loaded.meshes[1];
  ASSERT_EQ(m.colours.count, 1);
  EXPECT_EQ(m.colours.type, VertexDataType::RGBA);
  uint32_t word;
  // In an interleaved mesh the stream's data pointer carries a byte offset from the start of the
  // vertex block, not an address, so it is added to that start. This reads the colour of the first
  // vertex.
  std::memcpy(&word, m.interleaved + reinterpret_cast<uintptr_t>(m.colours.data), 4);
  // Red is in the highest byte and alpha in the lowest: 1.0 gives FF, 0.5 gives 127.5 rounded up
  // to 80 hex, 0 gives 00, and the alpha of 2.0 is clamped to FF.
  EXPECT_EQ(word, 0xFF8000FFu);
}
