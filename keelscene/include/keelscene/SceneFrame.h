// SceneFrame: the per-frame half of showing a scene with the engine, after SceneConversion
// has built the engine objects with the scene's indices.
//
// Use, each frame (the scene's animation frame already set with SetAnimationFrame):
//   KeelScene::CameraPose pose;  KeelScene::SceneCameraPose(scene, c, pose);   // or your own
//   KeelScene::PlaceLights(scene, renderer);
//   KeelScene::QueueMeshNodes(scene, renderer, pool, &adjust);   // adjust may be null
//   world.SetProjection(...); world.SetView(...); world.SetEyePosition(pose.eye);
//   renderer.Draw();  pool.Reset();
// The frame pool must hold FramePoolNeed(scene) bytes; size it when the scene is loaded.
//
// Queuing: one batch per mesh node in node order, one per bone batch of a skinned mesh (from
// its last batch down, each drawing the faces up to the next batch's start), every batch lit
// by the renderer's light 0 (none when it has no light). A mesh node without a material, or
// whose mesh has no geometry, is not drawn. A NodeAdjust sees every non-skinned mesh node's
// world matrix before it is queued and may change it or leave the node out.
//
// Does not: allocate (matrices come from the frame pool; a node whose matrices do not fit is
// left out), pick cameras or build projections (the application's choice), or draw.
#pragma once

#include <cstdint>

#include "math/QORTMath.h"
#include "scene/SceneModel.h"

namespace Keel {
class MemPool;
class Renderer;
}

namespace KeelScene {

constexpr uint32_t kMatrixBytes = 64;

// Bytes of frame pool one frame of `scene` may need: 64 per mesh node and per bone of each
// bone batch of a skinned mesh node.
uint64_t FramePoolNeed(const SceneModel& scene);

// True for a mesh drawn with bone matrices.
inline bool IsSkinned(const SceneMesh& mesh) { return mesh.boneWeights.data != nullptr; }

// A scene camera at the scene's current frame.
struct CameraPose {
  Vec3 eye = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 target = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 up = Vec3(0.0f, 1.0f, 0.0f);   // (0, 1, 0) for a camera with a target node
  float fov = 0.0f;                   // radians, across the width of the picture
  float nearZ = 0.0f;
  float farZ = 0.0f;
  bool targeted = false;              // the camera looks at a target node
};

// Camera number `camera` (its node follows the mesh and light nodes). False, and `pose`
// untouched, for a number the scene does not have.
bool SceneCameraPose(SceneModel& scene, int32_t camera, CameraPose& pose);

// Moves engine light i to scene light i, for every light both have. A directional light gets
// the negated direction: the engine's points towards the light.
void PlaceLights(SceneModel& scene, Keel::Renderer& renderer);

class NodeAdjust {
 public:
  virtual ~NodeAdjust() = default;
  // `world` is the node's world matrix at the current frame; false leaves the node out.
  virtual bool Adjust(const SceneNode& node, Mat4& world) const = 0;
};

// Queues every mesh node (see above).
void QueueMeshNodes(SceneModel& scene, Keel::Renderer& renderer, Keel::MemPool& pool,
                    const NodeAdjust* adjust);

}  // namespace KeelScene
