// Node animation of a SceneModel: the frame, key interpolation per channel, local and world
// matrices with their per-node cache, bone matrices, camera and light queries.
//
// Per-frame paths allocate nothing. Parent chains are walked with the state's scratch array
// (no recursion), so a deep hierarchy cannot exhaust the stack; the walk is bounded by the
// node count, so even a hand-built model with a parent cycle cannot loop forever. The cached
// world matrix of a node is its local matrix then its parent's cached world matrix for the
// same frame, which is the same product, in the same order, as the uncached recursion.
#include <cmath>

#include "scene/SceneModel.h"

namespace {

// The frame position of the evaluation: key index, next key index and blend factor.
struct FramePos {
  int32_t index;
  int32_t next;
  float fraction;
};

FramePos CurrentFrame(const SceneModel& m) {
  FramePos p = {0, 0, 0.0f};
  if (m.animation == nullptr) return p;
  const int32_t last = m.numFrames > 0 ? m.numFrames - 1 : 0;
  p.index = m.animation->frameIndex;
  if (p.index < 0) p.index = 0;
  if (p.index > last) p.index = last;
  p.next = p.index < last ? p.index + 1 : p.index;
  p.fraction = m.animation->frameFraction;
  return p;
}

// The current and next key of a channel with key size k.
void ChannelKeys(const float* keys, const int32_t* indices, bool animated, int32_t k,
                 const FramePos& p, const float*& current, const float*& next) {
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

void RotationMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.rotations == nullptr) {
    Mat4Identity(out);
    return;
  }
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasRotationAnimation) != 0;
  ChannelKeys(n.rotations, n.rotationIndices, animated, 4, p, a, b);
  if (!animated) {
    QuatToMat4(out, Quaternion(a));
    return;
  }
  Quaternion q;
  QuatSlerp(q, Quaternion(a), Quaternion(b), p.fraction);
  QuatToMat4(out, q);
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

void KeyMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.matrices == nullptr) {
    Mat4Identity(out);
    return;
  }
  const float *a, *b;
  const bool animated = (n.animationFlags & SceneNode::HasMatrixAnimation) != 0;
  ChannelKeys(n.matrices, n.matrixIndices, animated, 16, p, a, b);
  out = Mat4(a);  // no blending toward the next key
}

// Scale then rotation then translation. Composed directly: scaling by a diagonal matrix
// scales the rotation's columns and the translation fills the fourth column, which are the
// products that the two Mat4Concat steps would form (their other terms are exact zeros).
void LocalMatrix(const SceneNode& n, const FramePos& p, Mat4& out) {
  if (n.matrices != nullptr) {
    KeyMatrix(n, p, out);
    return;
  }
  RotationMatrix(n, p, out);
  if (n.scales != nullptr) {
    const float *a, *b;
    const bool animated = (n.animationFlags & SceneNode::HasScaleAnimation) != 0;
    ChannelKeys(n.scales, n.scaleIndices, animated, 7, p, a, b);
    Vec3 s(a);
    if (animated) Vec3Lerp(s, Vec3(a), Vec3(b), p.fraction);
    for (int r = 0; r < 3; ++r) {
      out[r] *= s.x;
      out[4 + r] *= s.y;
      out[8 + r] *= s.z;
    }
  }
  if (n.positions != nullptr) {
    const float *a, *b;
    const bool animated = (n.animationFlags & SceneNode::HasPositionAnimation) != 0;
    ChannelKeys(n.positions, n.positionIndices, animated, 3, p, a, b);
    Vec3 t(a);
    if (animated) Vec3Lerp(t, Vec3(a), Vec3(b), p.fraction);
    out[12] = t.x;
    out[13] = t.y;
    out[14] = t.z;
  }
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
    LocalMatrix(m.nodes[i], p, out);
    int32_t j = ParentOf(m, i);
    for (int32_t steps = 1; j >= 0 && steps < m.numNodes; ++steps, j = ParentOf(m, j)) {
      Mat4 local;
      LocalMatrix(m.nodes[j], p, local);
      Mat4Concat(out, out, local);
    }
    return;
  }
  int32_t depth = 0;
  for (int32_t j = i; j >= 0 && depth < m.numNodes; j = ParentOf(m, j)) chain[depth++] = j;
  LocalMatrix(m.nodes[chain[depth - 1]], p, out);
  for (int32_t k = depth - 2; k >= 0; --k) {
    Mat4 local;
    LocalMatrix(m.nodes[chain[k]], p, local);
    Mat4Concat(out, local, out);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State and frame
// ---------------------------------------------------------------------------------------------

int32_t SceneModel::BuildAnimationState() {
  if (animation != nullptr) {
    SceneFree(animation->cachedFrame);
    SceneFree(animation->cachedWorld);
    SceneFree(animation->frameZeroWorld);
    SceneFree(animation->chain);
    SceneFree(animation);
    animation = nullptr;
  }
  SceneAnimationState* s =
      static_cast<SceneAnimationState*>(SceneAlloc(sizeof(SceneAnimationState), true));
  if (s == nullptr) return 1;
  const size_t n = nodes != nullptr && numNodes > 0 ? static_cast<size_t>(numNodes) : 0;
  s->cachedFrame = static_cast<float*>(SceneAlloc(n * sizeof(float), true));
  s->cachedWorld = static_cast<Mat4*>(SceneAlloc(n * sizeof(Mat4), false));
  s->frameZeroWorld = static_cast<Mat4*>(SceneAlloc(n * sizeof(Mat4), false));
  s->chain = static_cast<int32_t*>(SceneAlloc(n * sizeof(int32_t), false));
  if (n != 0 && (s->cachedFrame == nullptr || s->cachedWorld == nullptr ||
                 s->frameZeroWorld == nullptr || s->chain == nullptr)) {
    SceneFree(s->cachedFrame);
    SceneFree(s->cachedWorld);
    SceneFree(s->frameZeroWorld);
    SceneFree(s->chain);
    SceneFree(s);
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
      LocalMatrix(nodes[node], p, local);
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
  if (NodeIndex(node) < 0) return Mat4Identity(out);
  RotationMatrix(node, CurrentFrame(*this), out);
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
  if (NodeIndex(node) < 0) return Mat4Identity(out);
  LocalMatrix(node, CurrentFrame(*this), out);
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
      LocalMatrix(nodes[n], p, world);
    } else {
      Mat4 local;
      LocalMatrix(nodes[n], p, local);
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
