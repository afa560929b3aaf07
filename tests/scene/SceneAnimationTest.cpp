// Node animation: frames, channel interpolation, world matrices and their cache, bone matrices,
// cameras and lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "SceneFixtures.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

using namespace scene_test;

namespace {

// A model of `nodes` plain nodes over `frames` frames, all roots, ready for keys.
void MakeNodes(SceneModel& m, int32_t nodes, int32_t frames) {
  SceneCounts counts;
  counts.nodes = nodes;
  counts.frames = frames;
  ASSERT_EQ(SceneAllocateRecords(m, counts), 0);
}

// Loads the model through the writer and the reader, so that the loader's checks apply.
void Reload(SceneModel& m) {
  std::vector<uint8_t> bytes = WriteScene(m);
  m.Release();
  SceneLoadError error;
  ASSERT_EQ(m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0,
                             nullptr, 0, &error),
            0)
      << error.text;
}

Vec3 Origin(const Mat4& w) { return Vec3(w[12], w[13], w[14]); }

void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void ExpectNear(const Mat4& a, const Mat4& b, float eps = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

}  // namespace

TEST(SceneAnimation, FrameSplitsIntoIndexAndFractionAndIsClamped) {
  SceneModel m;
  MakeNodes(m, 1, 10);
  ASSERT_EQ(m.BuildAnimationState(), 0);
  const struct {
    float frame, stored;
    int32_t index;
    float fraction;
  } cases[] = {{2.25f, 2.25f, 2, 0.25f}, {9.0f, 9.0f, 9, 0.0f},    {0.0f, 0.0f, 0, 0.0f},
               {-1.5f, 0.0f, 0, 0.0f},   {12.0f, 9.0f, 9, 0.0f},   {NAN, 0.0f, 0, 0.0f},
               {INFINITY, 9.0f, 9, 0.0f}, {8.75f, 8.75f, 8, 0.75f}};
  for (const auto& c : cases) {
    m.SetAnimationFrame(c.frame);
    EXPECT_EQ(m.animation->frame, c.stored) << c.frame;
    EXPECT_EQ(m.animation->frameIndex, c.index) << c.frame;
    EXPECT_FLOAT_EQ(m.animation->frameFraction, c.fraction) << c.frame;
  }
}

TEST(SceneAnimation, SceneWithoutFramesUsesFirstKeysAndStillCaches) {
  SceneModel m;
  MakeNodes(m, 1, 0);
  const float position[3] = {1, 2, 3};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, position, 1);
  Reload(m);
  m.SetAnimationFrame(3.7f);
  EXPECT_EQ(m.animation->frameIndex, 0);
  EXPECT_EQ(m.animation->frameFraction, 0.0f);
  Mat4 w;
  m.WorldMatrix(0, w);
  ExpectNear(Origin(w), Vec3(1, 2, 3));
  EXPECT_EQ(m.animation->cachedFrame[0], 3.7f);
}

TEST(SceneAnimation, PositionAndScaleKeysAreInterpolated) {
  SceneModel m;
  MakeNodes(m, 2, 10);
  float positions[30] = {};
  positions[3 * 3] = 4.0f;  // (0,0,0) at frame 2, (4,0,0) at frame 3
  positions[9 * 3 + 1] = 7.0f;
  SceneSetKeys(m.nodes[0], SceneChannel::Position, positions, 10);
  float scales[70] = {};
  for (int f = 0; f < 10; ++f) {
    scales[f * 7] = scales[f * 7 + 1] = scales[f * 7 + 2] = 1.0f + f;
  }
  SceneSetKeys(m.nodes[1], SceneChannel::Scale, scales, 10);
  Reload(m);

  m.SetAnimationFrame(2.25f);
  Mat4 t;
  m.NodeTranslationMatrix(m.nodes[0], t);
  ExpectNear(Origin(t), Vec3(1, 0, 0));
  Mat4 s;
  m.NodeScaleMatrix(m.nodes[1], s);
  EXPECT_FLOAT_EQ(s[0], 3.25f);
  EXPECT_FLOAT_EQ(s[10], 3.25f);
  EXPECT_EQ(s[15], 1.0f);

  // The last frame uses its own key and nothing beyond it (the arrays end there).
  m.SetAnimationFrame(9.0f);
  m.NodeTranslationMatrix(m.nodes[0], t);
  ExpectNear(Origin(t), Vec3(0, 7, 0));
  m.NodeScaleMatrix(m.nodes[1], s);
  EXPECT_FLOAT_EQ(s[5], 10.0f);
}

