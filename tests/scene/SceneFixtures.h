// Scene fixtures for the scene tests: a small scene with every kind of record built through
// the writer's helpers, and byte-level tools to take a written file apart and damage it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

namespace scene_test {

// A scene of 4 frames: a camera with an animated field of view, a spot light, two meshes (one
// with separate streams and strips, one interleaved and skinned with two bone batches), three
// materials, two textures and seven nodes (2 mesh nodes, 1 light, 1 camera, 3 plain nodes of
// which two are bones; one animated through index arrays, one through matrix keys).
inline void MakeSampleScene(SceneModel& m) {
  SceneCounts counts;
  counts.cameras = 1;
  counts.lights = 1;
  counts.meshes = 2;
  counts.nodes = 7;
  counts.meshNodes = 2;
  counts.textures = 2;
  counts.materials = 3;
  counts.frames = 4;
  SceneAllocateRecords(m, counts);
  m.sceneColour = Vec3(0.1f, 0.2f, 0.3f);
  m.ambientColour = Vec3(0.25f, 0.5f, 0.75f);

  SceneCamera& cam = m.cameras[0];
  cam.fov = 0.8f;
  cam.near = 0.5f;
  cam.far = 900.0f;
  const float fovs[4] = {0.8f, 0.9f, 1.0f, 1.1f};
  cam.fovAnimation = SceneNewFloats(fovs, 4);

  SceneLight& light = m.lights[0];
  light.colour = Vec3(1.0f, 0.9f, 0.8f);
  light.type = static_cast<int32_t>(SceneLightType::Spot);
  light.attenuationConstant = 1.0f;
  light.attenuationLinear = 0.01f;
  light.attenuationQuadratic = 0.001f;
  light.falloffAngle = 0.5f;
  light.falloffExponent = 2.0f;

  m.textures[0].fileName = SceneNewString("skin.png");
  m.textures[1].fileName = SceneNewString("bumps.png");
  const char* names[3] = {"bone", "glass", "plain"};
  for (int i = 0; i < 3; ++i) {
    SceneMaterial& mat = m.materials[i];
    mat.name = SceneNewString(names[i]);
    mat.diffuseColour = Vec3(0.5f, 0.25f, 0.125f * i);
    mat.specularColour = Vec3(1, 1, 1);
    mat.shininess = 20.0f + i;
    mat.materialFlags = 0x10u + i;
  }
  m.materials[0].diffuseTexture = 0;
  m.materials[0].bumpTexture = 1;
  m.materials[1].extraText1 = SceneNewString("extra text");
  m.materials[1].blendSrcFactor[0] = 0x302;
  m.materials[1].blendColour[3] = 0.5f;

  // Mesh 0: separate streams, a triangle strip of 2 triangles over 4 vertices.
  {
    SceneMesh& mesh = m.meshes[0];
    mesh.numVertices = 4;
    mesh.numFaces = 2;
    mesh.numStrips = 1;
    const int32_t strips[1] = {2};
    mesh.stripLengths = SceneNewInts(strips, 1);
    const uint16_t indices[4] = {0, 1, 2, 3};
    SceneSetStream(mesh.faces, VertexDataType::UnsignedShort, 1, indices, 4);
    const float xyz[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    SceneSetStream(mesh.positions, VertexDataType::Float, 3, xyz, 4);
    const uint32_t colours[4] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu, 0xFFFFFFFFu};
    SceneSetStream(mesh.colours, VertexDataType::RGBA, 1, colours, 4);
    mesh.numUVSets = 2;
    mesh.uvSets = SceneNewRecords<VertexStream>(2);
    const int16_t uv[8] = {0, 0, 100, 0, 0, 100, 100, 100};
    SceneSetStream(mesh.uvSets[0], VertexDataType::Short, 2, uv, 4);
    const uint8_t uv2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SceneSetStream(mesh.uvSets[1], VertexDataType::UnsignedByte, 2, uv2, 4);
    mesh.unpackMatrix[12] = 5.0f;
  }
  // Mesh 1: interleaved (position xyz float, normal Dec3N, bone indices UByte4, weights
  // UByte4: 24 bytes a vertex), 3 vertices, 2 triangles in 2 bone batches.
  {
    SceneMesh& mesh = m.meshes[1];
    mesh.numVertices = 3;
    mesh.numFaces = 2;
    const int32_t indices[6] = {0, 1, 2, 2, 1, 0};
    SceneSetStream(mesh.faces, VertexDataType::Int, 1, indices, 6);
    const int32_t stride = 24;
    mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(3 * stride));
    for (int v = 0; v < 3; ++v) {
      const float p[3] = {static_cast<float>(v), 2.0f, 3.0f};
      std::memcpy(mesh.interleaved + v * stride, p, 12);
      const uint32_t normal = 0x1FFu << 20;
      std::memcpy(mesh.interleaved + v * stride + 12, &normal, 4);
      const uint8_t bones[4] = {0, 1, 0, 0};
      std::memcpy(mesh.interleaved + v * stride + 16, bones, 4);
      const uint8_t weights[4] = {200, 55, 0, 0};
      std::memcpy(mesh.interleaved + v * stride + 20, weights, 4);
    }
    VertexStream* streams[4] = {&mesh.positions, &mesh.normals, &mesh.boneIndices,
                                &mesh.boneWeights};
    const VertexDataType types[4] = {VertexDataType::Float, VertexDataType::Dec3N,
                                     VertexDataType::UByte4, VertexDataType::UByte4};
    const int32_t counts4[4] = {3, 1, 1, 1};
    const uint32_t offsets[4] = {0, 12, 16, 20};
    for (int s = 0; s < 4; ++s) {
      streams[s]->type = types[s];
      streams[s]->count = counts4[s];
      streams[s]->stride = stride;
      SetStreamOffset(*streams[s], offsets[s]);
    }
    SceneBoneBatches& bb = mesh.boneBatches;
    bb.numBatches = 2;
    bb.maxBonesPerBatch = 2;
    const int32_t bones[4] = {5, 6, 6, 0};
    const int32_t boneCounts[2] = {2, 1};
    const int32_t faceOffsets[2] = {0, 1};
    bb.bones = SceneNewInts(bones, 4);
    bb.boneCounts = SceneNewInts(boneCounts, 2);
    bb.faceOffsets = SceneNewInts(faceOffsets, 2);
  }

