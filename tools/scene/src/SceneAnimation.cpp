// Node animation of a SceneModel: the frame, key interpolation per channel, local and world
// matrices with their per-node cache, bone matrices, camera and light queries.
//
// Per-frame paths allocate nothing: the table of rotation key-pair angles (see "Rotation keys")
// is allocated with the state and only filled in as pairs are first blended. Parent chains are
// walked with the state's scratch array (no recursion), so a deep hierarchy cannot exhaust the
// stack; the walk is bounded by the node count, so even a hand-built model with a parent cycle
// cannot loop forever. The cached world matrix of a node is its local matrix then its parent's
// cached world matrix for the same frame, which is the same product, in the same order, as the
// uncached recursion.
#include <cmath>
#include <cstdint>

#include "scene/SceneModel.h"

#include "AnimationState.h"

// The per-node helpers below run once per node and frame. They are forced inline: as calls
// they cost about as much as their work, and inlined the compiler schedules a node's channels
// together.
#if defined(__GNUC__)
#define SCENE_INLINE inline __attribute__((always_inline))
#else
#define SCENE_INLINE inline
#endif

namespace {

// The frame position of the evaluation: key index, next key index and blend factor, and where
// the prepared angles of this frame's rotation key pairs are kept (null without a state).
struct FramePos {
  int32_t index;
  int32_t next;
  float fraction;
  float* angles;                // the key-pair angles of this frame, one per channel
  const int32_t* angleChannel;  // per node, its channel among them or -1
};

SCENE_INLINE FramePos CurrentFrame(const SceneModel& m) {
  FramePos p = {0, 0, 0.0f, nullptr, nullptr};
  const SceneAnimationState* s = m.animation;
  if (s == nullptr) return p;
  const int32_t last = m.numFrames > 0 ? m.numFrames - 1 : 0;
  p.index = s->frameIndex;
  if (p.index < 0) p.index = 0;
  if (p.index > last) p.index = last;
  p.next = p.index < last ? p.index + 1 : p.index;
  p.fraction = s->frameFraction;
  if (s->keyAngles != nullptr) {
    const size_t row = static_cast<size_t>(p.index) * static_cast<size_t>(s->keyAngleChannels);
    p.angles = s->keyAngles + row;
    p.angleChannel = s->keyAngleChannel;
  }
  return p;
}

// The current and next key of a channel with key size k.
SCENE_INLINE void ChannelKeys(const float* keys, const int32_t* indices, bool animated,
                              int32_t k, const FramePos& p, const float*& current,
                              const float*& next) {
  if (!animated) {
    current = next = keys;
  } else if (indices != nullptr) {
    current = keys + static_cast<uint32_t>(indices[p.index]);
    next = keys + static_cast<uint32_t>(indices[p.next]);
  } else {
    current = keys + static_cast<size_t>(p.index) * k;
    next = keys + static_cast<size_t>(p.next) * k;
  }
}

void ScaleMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.scales == nullptr) {
    Mat4Identity(out);
    return;
  }
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasScaleAnimation) != 0;
  ChannelKeys(n.scales, n.scaleIndices, animated, 7, p, a, b);
  if (!animated) {
    Mat4FromScaling(out, a[0], a[1], a[2]);
    return;
  }
  Vec3 v;
  Vec3Lerp(v, Vec3(a), Vec3(b), p.fraction);
  Mat4FromScaling(out, v.x, v.y, v.z);
}

// --- Rotation keys ---------------------------------------------------------------------------
//
// Animated rotations are blended with QuatSlerp's formula: the shorter arc (the second key
// negated when the keys' dot product d is negative), the angle a = acos(min(d, 1)), the weights
// sin((1 - t) a) and sin(t a), the blend normalised, and the first key unchanged when a is 0.
// This runs once per animated rotation per node and frame, and the dot product, the arc cosine
// and the two sines were most of its cost. So:
//  - the angle of a frame's key pair depends on the keys alone: it is worked out the first time
//    the pair is blended and kept in the animation state (one float per frame and animated
//    rotation channel, NaN until then), its sign saying whether the second key is negated;
//  - the arc cosine and the sines come from short polynomials. Checked over every float
//    argument: ArcCos is within 1.2 ulp of the correctly rounded arc cosine, Sine within 2 ulp
//    of the sine (the C library's are within 0.5 ulp); the tests pin the blended rotation
//    against the formula evaluated in double precision.

