// Scene frame: camera pose, lights and the draw queue of one frame.
#include "keelscene/SceneFrame.h"

#include "keel/MemPool.h"
#include "keel/Renderer.h"

namespace KeelScene {

// Prepares one frame: finds the camera, poses the lights and queues the mesh nodes with their
// matrices. FramePoolNeed sizes the pool that QueueMeshNodes draws from, so the two must count
// alike: one matrix for a rigid node, one per bone of each batch for a skinned one. Two rigid
// nodes and a skinned one with batches of 9 and 4 bones need 15 matrices. The sum is 64-bit so
// that the caller can detect a need beyond the pool's 32-bit size.
uint64_t FramePoolNeed(const SceneModel& scene) {
  uint64_t matrices = 0;
  for (int32_t j = 0; j < scene.numMeshNodes && scene.nodes; ++j) {
    const int32_t m = scene.nodes[j].objectIndex;
    if (m < 0 || m >= scene.numMeshes) continue;
    const SceneMesh& mesh = scene.meshes[m];
    if (!IsSkinned(mesh)) {
      ++matrices;
      continue;
    }
    const SceneBoneBatches& bb = mesh.boneBatches;
    for (int32_t b = 0; b < bb.numBatches && bb.boneCounts; ++b)
      if (bb.boneCounts[b] > 0) matrices += uint64_t(bb.boneCounts[b]);
  }
  return matrices * kMatrixBytes;
}

bool SceneCameraPose(SceneModel& scene, int32_t camera, CameraPose& pose) {
  if (camera < 0 || camera >= scene.numCameras || !scene.nodes) return false;
  // Nodes are stored as meshes, then lights, then cameras: with 5 mesh nodes and 2 lights, camera
  // 1 is node 8.
  const int32_t nodeIndex = scene.numMeshNodes + scene.numLights + camera;
  if (nodeIndex >= scene.numNodes) return false;
  const int32_t record = scene.nodes[nodeIndex].objectIndex;
  if (record < 0 || record >= scene.numCameras) return false;
  const SceneCamera& c = scene.cameras[record];
  CameraPose p;
  // An index of -1 means no target node, and the view then supplies an up vector; a targeted
  // camera leaves up at its default and sets the flag instead.
  if (c.targetIndex == -1) {
    p.fov = scene.CameraView(camera, p.eye, p.target, p.up);
  } else {
    p.fov = scene.CameraViewToTarget(camera, p.eye, p.target);
    p.targeted = true;
  }
  p.nearZ = c.near;
  p.farZ = c.far;
  pose = p;
  return true;
}

void PlaceLights(SceneModel& scene, Keel::Renderer& renderer) {
  const int32_t lights = int32_t(renderer.LightCount()) < scene.numLights
                             ? int32_t(renderer.LightCount())
                             : scene.numLights;
  for (int32_t i = 0; i < lights; ++i) {
    Vec3 position, direction;
    scene.LightPose(i, position, direction);
    // The renderer gets a directional light's direction reversed: (0, -1, 0) is set as (0, 1, 0).
    // Other types keep theirs.
    if (scene.lights[i].type == int32_t(SceneLightType::Directional))
      direction = Vec3(-direction.x, -direction.y, -direction.z);
    Keel::Light* light = renderer.GetLight(i);
    light->SetPosition(position);
    light->SetDirection(direction);
  }
}

void QueueMeshNodes(SceneModel& scene, Keel::Renderer& renderer, Keel::MemPool& pool,
                    const NodeAdjust* adjust) {
  Keel::Light* light0 = renderer.LightCount() > 0 ? renderer.GetLight(0) : nullptr;
  for (int32_t j = 0; j < scene.numMeshNodes; ++j) {
    const SceneNode& node = scene.nodes[j];
    if (node.materialIndex < 0 || size_t(node.materialIndex) >= renderer.MaterialCount() ||
        node.objectIndex < 0 || size_t(node.objectIndex) >= renderer.GeometryCount())
      continue;  // nothing to draw it with
    const SceneMesh& mesh = scene.meshes[node.objectIndex];
    Keel::Material* material = renderer.GetMaterial(node.materialIndex);
    Keel::Geometry* geometry = renderer.GetGeometry(node.objectIndex);
    if (IsSkinned(mesh)) {
      const SceneBoneBatches& bb = mesh.boneBatches;
      // With 100 faces and batch offsets 0, 40 and 70, the last batch draws 30 faces from index
      // 210, the middle one 30 from 120, and the first 40 from 0.
      int32_t prev = mesh.numFaces;
      // From the last batch down: each batch draws the faces up to the next one's start.
      for (int32_t b = bb.numBatches - 1; b >= 0; --b) {
        const int32_t k = bb.boneCounts[b];
        Mat4* matrices = static_cast<Mat4*>(pool.Alloc(uint32_t(k) * kMatrixBytes));
        if (matrices) {
          // Bone lists have a fixed stride: with a maximum of 8, batch 1 starts at entry 8 even if
          // batch 0 uses 5.
          for (int32_t m = 0; m < k; ++m)
            scene.BoneMatrix(node, scene.nodes[bb.bones[b * bb.maxBonesPerBatch + m]], matrices[m]);
          renderer.AddBatch(material, geometry, 0.0f, matrices, light0, nullptr, nullptr,
                            bb.faceOffsets[b] * 3, (prev - bb.faceOffsets[b]) * 3, k);
        }
        // Moves on even when the pool was full, or the next batch would also draw the skipped
        // batch's faces.
        prev = bb.faceOffsets[b];
      }
      continue;
    }
    Mat4 w;
    scene.WorldMatrix(node, w);
    // Runs before the allocation, so a node it rejects takes no pool space. Skinned nodes never
    // get here and are not adjusted.
    if (adjust && !adjust->Adjust(node, w)) continue;
    Mat4* matrix = static_cast<Mat4*>(pool.Alloc(kMatrixBytes));
    if (!matrix) continue;
    *matrix = w;
    renderer.AddBatch(material, geometry, 0.0f, matrix, light0, nullptr, nullptr, 0, 0, 0);
  }
}

}  // namespace KeelScene