  // Nodes: 0, 1 mesh nodes; 2 light; 3 camera; 4 root; 5, 6 bones.
  const char* nodeNames[7] = {"box", "skin", "spot", "camera", "root", "bone_a", "bone_b"};
  for (int i = 0; i < 7; ++i) m.nodes[i].name = SceneNewString(nodeNames[i]);
  m.nodes[0].objectIndex = 0;
  m.nodes[0].materialIndex = 2;
  m.nodes[0].parentIndex = 4;
  m.nodes[1].objectIndex = 1;
  m.nodes[1].materialIndex = 0;
  m.nodes[1].parentIndex = 4;
  m.nodes[2].objectIndex = 0;
  m.nodes[3].objectIndex = 0;
  m.nodes[5].parentIndex = 4;
  m.nodes[6].parentIndex = 5;

  const float fixedPosition[3] = {0, 0, -2};
  SceneSetKeys(m.nodes[0], SceneChannel::Position, fixedPosition, 1);
  const float lightPosition[3] = {0, 10, 0};
  SceneSetKeys(m.nodes[2], SceneChannel::Position, lightPosition, 1);
  const float cameraPositions[12] = {0, -10, 1, 0, -9, 1, 0, -8, 1, 0, -7, 1};
  SceneSetKeys(m.nodes[3], SceneChannel::Position, cameraPositions, 4);
  const float rootScale[7] = {2, 2, 2, 0, 0, 0, 0};
  SceneSetKeys(m.nodes[4], SceneChannel::Scale, rootScale, 1);
  // bone_a: rotation through an index array (frames 0, 1 share key 0; 2, 3 share key 1).
  const float rotations[8] = {0, 0, 0, 1, 0, 0, 0.70710677f, 0.70710677f};
  const int32_t rotationIndices[4] = {0, 0, 4, 4};
  SceneSetKeys(m.nodes[5], SceneChannel::Rotation, rotations, 2, rotationIndices, 4);
  const float bonePositions[12] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  SceneSetKeys(m.nodes[5], SceneChannel::Position, bonePositions, 4);
  // bone_b: matrix keys.
  float matrices[4 * 16] = {};
  for (int f = 0; f < 4; ++f) {
    for (int d = 0; d < 4; ++d) matrices[f * 16 + d * 5] = 1.0f;
    matrices[f * 16 + 13] = static_cast<float>(f);
  }
  SceneSetKeys(m.nodes[6], SceneChannel::Matrix, matrices, 4);
}