TEST(SceneAnimation, FixedAndMissingChannels) {
  SceneModel m;
  MakeNodes(m, 2, 5);
  const float position[3] = {3, 4, 5};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, position, 1);
  Reload(m);
  Mat4 identity, out;
  Mat4Identity(identity);
  for (float frame : {0.0f, 1.5f, 4.0f}) {
    m.SetAnimationFrame(frame);
    m.NodeTranslationMatrix(m.nodes[0], out);
    ExpectNear(Origin(out), Vec3(3, 4, 5));
    m.NodeRotationMatrix(m.nodes[0], out);
    EXPECT_EQ(out, identity);
    m.NodeScaleMatrix(m.nodes[1], out);
    EXPECT_EQ(out, identity);
    m.NodeKeyMatrix(m.nodes[1], out);
    EXPECT_EQ(out, identity);
  }
}

TEST(SceneAnimation, RotationTakesTheShorterArc) {
  SceneModel m;
  MakeNodes(m, 1, 2);
  // Identity, then 90 degrees about z written with a negative w: the dot product is negative,
  // so the second key is negated and the path goes through 45 degrees, not 135.
  const float s = std::sqrt(0.5f);
  const float keys[8] = {0, 0, 0, 1, 0, 0, -s, -s};
  SceneSetKeys(m.nodes[0], SceneChannel::Rotation, keys, 2);
  Reload(m);
  m.SetAnimationFrame(0.5f);
  Mat4 r;
  m.NodeRotationMatrix(m.nodes[0], r);
  const float c = std::cos(0.25f * 3.14159265f);
  EXPECT_NEAR(r[0], c, 1e-5f);
  EXPECT_NEAR(r[5], c, 1e-5f);
  EXPECT_NEAR(std::fabs(r[1]), c, 1e-5f);  // sin 45 = cos 45
  EXPECT_NEAR(r[10], 1.0f, 1e-6f);
}

TEST(SceneAnimation, IdenticalRotationKeysAreReturnedUnnormalised) {
  SceneModel m;
  MakeNodes(m, 1, 2);
  const float keys[8] = {1, 0, 0, 1, 1, 0, 0, 1};  // length sqrt(2), not 1
  SceneSetKeys(m.nodes[0], SceneChannel::Rotation, keys, 2);
  Reload(m);
  m.SetAnimationFrame(0.5f);
  Mat4 r;
  m.NodeRotationMatrix(m.nodes[0], r);
  EXPECT_EQ(r[5], -1.0f);  // 1 - 2x^2 - 2z^2; the normalised key would give 0
}

namespace {

// The written formulas in double precision, as the reference for the evaluation's faster
// arithmetic. Only the keys' dot product is taken in float, in the written order, because the
// choices it makes (the shorter arc, whether the keys coincide) belong to the algorithm.
struct DQuat {
  double x, y, z, w;
};

DQuat ReferenceSlerp(const float* q1, const float* q2, double t) {
  float d = q1[3] * q2[3] + q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2];
  double sign = 1.0;
  if (d < 0.0f) {
    sign = -1.0;
    d = -d;
  }
  const double a = std::acos(std::min(static_cast<double>(d), 1.0));
  if (a == 0.0) return DQuat{q1[0], q1[1], q1[2], q1[3]};
  const double w1 = std::sin((1.0 - t) * a) / std::sin(a);
  const double w2 = sign * std::sin(t * a) / std::sin(a);
  DQuat r = {q1[0] * w1 + q2[0] * w2, q1[1] * w1 + q2[1] * w2, q1[2] * w1 + q2[2] * w2,
             q1[3] * w1 + q2[3] * w2};
  const double len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
  return DQuat{r.x / len, r.y / len, r.z / len, r.w / len};
}

