// The MOX writer and the helpers that build a model from code.
#include "scene/SceneWriter.h"

#include <cstdio>
#include <cstring>

#include "SceneFormat.h"

namespace {

using namespace mox_format;

// Appends tagged blocks to a byte vector. A block is an 8-byte header (tag, payload length), its
// payload and an 8-byte end mark with the same tag plus kEndBit. Containers have length 0 in their
// header, so a container ends at its end mark and not after a byte count. Nothing is patched
// later: each Open needs its matching End, and bytes are final in call order.
class BlockWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer. Bytes it already holds stay in
  // front.
  explicit BlockWriter(std::vector<uint8_t>& out) : m_out(out) {}

  void Raw(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_out.insert(m_out.end(), p, p + n);
  }
  void Header(uint32_t tag, uint32_t length) {
    // The two words are copied from memory as they stand, so the file has the byte order of the
    // machine that writes it.
    const uint32_t words[2] = {tag, length};
    Raw(words, 8);
  }
  void End(uint32_t tag) { Header(tag | kEndBit, 0); }
  // A data block closed by its own end mark.
  void Block(uint32_t tag, const void* data, size_t bytes) {
    // The length counts the payload only. A 4-byte word therefore takes 8 + 4 + 8 = 20 bytes in
    // the output.
    Header(tag, static_cast<uint32_t>(bytes));
    Raw(data, bytes);
    End(tag);
  }
  template <typename T>
  void Word(uint32_t tag, const T& value) {
    // Block is told a fixed 4 bytes, so a field whose type grows or shrinks must fail here at
    // compile time and not be written cut or overread.
    static_assert(sizeof(T) == 4, "words are 4 bytes");
    Block(tag, &value, 4);
  }
  void Open(uint32_t tag) { Header(tag, 0); }
  void String(uint32_t tag, const char* text) {
    // The terminator is part of the payload: "ab" has length 3 and an empty string has length 1. A
    // null string leaves no block at all, so the two cases stay distinct in the file.
    if (text != nullptr) Block(tag, text, std::strlen(text) + 1);
  }
  void Array(uint32_t tag, const void* data, uint64_t bytes) {
    // A null or empty array is left out completely, with no zero-length block in its place.
    if (data != nullptr && bytes != 0) Block(tag, data, static_cast<size_t>(bytes));
  }

 private:
  std::vector<uint8_t>& m_out;
};

// Indexed by channel in the order position, rotation, scale, matrix. The same number is the
// channel's bit in animationFlags and its row in the tables of WriteNode and SceneSetKeys, so all
// of these must keep one order.
const int32_t kKeyFloats[4] = {3, 4, 7, 16};

// Floats of a channel's key array, as the animation reads it.
uint64_t KeyFloats(const SceneNode& n, int32_t channel, int32_t numFrames) {
  const int32_t* const indices[4] = {n.positionIndices, n.rotationIndices, n.scaleIndices,
                                     n.matrixIndices};
  const uint64_t k = static_cast<uint64_t>(kKeyFloats[channel]);
  // Without its animation bit a channel holds a single key, whatever the frame count: 3 floats for
  // a position, 16 for a matrix.
  if ((n.animationFlags & (1u << channel)) == 0) return k;
  const int32_t frames = numFrames > 0 ? numFrames : 1;
  // Animated without indices means one key per frame, so 10 frames of rotations are 10 * 4 = 40
  // floats.
  if (indices[channel] == nullptr) return static_cast<uint64_t>(frames) * k;
  // With indices, frames can share keys, so the size of the key array has to be worked out from
  // the indices themselves.
  return static_cast<uint32_t>(ChannelKeyFloats(indices[channel], frames, kKeyFloats[channel]));
}

