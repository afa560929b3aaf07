// Scene bounds: mesh boxes from their positions, carried through world and bone matrices at
// sampled frames.
#include "viewer/SceneBounds.h"

#include <vector>

#include "keelscene/SceneFrame.h"
#include "scene/VertexData.h"

namespace Viewer {

namespace {

// Takes all eight corners through the matrix, since after a rotation any of them can become an
// extreme. An empty box adds nothing to the result.
void AddBox(Bounds& out, const Bounds& box, const Mat4& m) {
  if (box.empty) return;
  // The three low bits choose max or min for x, y and z: corner 5 (binary 101) takes max x, min y,
  // max z.
  for (int corner = 0; corner < 8; ++corner) {
    const Vec4 p(corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                 corner & 4 ? box.max.z : box.min.z, 1.0f);
    const Vec4 q = m * p;
    out.Add(Vec3(q.x, q.y, q.z));
  }
}

}  // namespace

Bounds MeshBounds(const SceneMesh& mesh) {
  Bounds b;
  const VertexStream& s = mesh.positions;
  if (s.count <= 0 || s.type == VertexDataType::None || mesh.numVertices <= 0) return b;
  // Interleaved: an offset into the vertex block; separate: the array itself.
  const uint8_t* base = mesh.interleaved ? mesh.interleaved + StreamOffset(s)
                                         : static_cast<const uint8_t*>(s.data);
  if (!base) return b;
  for (int32_t v = 0; v < mesh.numVertices; ++v) {
    const Vec4 p = DecodeVertexValue(s.type, base + size_t(v) * size_t(s.stride), s.count);
    // Positions with fewer than three components are placed in the plane z = 0.
    b.Add(Vec3(p.x, p.y, s.count >= 3 ? p.z : 0.0f));
  }
  return b;
}

Bounds AnimatedSceneBounds(SceneModel& scene) {
  Bounds out;
  if (!scene.nodes || scene.numMeshNodes <= 0) return out;
  std::vector<Bounds> meshes(size_t(scene.numMeshes > 0 ? scene.numMeshes : 0));
  for (size_t m = 0; m < meshes.size(); ++m) meshes[m] = MeshBounds(scene.meshes[m]);

  const int32_t frames = scene.numFrames > 1 ? scene.numFrames : 1;
  const int32_t samples = frames < kBoundsSamples ? frames : kBoundsSamples;
  for (int32_t i = 0; i < samples; ++i) {
    // Spaces the samples evenly with both ends included: 101 frames in 5 samples give 0, 25, 50,
    // 75, 100. A single sample takes frame 0, which avoids dividing by zero.
    const float frame = samples > 1 ? float(frames - 1) * float(i) / float(samples - 1) : 0.0f;
    scene.SetAnimationFrame(frame);
    for (int32_t j = 0; j < scene.numMeshNodes; ++j) {
      const SceneNode& node = scene.nodes[j];
      if (node.objectIndex < 0 || node.objectIndex >= scene.numMeshes) continue;
      const SceneMesh& mesh = scene.meshes[node.objectIndex];
      const Bounds& box = meshes[size_t(node.objectIndex)];
      Mat4 m;
      if (!KeelScene::IsSkinned(mesh)) {
        scene.WorldMatrix(node, m);
        AddBox(out, box, m);
        continue;
      }
      const SceneBoneBatches& bb = mesh.boneBatches;
      // The whole mesh box goes through every listed bone's matrix, so a vertex blended from those
      // bones with non-negative weights summing to 1 stays inside the result.
      for (int32_t b = 0; b < bb.numBatches; ++b) {
        for (int32_t k = 0; k < bb.boneCounts[b]; ++k) {
          // Each batch owns a fixed run of maxBonesPerBatch slots: with 20 slots, bone 3 of batch
          // 2 is entry 43.
          scene.BoneMatrix(node, scene.nodes[bb.bones[b * bb.maxBonesPerBatch + k]], m);
          AddBox(out, box, m);
        }
      }
    }
  }
  // Sampling moved the scene's animation, so it is left at frame 0, not at the frame it had on
  // entry.
  scene.SetAnimationFrame(0.0f);
  return out;
}

}  // namespace Viewer