// QuatToMat4's layout, column-major: element 1 = 2xy - 2zw, element 4 = 2xy + 2zw.
void ReferenceRotation(const DQuat& q, double* m) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const double r[16] = {1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w, 0,
                        2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w, 0,
                        2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0,
                        0, 0, 0, 1};
  std::copy(r, r + 16, m);
}

// out = a then b (b * a) in double.
void ReferenceConcat(const double* a, const double* b, double* out) {
  double r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      r[4 * c + row] = 0;
      for (int k = 0; k < 4; ++k) r[4 * c + row] += b[4 * k + row] * a[4 * c + k];
    }
  std::copy(r, r + 16, out);
}

}  // namespace

// Random rotation keys of every kind (far apart, close together, nearly equal, of other lengths
// than 1, repeated or negated through index arrays), with animated scales and positions in
// chains of four nodes, at random frames that revisit each key pair with other fractions: the
// rotations and world matrices stay within a few float ulps of the formulas in double.
TEST(SceneAnimation, BlendedRotationsMatchTheWrittenFormulas) {
  const int32_t kNodes = 40, kFrames = 9;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  auto randomQuat = [&](float* q) {
    float len2;
    do {
      for (int c = 0; c < 4; ++c) q[c] = unit(rng);
      len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    } while (len2 < 0.01f || len2 > 1.0f);
    for (int c = 0; c < 4; ++c) q[c] /= std::sqrt(len2);
  };
  SceneModel m;
  MakeNodes(m, kNodes, kFrames);
  std::vector<std::vector<float>> rotations(kNodes), positions(kNodes), scales(kNodes);
  std::vector<std::vector<int32_t>> indices(kNodes);
  for (int32_t i = 0; i < kNodes; ++i) {
    const int kind = i % 5;
    std::vector<float>& keys = rotations[i];
    keys.resize(kFrames * 4);
    randomQuat(&keys[0]);
    for (int32_t f = 1; f < kFrames; ++f) {
      float* q = &keys[f * 4];
      if (kind == 0 || kind == 2) {
        randomQuat(q);  // anywhere: half of the pairs take the negated key
      } else {
        const float step = kind == 1 ? 1e-2f : 3e-4f;  // close together, nearly equal
        for (int c = 0; c < 4; ++c) q[c] = q[c - 4] + step * unit(rng);
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int c = 0; c < 4; ++c) q[c] /= len;
      }
      if (kind == 2) {
        for (int c = 0; c < 4; ++c) q[c] *= 0.5f + f * 0.2f;  // lengths 0.7 to 2.1
      }
    }
    if (kind == 4) {
      // Frames sharing keys: a key with itself, with its negation and with others.
      for (int c = 0; c < 4; ++c) keys[4 + c] = -keys[c];
      const int32_t shared[kFrames] = {0, 0, 4, 0, 8, 8, 4, 12, 0};
      indices[i].assign(shared, shared + kFrames);
      SceneSetKeys(m.nodes[i], SceneChannel::Rotation, keys.data(), 4, indices[i].data(), kFrames);
    } else {
      SceneSetKeys(m.nodes[i], SceneChannel::Rotation, keys.data(), kFrames);
    }
    positions[i].resize(kFrames * 3);
    for (float& v : positions[i]) v = 2.0f * unit(rng);
    SceneSetKeys(m.nodes[i], SceneChannel::Position, positions[i].data(), kFrames);
    scales[i].assign(kFrames * 7, 0.0f);
    for (int32_t f = 0; f < kFrames; ++f)
      for (int c = 0; c < 3; ++c) scales[i][f * 7 + c] = 1.25f + 0.75f * unit(rng);
    SceneSetKeys(m.nodes[i], SceneChannel::Scale, scales[i].data(), kFrames);
    m.nodes[i].parentIndex = i % 4 == 0 ? -1 : i - 1;
  }
  Reload(m);

  std::uniform_real_distribution<float> frames(0.0f, kFrames - 1.0f);
  double worstRotation = 0, worstWorld = 0;
  std::vector<double> world(kNodes * 16);
  for (int trial = 0; trial < 60; ++trial) {
    const float frame = trial < 3 ? (trial == 0 ? 2.0f : trial == 1 ? kFrames - 1.0f : 0.0f)
                                  : frames(rng);
    m.SetAnimationFrame(frame);
    const int32_t f = m.animation->frameIndex;
    const int32_t next = f < kFrames - 1 ? f + 1 : f;
    const double t = m.animation->frameFraction;
    for (int32_t i = 0; i < kNodes; ++i) {
      const float* keys = rotations[i].data();
      const float* q1 = keys + (indices[i].empty() ? f * 4 : indices[i][f]);
      const float* q2 = keys + (indices[i].empty() ? next * 4 : indices[i][next]);
      double rotation[16], local[16];
      ReferenceRotation(ReferenceSlerp(q1, q2, t), rotation);
      Mat4 got;
      m.NodeRotationMatrix(m.nodes[i], got);
      for (int e = 0; e < 16; ++e) {
        worstRotation = std::max(worstRotation, std::fabs(got[e] - rotation[e]) /
                                                    std::max(1.0, std::fabs(rotation[e])));
      }
      // Local: scale then rotation then translation; world: local then the parent's world.
      double scale[16] = {}, move[16] = {};
      const float* s0 = &scales[i][f * 7];
      const float* s1 = &scales[i][next * 7];
      const float* p0 = &positions[i][f * 3];
      const float* p1 = &positions[i][next * 3];
      for (int c = 0; c < 3; ++c) {
        scale[5 * c] = s0[c] + (s1[c] - s0[c]) * t;
        move[5 * c] = 1;
        move[12 + c] = p0[c] + (p1[c] - p0[c]) * t;
      }
      scale[15] = move[15] = 1;
      ReferenceConcat(scale, rotation, local);
      ReferenceConcat(local, move, local);
      double* w = &world[i * 16];
      if (i % 4 == 0) {
        std::copy(local, local + 16, w);
      } else {
        ReferenceConcat(local, &world[(i - 1) * 16], w);
      }
      m.WorldMatrix(i, got);
      for (int e = 0; e < 16; ++e) {
        worstWorld =
            std::max(worstWorld, std::fabs(got[e] - w[e]) / std::max(1.0, std::fabs(w[e])));
      }
    }
  }
  // Errors relative to the element's size, at least 1 (where a float ulp is 1.2e-7): rotations
  // within 5 ulps; world matrices, which compound four levels of float products, within 1e-5.
  EXPECT_LT(worstRotation, 6e-7);
  EXPECT_LT(worstWorld, 1e-5);
}