// Finds the bytes per vertex of the shared buffer as the largest stride of any vertex stream.
// Unused streams with stride 0 don't affect it: strides 32, 0 and 32 give 32. The face stream is
// not looked at, as indices are written from their own array.
int32_t InterleavedStride(const SceneMesh& mesh) {
  const VertexStream* streams[7] = {&mesh.positions, &mesh.normals,     &mesh.tangents,
                                    &mesh.binormals, &mesh.colours,     &mesh.boneIndices,
                                    &mesh.boneWeights};
  int32_t stride = 0;
  for (const VertexStream* s : streams) stride = s->stride > stride ? s->stride : stride;
  for (int32_t u = 0; u < mesh.numUVSets; ++u) {
    stride = mesh.uvSets[u].stride > stride ? mesh.uvSets[u].stride : stride;
  }
  return stride;
}

// Writes one stream as a container of type, count, stride and data. The data block has two forms:
// the elements themselves, or a 4-byte offset when the mesh is interleaved.
void WriteStream(BlockWriter& w, uint32_t tag, const VertexStream& s, uint64_t elements,
                 bool interleaved, bool always) {
  const bool empty = s.type == VertexDataType::None && s.count == 0 && s.stride == 0 &&
                     s.data == nullptr;
  // UV sets pass always because they share one tag and are told apart only by their order.
  // Dropping an empty set would shift the ones after it.
  if (empty && !always) return;
  w.Open(tag);
  w.Word(kTagStreamType, s.type);
  w.Word(kTagStreamCount, s.count);
  w.Word(kTagStreamStride, s.stride);
  if (interleaved) {
    // The vertex bytes are already in the mesh's interleaved block, so the stream records only
    // where it starts.
    const uint32_t offset = static_cast<uint32_t>(StreamOffset(s));
    w.Word(kTagStreamData, offset);
  } else if (s.data != nullptr && VertexDataTypeSize(s.type) != 0) {
    // The stride covers the whole element, so 100 vertices of stride 12 make 1200 bytes. A type of
    // size 0 gets no data block even when a pointer is set.
    w.Array(kTagStreamData, s.data, elements * static_cast<uint64_t>(s.stride));
  }
  w.End(tag);
}

void WriteCamera(BlockWriter& w, const SceneCamera& c, int32_t numFrames) {
  w.Open(kTagCamera);
  w.Word(kTagCameraTarget, c.targetIndex);
  w.Word(kTagCameraFov, c.fov);
  w.Word(kTagCameraFar, c.far);
  w.Word(kTagCameraNear, c.near);
  // One 4-byte value per frame, and at least one, so a model with 0 frames still writes a single
  // value if the array exists.
  w.Array(kTagCameraFovAnimation, c.fovAnimation, 4ull * (numFrames > 0 ? numFrames : 1));
  w.End(kTagCamera);
}

void WriteLight(BlockWriter& w, const SceneLight& l) {
  w.Open(kTagLight);
  w.Word(kTagLightTarget, l.targetIndex);
  w.Block(kTagLightColour, l.colour.ptr(), 12);
  w.Word(kTagLightType, l.type);
  // Fields that don't apply to a light's type are left out. Directional lights have no
  // attenuation; any other type writes it.
  if (l.type != static_cast<int32_t>(SceneLightType::Directional)) {
    w.Word(kTagLightAttenuationConstant, l.attenuationConstant);
    w.Word(kTagLightAttenuationLinear, l.attenuationLinear);
    w.Word(kTagLightAttenuationQuadratic, l.attenuationQuadratic);
  }
  // Falloff belongs to spot lights alone, in addition to the attenuation above.
  if (l.type == static_cast<int32_t>(SceneLightType::Spot)) {
    w.Word(kTagLightFalloffAngle, l.falloffAngle);
    w.Word(kTagLightFalloffExponent, l.falloffExponent);
  }
  w.End(kTagLight);
}