inline std::vector<uint8_t> WriteScene(const SceneModel& m,
                                       const SceneWriteOptions& options = SceneWriteOptions()) {
  std::vector<uint8_t> bytes;
  SceneWrite(m, bytes, options);
  return bytes;
}

inline std::vector<uint8_t> SampleBytes() {
  SceneModel m;
  MakeSampleScene(m);
  return WriteScene(m);
}

// --- raw blocks --------------------------------------------------------------------------------

inline void PutWord(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t w[4];
  std::memcpy(w, &v, 4);
  b.insert(b.end(), w, w + 4);
}
inline void PutHeader(std::vector<uint8_t>& b, uint32_t tag, uint32_t length) {
  PutWord(b, tag);
  PutWord(b, length);
}
inline void PutBlock(std::vector<uint8_t>& b, uint32_t tag, const void* data, uint32_t length) {
  PutHeader(b, tag, length);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + length);
}
inline void PutWordBlock(std::vector<uint8_t>& b, uint32_t tag, uint32_t value) {
  PutBlock(b, tag, &value, 4);
}
inline void PutFloats(std::vector<uint8_t>& b, uint32_t tag, std::initializer_list<float> values) {
  std::vector<float> v(values);
  PutBlock(b, tag, v.data(), static_cast<uint32_t>(v.size() * 4));
}
inline void PutOpen(std::vector<uint8_t>& b, uint32_t tag) { PutHeader(b, tag, 0); }
inline void PutEnd(std::vector<uint8_t>& b, uint32_t tag) { PutHeader(b, tag | 0x80000000u, 0); }
inline void PutVersion(std::vector<uint8_t>& b) { PutBlock(b, 1000, "AB.MOX.2.0", 11); }

// --- taking a written file apart ----------------------------------------------------------------

inline uint32_t WordAt(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
inline void SetWordAt(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  std::memcpy(b.data() + offset, &v, 4);
}

// Offset of the header of the n-th block (from 0) with the given tag, walking the file block by
// block (containers have length 0, so their children are met in turn). SIZE_MAX when absent.
inline size_t FindBlock(const std::vector<uint8_t>& b, uint32_t tag, int n = 0) {
  size_t at = 0;
  while (at + 8 <= b.size()) {
    const uint32_t t = WordAt(b, at);
    const uint32_t len = WordAt(b, at + 4);
    if (t == tag && n-- == 0) return at;
    at += 8 + len;
  }
  return SIZE_MAX;
}

// Sets the first payload word of a block.
inline void PatchWord(std::vector<uint8_t>& b, uint32_t tag, int n, uint32_t value) {
  SetWordAt(b, FindBlock(b, tag, n) + 8, value);
}

// Removes the last `bytes` of a block's payload, shortening its length.
inline void ShrinkBlock(std::vector<uint8_t>& b, uint32_t tag, int n, uint32_t bytes) {
  const size_t at = FindBlock(b, tag, n);
  const uint32_t len = WordAt(b, at + 4);
  SetWordAt(b, at + 4, len - bytes);
  b.erase(b.begin() + static_cast<long>(at + 8 + len - bytes),
          b.begin() + static_cast<long>(at + 8 + len));
}

// Inserts raw bytes before the header at `offset`.
inline void InsertAt(std::vector<uint8_t>& b, size_t offset, const std::vector<uint8_t>& bytes) {
  b.insert(b.begin() + static_cast<long>(offset), bytes.begin(), bytes.end());
}

}  // namespace scene_test
