// Record helpers and the lifetime of a SceneModel (construction, Release).
#include "scene/SceneModel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AnimationState.h"

// Supports scene records with size arithmetic for vertex, index and animation data, default
// values, raw block allocation and the lifetime of the model that owns them. Two allocators are in
// use: record arrays such as meshes and nodes are released with delete[], while the strings and
// buffers inside them go through SceneFree. A model starts empty, and Release frees what it owns
// and returns it to that same empty state, which the destructor also relies on.
int32_t VertexDataTypeSize(VertexDataType type) {
  switch (type) {
    case VertexDataType::Float:
    case VertexDataType::Int:
    case VertexDataType::RGBA:
    case VertexDataType::ARGB:
    case VertexDataType::ARGBPacked:
    case VertexDataType::UByte4:
    case VertexDataType::Dec3N:
    case VertexDataType::Fixed16_16:
      return 4;
    case VertexDataType::UnsignedShort:
    case VertexDataType::Short:
    case VertexDataType::ShortNorm:
      return 2;
    case VertexDataType::UnsignedByte:
    case VertexDataType::Byte:
    case VertexDataType::ByteNorm:
      return 1;
    default:
      return 0;
  }
}

// Types not listed count as one component up to value 14 and none beyond. The unsigned cast turns
// a negative value into a huge one, so it also gives 0.
int32_t VertexDataTypeComponents(VertexDataType type) {
  switch (type) {
    case VertexDataType::RGBA:
    case VertexDataType::ARGB:
    case VertexDataType::ARGBPacked:
    case VertexDataType::UByte4:
      return 4;
    case VertexDataType::Dec3N:
      return 3;
    case VertexDataType::None:
      return 0;
    default:
      return static_cast<uint32_t>(type) <= 14 ? 1 : 0;
  }
}

// The type size already covers a whole packed value, so Float with count 3 gives 12 bytes and RGBA
// with count 1 gives 4.
int32_t StreamVertexBytes(const VertexStream& stream) {
  return VertexDataTypeSize(stream.type) * stream.count;
}

// A strip of n triangles needs n + 2 indices, so strips of 3 and 5 triangles give 5 + 7 = 12.
// stripLengths must hold numStrips entries.
int32_t MeshIndexCount(const SceneMesh& mesh) {
  if (mesh.numStrips != 0) {
    int32_t total = 0;
    for (int32_t i = 0; i < mesh.numStrips; ++i) total += mesh.stripLengths[i] + 2;
    return total;
  }
  return mesh.numFaces * 3;
}

// Indices are float offsets, not key numbers, so k is added once to the largest: offsets 0, 3, 6
// with k = 3 need 9 floats. Without indices, 10 frames need 30. A negative index reads as a huge
// unsigned value and saturates the result.
int32_t ChannelKeyFloats(const int32_t* indices, int32_t numFrames, int32_t k) {
  int64_t floats;
  if (indices == nullptr) {
    floats = static_cast<int64_t>(numFrames) * k;
  } else {
    uint32_t largest = 0;
    for (int32_t f = 0; f < numFrames; ++f) {
      const uint32_t v = static_cast<uint32_t>(indices[f]);
      if (v > largest) largest = v;
    }
    floats = static_cast<int64_t>(largest) + k;
  }
  // Values no array could hold saturate rather than wrap.
  return floats > INT32_MAX ? INT32_MAX : static_cast<int32_t>(floats);
}

// Overwrites the record without freeing its strings, so it must not own any yet. Texture slots get
// -1 because 0 is a valid index.
void SceneMaterialDefaults(SceneMaterial& m) {
  m = SceneMaterial();
  m.diffuseTexture = m.extraTexture1 = m.extraTexture2 = m.specularLevelTexture = -1;
  m.bumpTexture = m.extraTexture3 = m.glossinessTexture = m.extraTexture4 = -1;
  m.reflectionTexture = m.extraTexture5 = -1;
  m.blendSrcFactor[0] = m.blendSrcFactor[1] = 1;
  m.blendDstFactor[0] = m.blendDstFactor[1] = 0;
  m.blendEquation[0] = m.blendEquation[1] = 0x8006;
}

void SceneMeshDefaults(SceneMesh& mesh) {
  mesh = SceneMesh();
  Mat4Identity(mesh.unpackMatrix);
}