// asin(x) for 0 <= x <= 0.5 as x + x^3 P(x^2), with P fitted to a relative error below 5e-9
// and evaluated in two halves (Estrin's scheme) for a shorter chain of dependent operations.
SCENE_INLINE float AsinSmall(float x) {
  const float z = x * x;
  const float z2 = z * z;
  const float p = (1.666675210e-01f + z * 7.495297492e-02f) +
                  z2 * ((4.547037184e-02f + z * 2.417952940e-02f) + z2 * 4.216628149e-02f);
  return x + x * z * p;
}

// acos(x) for 0 <= x <= 1. Above 0.5 as 2 asin(sqrt((1 - x) / 2)), where 0.5 - 0.5 x is exact;
// below as pi/2 - asin(x), with pi/2 split into a float and the float's error.
SCENE_INLINE float ArcCos(float x) {
  if (x > 0.5f) return 2.0f * AsinSmall(std::sqrt(0.5f - 0.5f * x));
  const float asinTail = AsinSmall(x) - x;  // x^3 P(x^2), exact as a difference
  return (1.570796371e+00f - x) - (asinTail - -4.371138829e-08f);
}

// sin(x) for |x| <= pi/2 as x + x^3 S(x^2), with S fitted to a relative error below 7e-9
// and evaluated in two halves like P.
SCENE_INLINE float Sine(float x) {
  const float z = x * x;
  const float s = (-1.666665971e-01f + z * 8.333066478e-03f) +
                  (z * z) * (-1.980960224e-04f + z * 2.605780082e-06f);
  return x + x * z * s;
}

// The angle between keys q1 and q2 along the shorter arc: acos(|d|), negative when d < 0 (the
// blend goes towards -q2). 0 when the keys coincide (|d| >= 1, or d is NaN, which min(d, 1)
// also turns into 1); otherwise at least 3e-4 in size, since |d| < 1 is at most 1 - 2^-24.
float KeyPairAngle(const float* q1, const float* q2) {
  const float d = q1[3] * q2[3] + q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2];
  const float e = d < 0.0f ? -d : d;
  if (!(e < 1.0f)) return 0.0f;
  const float a = ArcCos(e);
  return d < 0.0f ? -a : a;
}

// A rotation as a quaternion q and a factor f for QuatToMat4's elements: with f = 2 they are
// exactly QuatToMat4(q) (element 0 = 1 - 2y^2 - 2z^2, ...); a blend of squared length L2 uses
// f = 2 / L2, which gives the elements of the normalised blend without a square root and four
// divisions, equal to them within float rounding.
struct Rotation {
  Quaternion q;
  float f;
};

// The columns of the rotation's matrix (QuatToMat4's elements 0-2, 4-6, 8-10), each scaled by
// the node's scale for that axis: the product "scale then rotation" (the other terms of that
// product are exact zeros).
SCENE_INLINE void RotationColumns(const Rotation& r, const Vec3& s, float* out) {
  const float x = r.q.x, y = r.q.y, z = r.q.z, w = r.q.w;
  const float fx = r.f * x, fy = r.f * y, fz = r.f * z;
  out[0] = (1.0f - fy * y - fz * z) * s.x;
  out[1] = (fx * y - fz * w) * s.x;
  out[2] = (fx * z + fy * w) * s.x;
  out[3] = 0.0f;
  out[4] = (fx * y + fz * w) * s.y;
  out[5] = (1.0f - fx * x - fz * z) * s.y;
  out[6] = (fy * z - fx * w) * s.y;
  out[7] = 0.0f;
  out[8] = (fx * z - fy * w) * s.z;
  out[9] = (fy * z + fx * w) * s.z;
  out[10] = (1.0f - fx * x - fy * y) * s.z;
  out[11] = 0.0f;
}