// All numeric fields are written whatever their value, so defaults are stored explicitly. Only the
// name and the two extra texts can be absent, when they are null.
void WriteMaterial(BlockWriter& w, const SceneMaterial& m) {
  w.Open(kTagMaterial);
  w.Word(kTagMaterialFlags, m.materialFlags);
  w.String(kTagMaterialName, m.name);
  w.Word(kTagMaterialDiffuseTexture, m.diffuseTexture);
  w.Word(kTagMaterialExtraTexture1, m.extraTexture1);
  w.Word(kTagMaterialExtraTexture2, m.extraTexture2);
  w.Word(kTagMaterialSpecularLevelTexture, m.specularLevelTexture);
  w.Word(kTagMaterialBumpTexture, m.bumpTexture);
  w.Word(kTagMaterialExtraTexture3, m.extraTexture3);
  w.Word(kTagMaterialGlossinessTexture, m.glossinessTexture);
  w.Word(kTagMaterialExtraTexture4, m.extraTexture4);
  w.Word(kTagMaterialReflectionTexture, m.reflectionTexture);
  w.Word(kTagMaterialExtraTexture5, m.extraTexture5);
  w.Word(kTagMaterialScalar, m.materialScalar);
  w.Block(kTagMaterialAmbient, m.ambientColour.ptr(), 12);
  w.Block(kTagMaterialDiffuse, m.diffuseColour.ptr(), 12);
  w.Block(kTagMaterialSpecular, m.specularColour.ptr(), 12);
  w.Word(kTagMaterialShininess, m.shininess);
  w.String(kTagMaterialExtraText1, m.extraText1);
  w.String(kTagMaterialExtraText2, m.extraText2);
  w.Word(kTagMaterialBlendSrc0, m.blendSrcFactor[0]);
  w.Word(kTagMaterialBlendSrc1, m.blendSrcFactor[1]);
  w.Word(kTagMaterialBlendDst0, m.blendDstFactor[0]);
  w.Word(kTagMaterialBlendDst1, m.blendDstFactor[1]);
  w.Word(kTagMaterialBlendEquation0, m.blendEquation[0]);
  w.Word(kTagMaterialBlendEquation1, m.blendEquation[1]);
  w.Block(kTagMaterialBlendColour, m.blendColour, 16);
  w.Block(kTagMaterialBlendFactor, m.blendFactor, 16);
  w.End(kTagMaterial);
}

void WriteMesh(BlockWriter& w, const SceneMesh& m) {
  // One pointer decides the form of all vertex streams: either each carries its own data or each
  // is an offset into this buffer.
  const bool inter = m.interleaved != nullptr;
  // Negative counts become 0 before widening; as an unsigned 64-bit value, -1 would turn into an
  // enormous array size.
  const uint64_t vertices = m.numVertices > 0 ? static_cast<uint64_t>(m.numVertices) : 0;
  const SceneBoneBatches& bb = m.boneBatches;
  const uint64_t batches = bb.numBatches > 0 ? static_cast<uint64_t>(bb.numBatches) : 0;
  w.Open(kTagMesh);
  w.Word(kTagMeshNumVertices, m.numVertices);
  w.Word(kTagMeshNumFaces, m.numFaces);
  w.Word(kTagMeshNumUVSets, m.numUVSets);
  w.Array(kTagMeshStripLengths, m.stripLengths, 4ull * (m.numStrips > 0 ? m.numStrips : 0));
  w.Word(kTagMeshNumStrips, m.numStrips);
  if (inter) {
    // One block holds the complete vertices, 100 vertices of stride 32 being 3200 bytes. It comes
    // ahead of the streams whose offsets refer to it.
    w.Array(kTagMeshInterleaved, m.interleaved,
            vertices * static_cast<uint64_t>(InterleavedStride(m)));
  }
  w.Word(kTagMeshMaxBonesPerBatch, bb.maxBonesPerBatch);
  w.Word(kTagMeshNumBatches, bb.numBatches);
  // The bone table has a fixed row of maxBonesPerBatch entries per batch, used or not: 3 batches
  // of 8 make 24 entries, 96 bytes. The counts and face offsets below have one entry per batch.
  w.Array(kTagMeshBones, bb.bones,
          4ull * batches * static_cast<uint64_t>(bb.maxBonesPerBatch > 0 ? bb.maxBonesPerBatch : 0));
  w.Array(kTagMeshBoneCounts, bb.boneCounts, 4ull * batches);
  w.Array(kTagMeshFaceOffsets, bb.faceOffsets, 4ull * batches);
  w.Block(kTagMeshUnpackMatrix, m.unpackMatrix.ptr(), 64);
  // The face stream is sized by the number of indices and not by vertices. It is passed as not
  // interleaved even in an interleaved mesh, because indices don't live in the vertex buffer.
  const int32_t indexCount = MeshIndexCount(m);
  WriteStream(w, kTagMeshFaces, m.faces, indexCount > 0 ? static_cast<uint64_t>(indexCount) : 0,
              false, false);
  WriteStream(w, kTagMeshPositions, m.positions, vertices, inter, false);
  WriteStream(w, kTagMeshNormals, m.normals, vertices, inter, false);
  WriteStream(w, kTagMeshTangents, m.tangents, vertices, inter, false);
  WriteStream(w, kTagMeshBinormals, m.binormals, vertices, inter, false);
  for (int32_t u = 0; u < m.numUVSets; ++u) {
    WriteStream(w, kTagMeshUVSet, m.uvSets[u], vertices, inter, true);
  }
  WriteStream(w, kTagMeshColours, m.colours, vertices, inter, false);
  WriteStream(w, kTagMeshBoneIndices, m.boneIndices, vertices, inter, false);
  WriteStream(w, kTagMeshBoneWeights, m.boneWeights, vertices, inter, false);
  w.End(kTagMesh);
}