TEST(SceneAnimation, MatrixKeysWinAndAreNotBlended) {
  SceneModel m;
  MakeNodes(m, 1, 3);
  float matrices[48] = {};
  for (int f = 0; f < 3; ++f) {
    for (int d = 0; d < 4; ++d) matrices[f * 16 + d * 5] = 1.0f;
    matrices[f * 16 + 12] = 10.0f * f;
  }
  SceneSetKeys(m.nodes[0], SceneChannel::Matrix, matrices, 3);
  const float positions[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, positions, 3);
  Reload(m);
  m.SetAnimationFrame(1.5f);
  Mat4 w;
  m.WorldMatrix(0, w);
  EXPECT_EQ(Origin(w), Vec3(10, 0, 0));
}

TEST(SceneAnimation, IndexArraysLetFramesShareKeys) {
  SceneModel m;
  MakeNodes(m, 1, 4);
  const float keys[6] = {0, 0, 0, 8, 0, 0};
  const int32_t indices[4] = {0, 3, 3, 0};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, keys, 2, indices, 4);
  Reload(m);
  const struct {
    float frame, x;
  } cases[] = {{0.5f, 4.0f}, {1.0f, 8.0f}, {1.5f, 8.0f}, {2.25f, 6.0f}, {3.0f, 0.0f}};
  for (const auto& c : cases) {
    m.SetAnimationFrame(c.frame);
    Mat4 w;
    m.WorldMatrix(0, w);
    EXPECT_FLOAT_EQ(w[12], c.x) << c.frame;
  }
}

