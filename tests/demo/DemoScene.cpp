/*
 * Builds the demo scene in memory and saves it as a scene file. The record counts are fixed first,
 * because the meshes, materials and nodes filled in afterwards are indexed within them. Nodes
 * refer to meshes, lights, cameras and materials by index, in the order mesh nodes, lights,
 * cameras and last the bone.
 */
#include "DemoScene.h"

#include <cstring>
#include <vector>

#include "scene/SceneWriter.h"

namespace DemoTest {
namespace {

// Interleaved quad facing +Z: position, normal and, when skinned, four bone indices (bytes)
// and four bone weights (floats).
void MakeQuad(SceneMesh& mesh, float x0, float x1, float y0, float y1, bool skinned) {
  // Position and normal take 6 floats, 24 bytes. Skinning adds 4 index bytes at offset 24 and 4
  // float weights at 28, which makes 44. The offsets set below must match this layout.
  const int32_t stride = skinned ? 44 : 24;
  mesh.numVertices = 4;
  mesh.numFaces = 2;
  mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(size_t(4 * stride)));
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int v = 0; v < 4; ++v) {
    uint8_t* at = mesh.interleaved + v * stride;
    const float pn[6] = {corners[v][0], corners[v][1], 0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(at, pn, sizeof pn);
    if (skinned) {
      const uint8_t indices[4] = {0, 0, 0, 0};
      // All the weight is on the first index, so each vertex follows a single bone rigidly.
      const float weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
      std::memcpy(at + 24, indices, sizeof indices);
      std::memcpy(at + 28, weights, sizeof weights);
    }
  }
  mesh.positions = {VertexDataType::Float, 3, stride, nullptr};
  mesh.normals = {VertexDataType::Float, 3, stride, nullptr};
  SetStreamOffset(mesh.normals, 12);
  if (skinned) {
    mesh.boneIndices = {VertexDataType::UnsignedByte, 4, stride, nullptr};
    SetStreamOffset(mesh.boneIndices, 24);
    mesh.boneWeights = {VertexDataType::Float, 4, stride, nullptr};
    SetStreamOffset(mesh.boneWeights, 28);
  }
  // Both triangles run counter-clockwise seen from +Z, the side the normals face, as long as x0 <
  // x1 and y0 < y1.
  const uint16_t faces[6] = {0, 1, 2, 0, 2, 3};
  SceneSetStream(mesh.faces, VertexDataType::UnsignedShort, 1, faces, 6);
}

void Place(SceneNode& node, const char* name, float x, float y, float z) {
  node.name = SceneNewString(name);
  const float p[3] = {x, y, z};
  SceneSetKeys(node, SceneChannel::Position, p, 1);
}

}  // namespace

bool WriteScene(const std::string& path, const SceneOptions& o) {
  SceneModel m;
  SceneCounts counts;
  counts.meshes = 2;
  counts.meshNodes = 3;
  counts.lights = o.lights;
  counts.cameras = o.cameras;
  // Three mesh nodes, the lights, the cameras and one bone: 3 + 1 + 8 + 1 = 13 by default, which
  // puts the bone at index 12.
  counts.nodes = 3 + o.lights + o.cameras + 1;
  counts.materials = 3;
  counts.frames = 2;
  if (SceneAllocateRecords(m, counts) != 0) return false;
  m.ambientColour = Vec3(0.2f, 0.2f, 0.2f);
  const int32_t bone = counts.nodes - 1;

  // Nodes 0 and 1 share this mesh; their x positions of -2.5 and 2.5 spread it to -4 .. -1 and 1
  // .. 4.
  MakeQuad(m.meshes[0], -1.5f, 1.5f, -2.0f, 2.0f, false);
  MakeQuad(m.meshes[1], -1.0f, 1.0f, 2.0f, 3.5f, true);
  SceneBoneBatches& bb = m.meshes[1].boneBatches;
  // The batch lists the bone by its node index, while the vertices' bone index 0 selects the first
  // entry of that list.
  const int32_t bones[1] = {bone}, boneCounts[1] = {1}, faceOffsets[1] = {0};
  bb.bones = SceneNewInts(bones, 1);
  bb.boneCounts = SceneNewInts(boneCounts, 1);
  bb.faceOffsets = SceneNewInts(faceOffsets, 1);
  bb.maxBonesPerBatch = 1;
  bb.numBatches = 1;

  const char* names[3] = {"red", "blue", "green"};
  // The option changes only the colour; the material is still named "blue".
  const Vec3 colours[3] = {Vec3(1, 0, 0), o.whiteSyphus ? Vec3(1, 1, 1) : Vec3(0, 0, 1), Vec3(0, 1, 0)};
  for (int i = 0; i < 3; ++i) {
    m.materials[i].name = SceneNewString(names[i]);
    m.materials[i].diffuseColour = colours[i];
    m.materials[i].ambientColour = colours[i];
  }

  Place(m.nodes[0], "backdrop", -2.5f, 0.0f, 0.0f);
  m.nodes[0].objectIndex = 0;
  m.nodes[0].materialIndex = 0;
  Place(m.nodes[1], "syphus", 2.5f, 0.0f, 0.0f);
  m.nodes[1].objectIndex = 0;
  m.nodes[1].materialIndex = 1;
  Place(m.nodes[2], "skin", 0.0f, 0.0f, 0.0f);
  m.nodes[2].objectIndex = 1;
  m.nodes[2].materialIndex = 2;

  for (int i = 0; i < o.lights; ++i) {
    SceneNode& n = m.nodes[3 + i];
    Place(n, "light", 0.0f, 0.0f, kCameraDistance);
    n.objectIndex = i;
    m.lights[i].type = int32_t(SceneLightType::Point);
    m.lights[i].colour = Vec3(1, 1, 1);
    m.lights[i].attenuationConstant = 1.0f;
  }
  // A camera looks along its node's -Y with -Z up: this key turns that into world -Z with +Y up.
  for (int i = 0; i < o.cameras; ++i) {
    // Each group of four is the image of a local axis, and the last group is the position.
    const float look[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, i == 1 ? kCamera1Shift : 0.0f, 0, kCameraDistance, 1};
    SceneNode& n = m.nodes[3 + o.lights + i];
    n.name = SceneNewString(("cam" + std::to_string(i)).c_str());
    SceneSetKeys(n, SceneChannel::Matrix, look, 1);
    n.objectIndex = i;
    m.cameras[i].targetIndex = -1;
    m.cameras[i].fov = kCameraFov;
    m.cameras[i].near = 1.0f;
    m.cameras[i].far = 100.0f;
  }
  // Two xyz keys, one for each of the two frames; they take the skinned quad from y 2 .. 3.5 to -1
  // .. 0.5.
  const float moves[6] = {0, 0, 0, 0, -3, 0};
  m.nodes[bone].name = SceneNewString("bone");
  SceneSetKeys(m.nodes[bone], SceneChannel::Position, moves, 2);
  return SceneWriteFile(m, path.c_str()) == 0;
}

}  // namespace DemoTest
