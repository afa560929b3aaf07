// SceneBounds: the box that holds everything a scene draws over its whole animation, for
// framing it with the orbit camera and for the depth range.
//
// Use:  const Viewer::Bounds b = Viewer::AnimatedSceneBounds(scene);   // at load time
// Each mesh's box is taken from its stored positions; a plain mesh node adds its box's
// corners through the node's world matrix, a skinned one through each of its bones' matrices
// (a box around the skinned mesh, not a tight one). The animation is sampled at up to
// kBoundsSamples frames spread over it.
//
// Does not: look at lights or cameras, or keep the scene's current frame (it is left at 0).
#pragma once

#include "scene/SceneModel.h"
#include "viewer/OrbitCamera.h"

namespace Viewer {

constexpr int32_t kBoundsSamples = 256;

// The box of one mesh's stored positions (empty without positions).
Bounds MeshBounds(const SceneMesh& mesh);

Bounds AnimatedSceneBounds(SceneModel& scene);

}  // namespace Viewer