TEST(SceneAnimation, ChildIsPlacedByItsParent) {
  SceneModel m;
  MakeNodes(m, 4, 0);
  const float scale[7] = {2, 2, 2, 0, 0, 0, 0};
  SceneSetKeys(m.nodes[0], SceneChannel::Scale, scale, 1);
  const float move[3] = {0, 5, 0};
  SceneSetKeys(m.nodes[1], SceneChannel::Position, move, 1);
  const float local[3] = {1, 0, 0};
  for (int child : {2, 3}) SceneSetKeys(m.nodes[child], SceneChannel::Position, local, 1);
  m.nodes[2].parentIndex = 0;
  m.nodes[3].parentIndex = 1;
  Reload(m);
  Mat4 w;
  m.WorldMatrix(2, w);
  ExpectNear(Origin(w), Vec3(2, 0, 0));
  m.WorldMatrix(3, w);
  ExpectNear(Origin(w), Vec3(1, 5, 0));
}

TEST(SceneAnimation, LocalMatrixIsScaleThenRotationThenTranslation) {
  SceneModel m;
  MakeNodes(m, 1, 3);
  const float positions[9] = {1, 2, 3, 4, 5, 6, -1, 0, 2};
  const float s = std::sqrt(0.5f);
  const float rotations[12] = {0, 0, 0, 1, s, 0, 0, s, 0, s, 0, s};
  const float scales[21] = {1, 2, 3, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0.5f, 1, 4, 0, 0, 0, 0};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, positions, 3);
  SceneSetKeys(m.nodes[0], SceneChannel::Rotation, rotations, 3);
  SceneSetKeys(m.nodes[0], SceneChannel::Scale, scales, 3);
  Reload(m);
  for (float frame : {0.0f, 0.3f, 1.0f, 1.9f, 2.0f}) {
    m.SetAnimationFrame(frame);
    Mat4 sm, rm, tm, expected, local, world;
    m.NodeScaleMatrix(m.nodes[0], sm);
    m.NodeRotationMatrix(m.nodes[0], rm);
    m.NodeTranslationMatrix(m.nodes[0], tm);
    Mat4Concat(expected, sm, rm);
    Mat4Concat(expected, expected, tm);
    m.NodeLocalMatrix(m.nodes[0], local);
    EXPECT_EQ(local, expected) << frame;
    m.WorldMatrixUncached(m.nodes[0], world);
    EXPECT_EQ(world, expected) << frame;
  }
  // A point is scaled, then rotated, then moved: (1, 0, 0) at frame 1 (scale 2, 90 degrees
  // about x, move (4, 5, 6)) lands at (6, 5, 6).
  m.SetAnimationFrame(1.0f);
  Mat4 local;
  m.NodeLocalMatrix(m.nodes[0], local);
  const Vec4 p = local * Vec4(1, 0, 0, 1);
  ExpectNear(Vec3(p.x, p.y, p.z), Vec3(6, 5, 6));
}

TEST(SceneAnimation, CachedAndUncachedWorldMatricesAgree) {
  SceneModel m;
  MakeSampleScene(m);
  Reload(m);
  for (float frame : {0.0f, 0.5f, 1.75f, 3.0f, 2.5f, 0.5f}) {
    m.SetAnimationFrame(frame);
    for (int i = 0; i < m.numNodes; ++i) {
      Mat4 cached, uncached;
      m.WorldMatrix(i, cached);
      m.WorldMatrixUncached(m.nodes[i], uncached);
      EXPECT_EQ(cached, uncached) << "node " << i << " frame " << frame;
    }
  }
}

TEST(SceneAnimation, WorldMatricesComeFromTheCache) {
  SceneModel m;
  MakeNodes(m, 2, 4);
  const float keys[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, keys, 4);
  SceneSetKeys(m.nodes[1], SceneChannel::Position, keys, 4);
  m.nodes[1].parentIndex = 0;
  Reload(m);

  Mat4 w;
  m.SetAnimationFrame(2.0f);
  m.WorldMatrix(1, w);
  EXPECT_EQ(w[12], 4.0f);
  // The parent was cached on the way; change the keys behind the cache's back.
  EXPECT_EQ(m.animation->cachedFrame[0], 2.0f);
  m.nodes[0].positions[6] = 100.0f;
  m.nodes[0].positions[0] = 100.0f;
  m.WorldMatrix(1, w);
  EXPECT_EQ(w[12], 4.0f);  // cached
  m.WorldMatrixUncached(m.nodes[1], w);
  EXPECT_EQ(w[12], 102.0f);  // recomputed
  // Frame 0 is served from the matrices built with the state, even after other frames.
  m.SetAnimationFrame(0.0f);
  m.WorldMatrix(1, w);
  EXPECT_EQ(w[12], 0.0f);
  // A new frame recomputes.
  m.SetAnimationFrame(2.5f);
  m.WorldMatrix(0, w);
  EXPECT_FLOAT_EQ(w[12], 100.0f + (3.0f - 100.0f) * 0.5f);
}