// A null result means either a zero size or a failed allocation, so callers must check the size to
// tell them apart.
void* SceneAlloc(size_t bytes, bool zero) {
  if (bytes == 0) return nullptr;
  return zero ? std::calloc(1, bytes) : std::malloc(bytes);
}

void SceneFree(void* block) { std::free(block); }

char* SceneNewString(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(SceneAlloc(n, false));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

namespace {

// Only forgets pointers; anything still owned must be freed beforehand.
void ClearModel(SceneModel& m) {
  m.sceneColour = Vec3(0, 0, 0);
  m.ambientColour = Vec3(0, 0, 0);
  m.numCameras = 0;
  m.cameras = nullptr;
  m.numLights = 0;
  m.lights = nullptr;
  m.numMeshes = 0;
  m.meshes = nullptr;
  m.numNodes = 0;
  m.numMeshNodes = 0;
  m.nodes = nullptr;
  m.numTextures = 0;
  m.textures = nullptr;
  m.numMaterials = 0;
  m.materials = nullptr;
  m.numFrames = 0;
  m.flags = 0;
  m.animation = nullptr;
}

void FreeStreamData(VertexStream& s) {
  SceneFree(s.data);
  s.data = nullptr;
}


}  // namespace

SceneModel::SceneModel() { ClearModel(*this); }

SceneModel::~SceneModel() { Release(); }

void SceneModel::Release() {
  // Read this before the animation state is freed below. When the data is shared, the arrays are
  // left alone and only this model's pointers to them are dropped.
  const bool ownsData = animation == nullptr || !animation->sharesData;
  if (ownsData) {
    for (int32_t i = 0; cameras != nullptr && i < numCameras; ++i) SceneFree(cameras[i].fovAnimation);
    delete[] cameras;
    delete[] lights;
    for (int32_t i = 0; materials != nullptr && i < numMaterials; ++i) {
      SceneFree(materials[i].name);
      SceneFree(materials[i].extraText1);
      SceneFree(materials[i].extraText2);
    }
    delete[] materials;
    for (int32_t i = 0; meshes != nullptr && i < numMeshes; ++i) {
      SceneMesh& mesh = meshes[i];
      FreeStreamData(mesh.faces);
      SceneFree(mesh.stripLengths);
      // With an interleaved block, the vertex streams have no blocks of their own, so their data
      // pointers must not be passed to free. Faces are separate in both cases.
      if (mesh.interleaved != nullptr) {
        SceneFree(mesh.interleaved);
      } else {
        FreeStreamData(mesh.positions);
        FreeStreamData(mesh.normals);
        FreeStreamData(mesh.tangents);
        FreeStreamData(mesh.binormals);
        for (int32_t u = 0; mesh.uvSets != nullptr && u < mesh.numUVSets; ++u) FreeStreamData(mesh.uvSets[u]);
        FreeStreamData(mesh.colours);
        FreeStreamData(mesh.boneIndices);
        FreeStreamData(mesh.boneWeights);
      }
      delete[] mesh.uvSets;
      SceneFree(mesh.boneBatches.bones);
      SceneFree(mesh.boneBatches.boneCounts);
      SceneFree(mesh.boneBatches.faceOffsets);
      mesh.boneBatches.numBatches = 0;
    }
    delete[] meshes;
    for (int32_t i = 0; nodes != nullptr && i < numNodes; ++i) {
      SceneNode& n = nodes[i];
      SceneFree(n.name);
      SceneFree(n.positionIndices);
      SceneFree(n.positions);
      SceneFree(n.rotationIndices);
      SceneFree(n.rotations);
      SceneFree(n.scaleIndices);
      SceneFree(n.scales);
      SceneFree(n.matrixIndices);
      SceneFree(n.matrices);
      n.animationFlags = 0;
    }
    delete[] nodes;
    for (int32_t i = 0; textures != nullptr && i < numTextures; ++i) SceneFree(textures[i].fileName);
    delete[] textures;
  }
  FreeAnimationState(animation);
  // Nulls the pointers and counts so that a later Release, including the destructor's, does not
  // free the arrays twice.
  ClearModel(*this);
}

// Identifies the node by address, not content, so a copy of a node gives -1. The node at nodes + 2
// gives 2.
int32_t SceneModel::NodeIndex(const SceneNode& node) const {
  if (nodes == nullptr || numNodes <= 0) return -1;
  const SceneNode* p = &node;
  if (p < nodes || p >= nodes + numNodes) return -1;
  return static_cast<int32_t>(p - nodes);
}