// QuatSlerp(q1, q2, t) as described above, as a Rotation; q1 and q2 point at keys of 4 floats.
// `angle` is the pair's cell in the state (NaN until known) or null.
SCENE_INLINE Rotation SlerpKeys(const float* q1, const float* q2, float t, float* angle) {
  if (t < 0.0f || t > 1.0f) return Rotation{Quaternion(0, 0, 0, 1), 2.0f};
  float a = angle != nullptr ? *angle : NAN;
  if (std::isnan(a)) {
    a = KeyPairAngle(q1, q2);
    if (angle != nullptr) *angle = a;
  }
  if (a == 0.0f) return Rotation{Quaternion(q1), 2.0f};  // the first key, not normalised
  const float toward = a < 0.0f ? -1.0f : 1.0f;           // -1: towards -q2
  a = std::fabs(a);
  const float w1 = Sine((1.0f - t) * a);
  const float w2 = toward * Sine(t * a);
  Rotation r = {Quaternion(q1[0] * w1 + q2[0] * w2, q1[1] * w1 + q2[1] * w2,
                           q1[2] * w1 + q2[2] * w2, q1[3] * w1 + q2[3] * w2),
                2.0f};
  const float length2 = r.q.x * r.q.x + r.q.y * r.q.y + r.q.z * r.q.z + r.q.w * r.q.w;
  if (length2 > 1e-30f && length2 < 1e30f) {
    r.f = 2.0f / length2;
  } else {
    QuatNormalise(r.q);  // far from unit length (or zero, which stays as it is): divide
  }
  return r;
}

// Rotation of node i (record n) at p; false when the node has no rotation keys.
SCENE_INLINE bool NodeRotation(const SceneNode& n, int32_t i, const FramePos& p, Rotation& r) {
  if (n.rotations == nullptr) return false;
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasRotationAnimation) != 0;
  ChannelKeys(n.rotations, n.rotationIndices, animated, 4, p, a, b);
  if (!animated) {
    r = Rotation{Quaternion(a), 2.0f};
    return true;
  }
  float* angle = nullptr;
  if (p.angles != nullptr && p.angleChannel[i] >= 0) angle = p.angles + p.angleChannel[i];
  r = SlerpKeys(a, b, p.fraction, angle);
  return true;
}

void RotationMatrix(const SceneNode& n, int32_t i, const FramePos& p, Mat4& out) {
  Mat4Identity(out);
  Rotation r;
  if (NodeRotation(n, i, p, r)) RotationColumns(r, Vec3(1, 1, 1), out.f);
}

void TranslationMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.positions == nullptr) {
    Mat4Identity(out);
    return;
  }
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasPositionAnimation) != 0;
  ChannelKeys(n.positions, n.positionIndices, animated, 3, p, a, b);
  if (!animated) {
    Mat4FromTranslation(out, a[0], a[1], a[2]);
    return;
  }
  Vec3 v;
  Vec3Lerp(v, Vec3(a), Vec3(b), p.fraction);
  Mat4FromTranslation(out, v.x, v.y, v.z);
}

SCENE_INLINE void KeyMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.matrices == nullptr) {
    Mat4Identity(out);
    return;
  }
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasMatrixAnimation) != 0;
  ChannelKeys(n.matrices, n.matrixIndices, animated, 16, p, a, b);
  out = Mat4(a);  // no blending toward the next key
}