TEST(SceneAnimation, DeepChainsNeedNoRecursion) {
  const int32_t depth = 20000;
  SceneModel m;
  MakeNodes(m, depth, 2);
  const float keys[6] = {1, 0, 0, 2, 0, 0};
  for (int32_t i = 0; i < depth; ++i) {
    SceneSetKeys(m.nodes[i], SceneChannel::Position, keys, 2);
    m.nodes[i].parentIndex = i - 1;
  }
  Reload(m);
  Mat4 w;
  m.WorldMatrix(depth - 1, w);
  EXPECT_FLOAT_EQ(w[12], static_cast<float>(depth));
  m.SetAnimationFrame(1.0f);
  m.WorldMatrixUncached(m.nodes[depth - 1], w);
  EXPECT_FLOAT_EQ(w[12], 2.0f * depth);
  m.WorldMatrix(depth - 1, w);
  EXPECT_FLOAT_EQ(w[12], 2.0f * depth);
}

TEST(SceneAnimation, BoneMatrixFollowsTheBoneFromTheBindPose) {
  SceneModel m;
  SceneCounts counts;
  counts.nodes = 3;
  counts.meshNodes = 1;
  counts.meshes = 1;
  counts.frames = 3;
  SceneAllocateRecords(m, counts);
  m.nodes[0].objectIndex = 0;
  const float meshPosition[3] = {0, 0, 4};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, meshPosition, 1);
  const float meshScale[7] = {3, 3, 3, 0, 0, 0, 0};
  SceneSetKeys(m.nodes[0], SceneChannel::Scale, meshScale, 1);
  // Bone 1 turns and moves; bone 2 only moves by (0, 2, 0) per frame.
  const float s = std::sqrt(0.5f);
  const float rotations[12] = {0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0};
  SceneSetKeys(m.nodes[1], SceneChannel::Rotation, rotations, 3);
  const float bonePositions[9] = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  SceneSetKeys(m.nodes[1], SceneChannel::Position, bonePositions, 3);
  const float moves[9] = {5, 0, 0, 5, 2, 0, 5, 4, 0};
  SceneSetKeys(m.nodes[2], SceneChannel::Position, moves, 3);
  Reload(m);

  Mat4 meshAtZero, bone;
  m.WorldMatrix(0, meshAtZero);
  for (int b : {1, 2}) {
    m.BoneMatrix(0, b, bone);
    ExpectNear(bone, meshAtZero);
  }
  m.SetAnimationFrame(2.0f);
  m.BoneMatrix(m.nodes[0], m.nodes[2], bone);
  Mat4 moved;
  Mat4FromTranslation(moved, 0, 4, 0);
  Mat4 expected;
  Mat4Concat(expected, meshAtZero, moved);
  ExpectNear(bone, expected);
  EXPECT_EQ(m.animation->frame, 2.0f);  // restored
  // A vertex at the mesh origin, bound to the turning bone, ends where the bone takes it.
  m.SetAnimationFrame(1.0f);
  m.BoneMatrix(0, 1, bone);
  Mat4 bind, bindInverse, now, manual;
  m.SetAnimationFrame(0.0f);
  m.WorldMatrix(1, bind);
  Mat4Identity(bindInverse);
  ASSERT_TRUE(Mat4InverseAffine(bindInverse, bind));
  m.SetAnimationFrame(1.0f);
  m.WorldMatrix(1, now);
  Mat4Concat(manual, meshAtZero, bindInverse);
  Mat4Concat(manual, manual, now);
  ExpectNear(bone, manual);
}