void WriteNode(BlockWriter& w, const SceneNode& n, int32_t numFrames) {
  // A model with no frames still counts as one, the same rule KeyFloats uses, so index and key
  // arrays agree in size.
  const uint64_t frames = numFrames > 0 ? static_cast<uint64_t>(numFrames) : 1;
  w.Open(kTagNode);
  w.Word(kTagNodeObject, n.objectIndex);
  w.String(kTagNodeName, n.name);
  w.Word(kTagNodeMaterial, n.materialIndex);
  w.Word(kTagNodeParent, n.parentIndex);
  w.Word(kTagNodeAnimationFlags, n.animationFlags);
  // Pairs each channel's tags with its arrays. The row number is passed to KeyFloats as the
  // channel, so rows can't be reordered on their own.
  const struct {
    uint32_t indexTag, keyTag;
    const int32_t* indices;
    const float* keys;
  } channels[4] = {{kTagNodePositionIndices, kTagNodePositions, n.positionIndices, n.positions},
                   {kTagNodeRotationIndices, kTagNodeRotations, n.rotationIndices, n.rotations},
                   {kTagNodeScaleIndices, kTagNodeScales, n.scaleIndices, n.scales},
                   {kTagNodeMatrixIndices, kTagNodeMatrices, n.matrixIndices, n.matrices}};
  for (int32_t ch = 0; ch < 4; ++ch) {
    // Indices are written whenever they exist, one per frame, without looking at the animation
    // bit.
    w.Array(channels[ch].indexTag, channels[ch].indices, 4 * frames);
    if (channels[ch].keys != nullptr) {
      // KeyFloats counts floats, hence the factor 4. A static position is 12 bytes; a matrix
      // channel animated over 10 frames without indices is 10 * 16 * 4 = 640.
      w.Array(channels[ch].keyTag, channels[ch].keys, 4 * KeyFloats(n, ch, numFrames));
    }
  }
  w.End(kTagNode);
}