// Scale then rotation then translation, composed directly: scaling by a diagonal matrix scales
// the rotation's columns and the translation fills the fourth column, which are the products
// that the two Mat4Concat steps would form (their other terms are exact zeros). A missing
// channel counts as the identity (scale 1, no rotation, no move).
SCENE_INLINE void LocalMatrix(const SceneNode& n, int32_t i, const FramePos& p, Mat4& out) {
  if (n.matrices != nullptr) {
    KeyMatrix(n, p, out);
    return;
  }
  Vec3 s(1.0f, 1.0f, 1.0f);
  if (n.scales != nullptr) {
    const float *a, *b;
    const bool animated = (n.animationFlags & SceneNode::HasScaleAnimation) != 0;
    ChannelKeys(n.scales, n.scaleIndices, animated, 7, p, a, b);
    s = Vec3(a);
    if (animated) Vec3Lerp(s, Vec3(a), Vec3(b), p.fraction);
  }
  Vec3 t(0.0f, 0.0f, 0.0f);
  if (n.positions != nullptr) {
    const float *a, *b;
    const bool animated = (n.animationFlags & SceneNode::HasPositionAnimation) != 0;
    ChannelKeys(n.positions, n.positionIndices, animated, 3, p, a, b);
    t = Vec3(a);
    if (animated) Vec3Lerp(t, Vec3(a), Vec3(b), p.fraction);
  }
  Rotation r;
  if (NodeRotation(n, i, p, r)) {
    RotationColumns(r, s, out.f);
  } else {
    out = Mat4(s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, 0, 0, 0, 0);
  }
  out[12] = t.x;
  out[13] = t.y;
  out[14] = t.z;
  out[15] = 1.0f;
}

bool ValidNode(const SceneModel& m, int32_t i) { return m.nodes != nullptr && i >= 0 && i < m.numNodes; }

// Parent of node i, or -1 when it has none or names no node.
int32_t ParentOf(const SceneModel& m, int32_t i) {
  const int32_t parent = m.nodes[i].parentIndex;
  return ValidNode(m, parent) ? parent : -1;
}

