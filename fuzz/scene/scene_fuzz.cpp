// Fuzz harness for the MOX reader: loads arbitrary bytes and, when the load succeeds, evaluates
// every node, bone, camera and light at a few frames; then loads the same bytes again in
// attachments-only mode.
#include <cstddef>
#include <cstdint>

#include "scene/SceneModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  SceneModel m;
  if (m.LoadFromMemory(data, n) == 0) {
    const float frames[] = {0.0f, 0.5f, 1.0f, 2.75f, 1e9f, -3.0f};
    volatile float sink = 0.0f;
    for (float frame : frames) {
      m.SetAnimationFrame(frame);
      for (int32_t i = 0; i < m.numNodes; ++i) {
        Mat4 w, u;
        m.WorldMatrix(i, w);
        m.WorldMatrixUncached(m.nodes[i], u);
        sink = sink + w[12] + u[13];
      }
      for (int32_t i = 0; i < m.numMeshNodes; ++i) {
        const SceneMesh& mesh = m.meshes[m.nodes[i].objectIndex];
        sink = sink + static_cast<float>(MeshIndexCount(mesh));
        const SceneBoneBatches& bb = mesh.boneBatches;
        for (int32_t b = 0; b < bb.numBatches; ++b) {
          for (int32_t k = 0; k < bb.boneCounts[b]; ++k) {
            Mat4 bone;
            m.BoneMatrix(i, bb.bones[b * bb.maxBonesPerBatch + k], bone);
            sink = sink + bone[0];
          }
        }
      }
      for (int32_t i = 0; i < m.numCameras; ++i) {
        Vec3 p, t, up;
        sink = sink + m.CameraView(i, p, t, up) + m.CameraViewToTarget(i, p, t);
      }
      for (int32_t i = 0; i < m.numLights; ++i) {
        Vec3 p, d;
        m.LightPose(i, p, d);
        sink = sink + p.x + d.y;
      }
    }
  }
  m.Release();
  char first[8], second[3];
  m.LoadFromMemory(data, n, first, sizeof first, second, sizeof second);
  return 0;
}