// Reasons the model cannot be written: what a count needs and is not there.
bool CheckWritable(const SceneModel& m, std::string* reason) {
  // Doubles as the result: while it is empty, no problem has been found.
  char text[160] = {};
  const struct {
    const char* name;
    int32_t count;
    const void* records;
  } lists[6] = {{"cameras", m.numCameras, m.cameras}, {"lights", m.numLights, m.lights},
                {"meshes", m.numMeshes, m.meshes},    {"nodes", m.numNodes, m.nodes},
                {"textures", m.numTextures, m.textures},
                {"materials", m.numMaterials, m.materials}};
  for (const auto& list : lists) {
    // A count of 0 may go with a null array. Anything above 0 needs records, since the write loops
    // index them without further tests.
    if (list.count < 0 || (list.count > 0 && list.records == nullptr)) {
      std::snprintf(text, sizeof text, "%d %s without their records", list.count, list.name);
    }
  }
  // The test on text skips this loop when a list above failed, which keeps a null mesh array from
  // being indexed. It also ends the loop at the first bad mesh, so that one is reported.
  for (int32_t i = 0; text[0] == 0 && i < m.numMeshes; ++i) {
    const SceneMesh& mesh = m.meshes[i];
    // Array silently leaves out null pointers, so without these tests a count could be written
    // with no array behind it. UV sets are also dereferenced directly.
    if (mesh.numUVSets < 0 || (mesh.numUVSets > 0 && mesh.uvSets == nullptr)) {
      std::snprintf(text, sizeof text, "mesh %d: %d UV sets without their streams", i, mesh.numUVSets);
    } else if (mesh.numStrips > 0 && mesh.stripLengths == nullptr) {
      std::snprintf(text, sizeof text, "mesh %d: %d strips without their lengths", i, mesh.numStrips);
    } else if (mesh.boneBatches.numBatches > 0 &&
               (mesh.boneBatches.bones == nullptr || mesh.boneBatches.boneCounts == nullptr ||
                mesh.boneBatches.faceOffsets == nullptr)) {
      std::snprintf(text, sizeof text, "mesh %d: bone batches without their arrays", i);
    }
  }
  if (text[0] == 0) return true;
  if (reason != nullptr) *reason = text;
  return false;
}

}  // namespace

// Appends the model to out and returns 0, or returns 1 with a reason. The check runs before the
// first byte is appended, so a refused model leaves out unchanged.
int32_t SceneWrite(const SceneModel& m, std::vector<uint8_t>& out, const SceneWriteOptions& options,
                   std::string* reason) {
  if (!CheckWritable(m, reason)) return 1;
  BlockWriter w(out);
  // Ten characters plus the terminator, which sizeof includes in the block.
  static const char kVersion[11] = "AB.MOX.2.0";
  w.Block(kTagVersion, kVersion, sizeof kVersion);
  // Attachments are optional and sit between the version and the scene, outside the scene
  // container.
  if (options.attachment1 != nullptr && options.attachment1Size != 0) {
    w.Block(kTagAttachment1, options.attachment1, options.attachment1Size);
  }
  if (options.attachment2 != nullptr && options.attachment2Size != 0) {
    w.Block(kTagAttachment2, options.attachment2, options.attachment2Size);
  }
  w.Open(kTagScene);
  w.Block(kTagSceneColour, m.sceneColour.ptr(), 12);
  w.Block(kTagSceneAmbient, m.ambientColour.ptr(), 12);
  // The counts come ahead of all records. Negative values of the six list counts have been ruled
  // out by CheckWritable.
  w.Word(kTagSceneNumCameras, m.numCameras);
  w.Word(kTagSceneNumLights, m.numLights);
  w.Word(kTagSceneNumMeshes, m.numMeshes);
  w.Word(kTagSceneNumNodes, m.numNodes);
  w.Word(kTagSceneNumMeshNodes, m.numMeshNodes);
  w.Word(kTagSceneNumTextures, m.numTextures);
  w.Word(kTagSceneNumMaterials, m.numMaterials);
  w.Word(kTagSceneNumFrames, m.numFrames);
  w.Word(kTagSceneFlags, m.flags);
  // Cameras and nodes are given the frame count because it sizes their per-frame arrays.
  for (int32_t i = 0; i < m.numCameras; ++i) WriteCamera(w, m.cameras[i], m.numFrames);
  for (int32_t i = 0; i < m.numLights; ++i) WriteLight(w, m.lights[i]);
  for (int32_t i = 0; i < m.numMaterials; ++i) WriteMaterial(w, m.materials[i]);
  for (int32_t i = 0; i < m.numMeshes; ++i) WriteMesh(w, m.meshes[i]);
  for (int32_t i = 0; i < m.numNodes; ++i) WriteNode(w, m.nodes[i], m.numFrames);
  // A texture without a file name still gets its empty container, so the number of containers
  // matches the count written above.
  for (int32_t i = 0; i < m.numTextures; ++i) {
    w.Open(kTagTexture);
    w.String(kTagTextureFileName, m.textures[i].fileName);
    w.End(kTagTexture);
  }
  w.End(kTagScene);
  return 0;
}