// World matrix of node i at p, all ancestors recomputed. With the scratch array the product is
// formed from the root down (local then parent's world at every step); without it, from the
// node up, which differs only in rounding.
void UncachedWorld(const SceneModel& m, int32_t i, const FramePos& p, Mat4& out) {
  int32_t* chain = m.animation != nullptr ? m.animation->chain : nullptr;
  if (chain == nullptr) {
    LocalMatrix(m.nodes[i], i, p, out);
    int32_t j = ParentOf(m, i);
    for (int32_t steps = 1; j >= 0 && steps < m.numNodes; ++steps, j = ParentOf(m, j)) {
      Mat4 local;
      LocalMatrix(m.nodes[j], j, p, local);
      Mat4Concat(out, out, local);
    }
    return;
  }
  int32_t depth = 0;
  for (int32_t j = i; j >= 0 && depth < m.numNodes; j = ParentOf(m, j)) chain[depth++] = j;
  LocalMatrix(m.nodes[chain[depth - 1]], chain[depth - 1], p, out);
  for (int32_t k = depth - 2; k >= 0; --k) {
    Mat4 local;
    LocalMatrix(m.nodes[chain[k]], chain[k], p, local);
    Mat4Concat(out, local, out);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State and frame
// ---------------------------------------------------------------------------------------------

void FreeAnimationState(SceneAnimationState* s) {
  if (s == nullptr) return;
  SceneFree(s->cachedFrame);
  SceneFree(s->cachedWorld);
  SceneFree(s->frameZeroWorld);
  SceneFree(s->chain);
  SceneFree(s->keyAngles);
  SceneFree(s->keyAngleChannel);
  SceneFree(s);
}

namespace {

// Whether the node has an animated rotation channel, whose keys are blended.
bool BlendsRotations(const SceneNode& node) {
  return node.rotations != nullptr && (node.animationFlags & SceneNode::HasRotationAnimation) != 0;
}

// Room for the key-pair angles of the animated rotation channels: keyAngleChannel numbers the
// channels, and keyAngles gets max(numFrames, 1) rows of one NaN (not yet known) per channel.
// Without such channels both stay null. False when out of memory.
bool PrepareKeyAngles(const SceneModel& m, SceneAnimationState& s, size_t n) {
  int32_t channels = 0;
  for (size_t i = 0; i < n; ++i) channels += BlendsRotations(m.nodes[i]) ? 1 : 0;
  if (channels == 0) return true;
  const size_t frames = m.numFrames > 0 ? static_cast<size_t>(m.numFrames) : 1;
  if (frames > SIZE_MAX / sizeof(float) / static_cast<size_t>(channels)) return false;
  const size_t cells = frames * static_cast<size_t>(channels);
  s.keyAngleChannel = static_cast<int32_t*>(SceneAlloc(n * sizeof(int32_t), false));
  s.keyAngles = static_cast<float*>(SceneAlloc(cells * sizeof(float), false));
  if (s.keyAngleChannel == nullptr || s.keyAngles == nullptr) return false;
  s.keyAngleChannels = channels;
  int32_t channel = 0;
  for (size_t i = 0; i < n; ++i) {
    s.keyAngleChannel[i] = BlendsRotations(m.nodes[i]) ? channel++ : -1;
  }
  for (size_t c = 0; c < cells; ++c) s.keyAngles[c] = NAN;
  return true;
}

}  // namespace

int32_t SceneModel::BuildAnimationState() {
  FreeAnimationState(animation);
  animation = nullptr;
  SceneAnimationState* s =
      static_cast<SceneAnimationState*>(SceneAlloc(sizeof(SceneAnimationState), true));
  if (s == nullptr) return 1;
  const size_t n = nodes != nullptr && numNodes > 0 ? static_cast<size_t>(numNodes) : 0;
  s->cachedFrame = static_cast<float*>(SceneAlloc(n * sizeof(float), true));
  s->cachedWorld = static_cast<Mat4*>(SceneAlloc(n * sizeof(Mat4), false));
  s->frameZeroWorld = static_cast<Mat4*>(SceneAlloc(n * sizeof(Mat4), false));
  s->chain = static_cast<int32_t*>(SceneAlloc(n * sizeof(int32_t), false));
  const bool allocated = n == 0 || (s->cachedFrame != nullptr && s->cachedWorld != nullptr &&
                                    s->frameZeroWorld != nullptr && s->chain != nullptr);
  if (!allocated || !PrepareKeyAngles(*this, *s, n)) {
    FreeAnimationState(s);
    return 1;
  }
  animation = s;
  SetAnimationFrame(0.0f);
  // Frame-0 world matrices, each from its parent's once that is known (cachedFrame marks the
  // nodes done with 0, the others with -1 meanwhile): the same products as WorldMatrixUncached.
  const FramePos p = CurrentFrame(*this);
  for (size_t i = 0; i < n; ++i) s->cachedFrame[i] = -1.0f;
  for (size_t i = 0; i < n; ++i) {
    int32_t depth = 0;
    int32_t j = static_cast<int32_t>(i);
    while (j >= 0 && depth < numNodes && s->cachedFrame[j] != 0.0f) {
      s->chain[depth++] = j;
      j = ParentOf(*this, j);
    }
    const bool fromParent = j >= 0 && s->cachedFrame[j] == 0.0f;
    for (int32_t k = depth - 1; k >= 0; --k) {
      const int32_t node = s->chain[k];
      Mat4 local;
      LocalMatrix(nodes[node], node, p, local);
      if (k == depth - 1 && !fromParent) {
        s->frameZeroWorld[node] = local;
      } else {
        const Mat4& parentWorld = s->frameZeroWorld[k == depth - 1 ? j : s->chain[k + 1]];
        Mat4Concat(s->frameZeroWorld[node], local, parentWorld);
      }
      s->cachedFrame[node] = 0.0f;
    }
  }
  for (size_t i = 0; i < n; ++i) s->cachedWorld[i] = s->frameZeroWorld[i];
  return 0;
}

void SceneModel::SetAnimationFrame(float frame) {
  SceneAnimationState* s = animation;
  if (s == nullptr) return;
  if (std::isnan(frame)) frame = 0.0f;
  if (numFrames > 0) {
    // Frames outside the animation name keys that do not exist: hold the first or last.
    const float last = static_cast<float>(numFrames - 1);
    if (frame < 0.0f) frame = 0.0f;
    if (frame > last) frame = last;
    s->frameIndex = static_cast<int32_t>(frame);
    s->frameFraction = frame - static_cast<float>(s->frameIndex);
  } else {
    s->frameIndex = 0;
    s->frameFraction = 0.0f;
  }
  s->frame = frame;
}

// ---------------------------------------------------------------------------------------------
// Channel matrices
// ---------------------------------------------------------------------------------------------

void SceneModel::NodeScaleMatrix(const SceneNode& node, Mat4& out) const {
  if (NodeIndex(node) < 0) return Mat4Identity(out);
  ScaleMatrix(node, CurrentFrame(*this), out);
}

void SceneModel::NodeRotationMatrix(const SceneNode& node, Mat4& out) const {
  const int32_t i = NodeIndex(node);
  if (i < 0) return Mat4Identity(out);
  RotationMatrix(node, i, CurrentFrame(*this), out);
}

void SceneModel::NodeTranslationMatrix(const SceneNode& node, Mat4& out) const {
  if (NodeIndex(node) < 0) return Mat4Identity(out);
  TranslationMatrix(node, CurrentFrame(*this), out);
}

void SceneModel::NodeKeyMatrix(const SceneNode& node, Mat4& out) const {
  if (NodeIndex(node) < 0) return Mat4Identity(out);
  KeyMatrix(node, CurrentFrame(*this), out);
}

void SceneModel::NodeLocalMatrix(const SceneNode& node, Mat4& out) const {
  const int32_t i = NodeIndex(node);
  if (i < 0) return Mat4Identity(out);
  LocalMatrix(node, i, CurrentFrame(*this), out);
}

// ---------------------------------------------------------------------------------------------
// World matrices
// ---------------------------------------------------------------------------------------------

void SceneModel::WorldMatrixUncached(const SceneNode& node, Mat4& out) const {
  const int32_t i = NodeIndex(node);
  if (i < 0) return Mat4Identity(out);
  UncachedWorld(*this, i, CurrentFrame(*this), out);
}

void SceneModel::WorldMatrix(const SceneNode& node, Mat4& out) { WorldMatrix(NodeIndex(node), out); }

void SceneModel::WorldMatrix(int32_t i, Mat4& out) {
  if (!ValidNode(*this, i)) return Mat4Identity(out);
  SceneAnimationState* s = animation;
  if (s == nullptr) return UncachedWorld(*this, i, CurrentFrame(*this), out);
  const float frame = s->frame;
  if (frame == 0.0f) {
    out = s->frameZeroWorld[i];
    return;
  }
  if (s->cachedFrame[i] == frame) {
    out = s->cachedWorld[i];
    return;
  }
  // Walk up to the first ancestor already known for this frame, then compute downwards,
  // caching every node on the way.
  int32_t depth = 0;
  int32_t j = i;
  while (j >= 0 && depth < numNodes && s->cachedFrame[j] != frame) {
    s->chain[depth++] = j;
    j = ParentOf(*this, j);
  }
  const bool fromAncestor = j >= 0 && s->cachedFrame[j] == frame;
  const FramePos p = CurrentFrame(*this);
  const Mat4* parentWorld = fromAncestor ? &s->cachedWorld[j] : nullptr;
  for (int32_t k = depth - 1; k >= 0; --k) {
    const int32_t n = s->chain[k];
    Mat4& world = s->cachedWorld[n];
    if (parentWorld == nullptr) {
      LocalMatrix(nodes[n], n, p, world);
    } else {
      Mat4 local;
      LocalMatrix(nodes[n], n, p, local);
      Mat4Concat(world, local, *parentWorld);
    }
    s->cachedFrame[n] = frame;
    parentWorld = &world;
  }
  out = s->cachedWorld[i];
}

void SceneModel::BoneMatrix(const SceneNode& meshNode, const SceneNode& boneNode, Mat4& out) {
  BoneMatrix(NodeIndex(meshNode), NodeIndex(boneNode), out);
}

void SceneModel::BoneMatrix(int32_t meshNode, int32_t boneNode, Mat4& out) {
  if (!ValidNode(*this, meshNode) || !ValidNode(*this, boneNode)) return Mat4Identity(out);
  const float frame = animation != nullptr ? animation->frame : 0.0f;
  SetAnimationFrame(0.0f);
  Mat4 r, bindBone;
  WorldMatrix(meshNode, r);
  WorldMatrix(boneNode, bindBone);
  Mat4InverseAffine(bindBone, bindBone);  // a singular matrix stays as it is
  Mat4Concat(r, r, bindBone);
  SetAnimationFrame(frame);
  Mat4 bone;
  WorldMatrix(boneNode, bone);
  Mat4Concat(out, r, bone);
}

// ---------------------------------------------------------------------------------------------
// Cameras and lights
// ---------------------------------------------------------------------------------------------

namespace {

// The node placing camera view `index` and its lens record, or false.
bool CameraNode(const SceneModel& m, int32_t index, int32_t& node, const SceneCamera*& lens) {
  if (m.cameras == nullptr || index < 0 || index >= m.numCameras) return false;
  node = m.numMeshNodes + m.numLights + index;
  if (!ValidNode(m, node)) return false;
  const int32_t object = m.nodes[node].objectIndex;
  if (object < 0 || object >= m.numCameras) return false;
  lens = &m.cameras[object];
  return true;
}

float FieldOfView(const SceneModel& m, const SceneCamera& lens) {
  if (lens.fovAnimation == nullptr) return lens.fov;
  const FramePos p = CurrentFrame(m);
  const float f0 = lens.fovAnimation[p.index];
  const float f1 = lens.fovAnimation[p.next];
  return f0 + (f1 - f0) * p.fraction;
}

}  // namespace

float SceneModel::CameraView(int32_t cameraIndex, Vec3& position, Vec3& target, Vec3& up) {
  int32_t node;
  const SceneCamera* lens;
  if (!CameraNode(*this, cameraIndex, node, lens)) {
    position = target = up = Vec3(0, 0, 0);
    return 0.0f;
  }
  Mat4 w;
  WorldMatrix(node, w);
  position = Vec3(w[12], w[13], w[14]);
  target = position - Vec3(w[4], w[5], w[6]);
  up = -Vec3(w[8], w[9], w[10]);
  return FieldOfView(*this, *lens);
}

float SceneModel::CameraViewToTarget(int32_t cameraIndex, Vec3& position, Vec3& target) {
  int32_t node;
  const SceneCamera* lens;
  if (!CameraNode(*this, cameraIndex, node, lens)) {
    position = Vec3(0, 0, 0);
    return 0.0f;
  }
  Mat4 w;
  WorldMatrix(node, w);
  position = Vec3(w[12], w[13], w[14]);
  if (lens->targetIndex >= 0 && ValidNode(*this, lens->targetIndex)) {
    Mat4 t;
    WorldMatrix(lens->targetIndex, t);
    target = Vec3(t[12], t[13], t[14]);
  }
  return FieldOfView(*this, *lens);
}

void SceneModel::LightPose(int32_t lightIndex, Vec3& position, Vec3& direction) {
  const int32_t node = numMeshNodes + lightIndex;
  if (lightIndex < 0 || lightIndex >= numLights || !ValidNode(*this, node)) {
    position = direction = Vec3(0, 0, 0);
    return;
  }
  Mat4 w;
  WorldMatrix(node, w);
  position = Vec3(w[12], w[13], w[14]);
  direction = -Vec3(w[4], w[5], w[6]);
}