TEST(SceneAnimation, CameraViewFromItsNode) {
  SceneModel m;
  SceneCounts counts;
  counts.nodes = 3;
  counts.cameras = 2;
  counts.frames = 3;
  SceneAllocateRecords(m, counts);
  m.nodes[0].objectIndex = 1;  // view 0 uses lens 1
  m.nodes[1].objectIndex = 0;
  const float position[3] = {1, 2, 3};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, position, 1);
  const float zero[4] = {0, 0, 0, 1};
  SceneSetKeys(m.nodes[0], SceneChannel::Rotation, zero, 1);
  const float target[3] = {7, 8, 9};
  SceneSetKeys(m.nodes[2], SceneChannel::Position, target, 1);
  m.cameras[1].fov = 0.7f;
  m.cameras[0].targetIndex = 2;
  const float fovs[3] = {0.5f, 1.0f, 2.0f};
  m.cameras[0].fovAnimation = SceneNewFloats(fovs, 3);
  Reload(m);

  Vec3 p, t, up;
  EXPECT_FLOAT_EQ(m.CameraView(0, p, t, up), 0.7f);
  ExpectNear(p, Vec3(1, 2, 3));
  ExpectNear(t, Vec3(1, 1, 3));
  ExpectNear(up, Vec3(0, 0, -1));

  m.SetAnimationFrame(1.5f);
  Vec3 given(-1, -1, -1);
  EXPECT_FLOAT_EQ(m.CameraViewToTarget(1, p, given), 1.5f);
  ExpectNear(given, Vec3(7, 8, 9));
  m.SetAnimationFrame(2.0f);  // the last frame: no next value
  EXPECT_FLOAT_EQ(m.CameraViewToTarget(1, p, given), 2.0f);
  // A free camera leaves the target as given.
  given = Vec3(-1, -1, -1);
  m.CameraViewToTarget(0, p, given);
  EXPECT_EQ(given, Vec3(-1, -1, -1));
  // A camera that does not exist.
  EXPECT_EQ(m.CameraView(2, p, t, up), 0.0f);
  EXPECT_EQ(p, Vec3(0, 0, 0));
}

TEST(SceneAnimation, FirstCameraNodeFollowsTheMeshNodesWhenThereAreNoLights) {
  SceneModel m;
  SceneCounts counts;
  counts.nodes = 3;
  counts.meshNodes = 1;
  counts.meshes = 1;
  counts.cameras = 1;
  counts.lights = 0;
  SceneAllocateRecords(m, counts);
  m.nodes[0].objectIndex = 0;
  m.nodes[1].objectIndex = 0;
  const float position[3] = {4, 5, 6};
  SceneSetKeys(m.nodes[1], SceneChannel::Position, position, 1);
  Reload(m);
  Vec3 p, t, up;
  m.CameraView(0, p, t, up);
  ExpectNear(p, Vec3(4, 5, 6));
}

TEST(SceneAnimation, LightPoseFromItsNode) {
  SceneModel m;
  SceneCounts counts;
  counts.nodes = 3;
  counts.meshNodes = 1;
  counts.meshes = 1;
  counts.lights = 1;
  SceneAllocateRecords(m, counts);
  m.nodes[0].objectIndex = 0;
  m.nodes[1].objectIndex = 0;
  const float position[3] = {0, 10, 0};
  SceneSetKeys(m.nodes[1], SceneChannel::Position, position, 1);
  const float s = std::sqrt(0.5f);
  const float turn[4] = {s, 0, 0, s};  // 90 degrees about x
  SceneSetKeys(m.nodes[1], SceneChannel::Rotation, turn, 1);
  Reload(m);
  Vec3 p, d;
  m.LightPose(0, p, d);
  ExpectNear(p, Vec3(0, 10, 0));
  Mat4 w;
  m.WorldMatrix(1, w);
  ExpectNear(d, Vec3(-w[4], -w[5], -w[6]));
  EXPECT_NEAR(std::fabs(d.z), 1.0f, 1e-6f);
  m.LightPose(1, p, d);
  EXPECT_EQ(p, Vec3(0, 0, 0));
}