int32_t SceneWriteFile(const SceneModel& model, const char* path, const SceneWriteOptions& options,
                       std::string* reason) {
  std::vector<uint8_t> bytes;
  // The whole model is built in memory before the file is opened, so a model that is refused
  // doesn't truncate an existing file at that path.
  if (SceneWrite(model, bytes, options, reason) != 0) return 1;
  // A null path takes the same route as a file that can't be created.
  std::FILE* f = path != nullptr ? std::fopen(path, "wb") : nullptr;
  if (f == nullptr) {
    if (reason != nullptr) *reason = std::string("cannot create ") + (path ? path : "(null)");
    return 1;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // can fail by itself when buffered bytes are flushed, and that counts as a failed write.
  if (std::fclose(f) != 0 || !ok) {
    if (reason != nullptr) *reason = std::string("cannot write ") + path;
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Building a model from code
// ---------------------------------------------------------------------------------------------

int32_t SceneAllocateRecords(SceneModel& m, const SceneCounts& c) {
  // The old contents go first, so they are gone even when the counts are then rejected.
  m.Release();
  if (c.cameras < 0 || c.lights < 0 || c.meshes < 0 || c.nodes < 0 || c.meshNodes < 0 ||
      c.textures < 0 || c.materials < 0 || c.frames < 0) {
    return 1;
  }
  m.cameras = SceneNewRecords<SceneCamera>(static_cast<size_t>(c.cameras));
  m.lights = SceneNewRecords<SceneLight>(static_cast<size_t>(c.lights));
  m.meshes = SceneNewRecords<SceneMesh>(static_cast<size_t>(c.meshes));
  m.nodes = SceneNewRecords<SceneNode>(static_cast<size_t>(c.nodes));
  m.textures = SceneNewRecords<SceneTexture>(static_cast<size_t>(c.textures));
  m.materials = SceneNewRecords<SceneMaterial>(static_cast<size_t>(c.materials));
  // A count is set only if its array exists, which keeps counts and arrays consistent for the
  // Release below.
  m.numCameras = m.cameras ? c.cameras : 0;
  m.numLights = m.lights ? c.lights : 0;
  m.numMeshes = m.meshes ? c.meshes : 0;
  m.numNodes = m.nodes ? c.nodes : 0;
  m.numTextures = m.textures ? c.textures : 0;
  m.numMaterials = m.materials ? c.materials : 0;
  // Detects a failed allocation: 5 meshes requested with a null array gives 0 against 5. A request
  // for 0 passes whether or not a pointer came back. On failure no partly allocated model is kept.
  if (m.numCameras != c.cameras || m.numLights != c.lights || m.numMeshes != c.meshes ||
      m.numNodes != c.nodes || m.numTextures != c.textures || m.numMaterials != c.materials) {
    m.Release();
    return 1;
  }
  m.numMeshNodes = c.meshNodes;
  m.numFrames = c.frames;
  // Index 0 would refer to a real record, so -1 stands for no reference until the caller sets one.
  // The node indices below follow the same rule.
  for (int32_t i = 0; i < m.numCameras; ++i) m.cameras[i].targetIndex = -1;
  for (int32_t i = 0; i < m.numLights; ++i) m.lights[i].targetIndex = -1;
  for (int32_t i = 0; i < m.numMeshes; ++i) SceneMeshDefaults(m.meshes[i]);
  for (int32_t i = 0; i < m.numMaterials; ++i) SceneMaterialDefaults(m.materials[i]);
  for (int32_t i = 0; i < m.numNodes; ++i) {
    m.nodes[i].objectIndex = -1;
    m.nodes[i].materialIndex = -1;
    m.nodes[i].parentIndex = -1;
  }
  return 0;
}

int32_t SceneChannelKeyFloats(SceneChannel channel) {
  // The mask keeps the index inside the four entries.
  return kKeyFloats[static_cast<int32_t>(channel) & 3];
}

float* SceneNewFloats(const float* values, size_t n) {
  // Without values nothing is copied in afterwards, so the flag is set for exactly that case. The
  // result is null when the allocation fails.
  float* p = static_cast<float*>(SceneAlloc(n * sizeof(float), values == nullptr));
  if (p != nullptr && values != nullptr) std::memcpy(p, values, n * sizeof(float));
  return p;
}

int32_t* SceneNewInts(const int32_t* values, size_t n) {
  int32_t* p = static_cast<int32_t*>(SceneAlloc(n * sizeof(int32_t), values == nullptr));
  if (p != nullptr && values != nullptr) std::memcpy(p, values, n * sizeof(int32_t));
  return p;
}

// Replaces one channel with copies of the given arrays, so the caller keeps its own. Returns 1
// only when an allocation fails.
int32_t SceneSetKeys(SceneNode& node, SceneChannel channel, const float* keys, int32_t numKeys,
                     const int32_t* indices, int32_t numFrames) {
  const int32_t ch = static_cast<int32_t>(channel) & 3;
  float** keyField[4] = {&node.positions, &node.rotations, &node.scales, &node.matrices};
  int32_t** indexField[4] = {&node.positionIndices, &node.rotationIndices, &node.scaleIndices,
                             &node.matrixIndices};
  // The old arrays are freed before the new ones are copied, so keys and indices must not point
  // into this channel's current arrays.
  SceneFree(*keyField[ch]);
  SceneFree(*indexField[ch]);
  *keyField[ch] = nullptr;
  *indexField[ch] = nullptr;
  node.animationFlags &= ~(1u << ch);
  // Passing no keys is the way to clear a channel and counts as success.
  if (keys == nullptr || numKeys <= 0) return 0;
  // Keys are counted whole, so 5 rotation keys are 5 * 4 = 20 floats.
  const size_t floats = static_cast<size_t>(numKeys) * static_cast<size_t>(kKeyFloats[ch]);
  *keyField[ch] = SceneNewFloats(keys, floats);
  if (*keyField[ch] == nullptr) return 1;
  if (indices != nullptr && numFrames > 0) {
    *indexField[ch] = SceneNewInts(indices, static_cast<size_t>(numFrames));
    // The keys are already in place here but the animation bit is still clear, so the channel
    // reads as a single static key.
    if (*indexField[ch] == nullptr) return 1;
    // With indices the channel counts as animated even if there is just one key, as the writer
    // must then size the keys through the indices.
    node.animationFlags |= 1u << ch;
  } else if (numKeys > 1) {
    // Several keys without indices mean one per frame. KeyFloats then derives the size from the
    // model's frame count, so there must be at least that many keys. A single key stays static.
    node.animationFlags |= 1u << ch;
  }
  return 0;
}

int32_t SceneSetStream(VertexStream& stream, VertexDataType type, int32_t count, const void* data,
                       int32_t numVertices) {
  // The old data is freed before the copy, so the new data must not point into it.
  SceneFree(stream.data);
  stream.data = nullptr;
  stream.type = type;
  stream.count = count;
  // Elements are tightly packed: a 4-byte type with count 3 gives stride 12, and 100 vertices then
  // copy 1200 bytes.
  stream.stride = VertexDataTypeSize(type) * count;
  const size_t bytes = static_cast<size_t>(numVertices > 0 ? numVertices : 0) *
                       static_cast<size_t>(stream.stride > 0 ? stream.stride : 0);
  // Type, count and stride stay set without data, so WriteStream still writes the stream's
  // description, just with no data block.
  if (data == nullptr || bytes == 0) return 0;
  stream.data = SceneAlloc(bytes, false);
  if (stream.data == nullptr) return 1;
  std::memcpy(stream.data, data, bytes);
  return 0;
}
