// SceneModel: the in-memory form of one MOX scene, its reader and its animation.
//
// Purpose. A scene is a set of plain records (nodes, meshes with vertex streams and bone
// batches, cameras, lights, materials, textures) owned by one SceneModel. The reader fills them
// from a MOX file (a little-endian stream of tagged blocks), the animation queries evaluate the
// node transforms at a frame, and the demo and the engine read the fields directly.
//
// Use.
//     SceneModel scene;
//     if (scene.LoadFromFile("skellington.MOX", nullptr, 0, nullptr, 0) != 0) { ...refused... }
//     scene.SetAnimationFrame(12.5f);
//     Mat4 world; scene.WorldMatrix(scene.nodes[0], world);
//     scene.Release();                               // the destructor releases too
//
// Ownership. Every array and string hangs from the one model and is freed by Release():
//   - record arrays (cameras, lights, meshes, nodes, textures, materials, a mesh's uvSets) are
//     allocated with SceneNewRecords<T>() (new[] with value-initialisation) and freed with
//     delete[];
//   - everything else (strings, key and index arrays, fovAnimation, stripLengths, bone batch
//     arrays, vertex stream data, the interleaved block) is a byte block from SceneAlloc()
//     (malloc) and is freed with SceneFree() (free).
// Code that builds a scene by hand (see scene/SceneWriter.h) uses the same helpers.
//
// Interleaved storage. When a mesh's `interleaved` block is not null, the `data` field of each
// attribute stream holds the byte offset of the attribute inside one vertex instead of a
// pointer; use StreamOffset()/SetStreamOffset() to read and write it. The `faces` stream always
// holds its own data.
//
// What it does not do. The reader refuses malformed files (counts the file cannot hold, arrays
// shorter than their use, indices outside their lists, parent cycles) with one line on the
// debug output and an empty model; it does not repair them. Models built by hand are not
// validated: their arrays must be as long as the fields say. Queries are not thread-safe (the
// world matrix cache and the rotation key-pair angles are written by reads) and never
// allocate. After changing rotation keys, call BuildAnimationState again: the angles between
// them are kept from their first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "math/QORTMath.h"

class CSource;

// ---------------------------------------------------------------------------------------------
// Vertex data types
// ---------------------------------------------------------------------------------------------

// How one stored vertex value is encoded. Values outside 0..14 are unknown (size 0).
enum class VertexDataType : uint32_t {
  None = 0,           // no data
  Float = 1,          // 4 bytes, IEEE float
  Int = 2,            // 4 bytes, signed 32-bit
  UnsignedShort = 3,  // 2 bytes, unsigned 16-bit (16-bit face indices)
  RGBA = 4,           // 4 bytes, one word: R in bits 24-31 ... A in bits 0-7, each / 255
  ARGB = 5,           // 4 bytes, one word: A 24-31, R 16-23, G 8-15, B 0-7, each / 255
  ARGBPacked = 6,     // 4 bytes, as ARGB
  UByte4 = 7,         // 4 bytes, four unsigned bytes, least significant first
  Dec3N = 8,          // 4 bytes, three signed 10-bit fields, each / 511
  Fixed16_16 = 9,     // 4 bytes, signed 16.16 fixed point
  UnsignedByte = 10,  // 1 byte
  Short = 11,         // 2 bytes, signed
  ShortNorm = 12,     // 2 bytes, signed / 32767
  Byte = 13,          // 1 byte, signed
  ByteNorm = 14,      // 1 byte, signed / 127
};

// Bytes of one stored value (0 for None and unknown values).
int32_t VertexDataTypeSize(VertexDataType type);
// Float components one stored value decodes to: 4 for RGBA..UByte4, 3 for Dec3N, 1 for the
// other known types, 0 for None and unknown values.
int32_t VertexDataTypeComponents(VertexDataType type);

// ---------------------------------------------------------------------------------------------
// Records (field order is part of the interface)
// ---------------------------------------------------------------------------------------------

// One vertex attribute.
struct VertexStream {
  VertexDataType type;  // encoding of each stored value
  int32_t count;        // stored values per vertex; 0 = attribute absent
  int32_t stride;       // bytes from one vertex's value to the next
  void* data;           // separate mode: owned array; interleaved mode: byte offset in a vertex
};

// Byte offset of an attribute inside an interleaved vertex.
inline uintptr_t StreamOffset(const VertexStream& stream) {
  return reinterpret_cast<uintptr_t>(stream.data);
}
inline void SetStreamOffset(VertexStream& stream, uintptr_t offset) {
  stream.data = reinterpret_cast<void*>(offset);
}
// Bytes of one vertex's attribute: VertexDataTypeSize(type) x count.
int32_t StreamVertexBytes(const VertexStream& stream);

// Split of a skinned mesh into runs of triangles that each use a small list of bones.
struct SceneBoneBatches {
  int32_t* bones;            // maxBonesPerBatch x numBatches node indices
  int32_t* boneCounts;       // per batch, bones used in its list
  int32_t* faceOffsets;      // per batch, index of its first triangle
  int32_t maxBonesPerBatch;  // room per batch in `bones`
  int32_t numBatches;        // 0 for a mesh without skinning
};

struct SceneMesh {
  int32_t numVertices;
  int32_t numFaces;          // triangles
  int32_t numUVSets;
  VertexStream faces;        // vertex indices (UnsignedShort or Int); always its own data
  int32_t* stripLengths;     // per strip, its number of triangles
  int32_t numStrips;         // 0 for a plain triangle list
  VertexStream positions;
  VertexStream normals;
  VertexStream tangents;
  VertexStream binormals;
  VertexStream* uvSets;      // numUVSets streams
  VertexStream colours;
  VertexStream boneIndices;  // per vertex, positions in its batch's bone list
  VertexStream boneWeights;
  uint8_t* interleaved;      // all attributes, numVertices x stride bytes, or null
  SceneBoneBatches boneBatches;
  int32_t reservedWord;      // not stored in the file
  Mat4 unpackMatrix;         // maps packed positions back; identity unless the file has one
};

// Index count: sum of (stripLengths[i] + 2) over the strips, else numFaces x 3.
int32_t MeshIndexCount(const SceneMesh& mesh);

struct SceneNode {
  enum AnimationFlags : uint32_t {
    HasPositionAnimation = 1,
    HasRotationAnimation = 2,
    HasScaleAnimation = 4,
    HasMatrixAnimation = 8,
  };

  int32_t objectIndex;       // mesh, light or camera record of such a node
  char* name;                // zero-terminated
  int32_t materialIndex;     // mesh nodes: index into materials, -1 for none
  int32_t parentIndex;       // -1 for a root
  uint32_t animationFlags;   // AnimationFlags bits
  int32_t* positionIndices;  // per-frame key offsets, or null
  float* positions;          // keys of 3 floats
  int32_t* rotationIndices;
  float* rotations;          // keys of 4 floats: quaternion x, y, z, w
  int32_t* scaleIndices;
  float* scales;             // keys of 7 floats: sx, sy, sz and four unused floats
  int32_t* matrixIndices;
  float* matrices;           // keys of 16 floats in the Mat4 layout
};

// Floats in an animated channel's key array: with an index array, the largest of its
// numFrames entries (compared as unsigned, from 0) plus k; without one, numFrames x k.
int32_t ChannelKeyFloats(const int32_t* indices, int32_t numFrames, int32_t k);

struct SceneCamera {
  int32_t targetIndex;  // target node, -1 for a free camera
  float fov;            // radians, when fovAnimation is null
  float far;
  float near;
  float* fovAnimation;  // one field of view per frame, or null
};

enum class SceneLightType : int32_t { Point = 0, Directional = 1, Spot = 2 };

struct SceneLight {
  int32_t targetIndex;         // target node, -1 for none
  Vec3 colour;
  int32_t type;                // SceneLightType
  float attenuationConstant;   // point and spot lights
  float attenuationLinear;
  float attenuationQuadratic;
  float falloffAngle;          // spot lights, radians
  float falloffExponent;       // spot lights
};

struct SceneMaterial {
  char* name;
  int32_t diffuseTexture;        // texture indices: -1 for none
  int32_t extraTexture1;
  int32_t extraTexture2;
  int32_t specularLevelTexture;
  int32_t bumpTexture;
  int32_t extraTexture3;
  int32_t glossinessTexture;
  int32_t extraTexture4;
  int32_t reflectionTexture;
  int32_t extraTexture5;
  float materialScalar;
  Vec3 ambientColour;
  Vec3 diffuseColour;
  Vec3 specularColour;
  float shininess;
  char* extraText1;
  char* extraText2;
  int32_t blendSrcFactor[2];     // GL enumerants, default GL_ONE, GL_ONE
  int32_t blendDstFactor[2];     // default GL_ZERO, GL_ZERO
  int32_t blendEquation[2];      // default GL_FUNC_ADD (0x8006) twice
  float blendColour[4];
  float blendFactor[4];
  uint32_t materialFlags;
};

// Sets a material to the values it has before its block is read (texture indices -1, blend
// defaults, all else zero). Does not free anything.
void SceneMaterialDefaults(SceneMaterial& material);
// Sets a mesh to zero with an identity unpackMatrix. Does not free anything.
void SceneMeshDefaults(SceneMesh& mesh);

struct SceneTexture {
  char* fileName;
};

// Evaluation state kept beside a loaded scene (see the animation queries below).
struct SceneAnimationState {
  float frame;             // the current frame as last set (clamped to the animation)
  float frameFraction;     // frame - frameIndex
  int32_t frameIndex;      // frame truncated toward zero
  float* cachedFrame;      // per node, the frame that cachedWorld holds
  Mat4* cachedWorld;       // per node, the last world matrix computed for a frame other than 0
  Mat4* frameZeroWorld;    // per node, the world matrix at frame 0
  bool sharesData;         // always false: no model shares another's arrays
  int32_t* chain;          // per node, scratch for walking parent chains without recursion
  // Angles of the rotation key pairs, each worked out the first time its pair is blended: a
  // row of keyAngleChannels floats per frame (max(numFrames, 1) rows), one per animated
  // rotation channel, holding the angle between that frame's key and the next (negative when
  // the blend goes towards the negated next key), NaN while not yet known. They assume that
  // the rotation keys do not change after BuildAnimationState. Null without such channels.
  float* keyAngles;
  int32_t* keyAngleChannel;  // per node, its column in keyAngles or -1; null with keyAngles
  int32_t keyAngleChannels;  // columns of keyAngles
};

// Why a load was refused: the text written to the debug output (without its newline), the tag
// of the block concerned and the byte offset of its header. For a problem found at the end of
// the file (no version or scene block) tag is 0 and offset is where reading stopped.
struct SceneLoadError {
  char text[256];
  uint32_t tag;
  uint64_t offset;
};

// ---------------------------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------------------------

class SceneModel {
 public:
  enum Flags : uint32_t {
    FixedPoint = 1,  // float fields are stored as 16.16 fixed point (clear after loading)
  };

  Vec3 sceneColour;
  Vec3 ambientColour;
  int32_t numCameras;
  SceneCamera* cameras;
  int32_t numLights;
  SceneLight* lights;
  int32_t numMeshes;
  SceneMesh* meshes;
  int32_t numNodes;
  int32_t numMeshNodes;  // nodes[0 .. numMeshNodes-1] place meshes, then one node per light,
  SceneNode* nodes;      // then one per camera, then plain transform nodes
  int32_t numTextures;
  SceneTexture* textures;
  int32_t numMaterials;
  SceneMaterial* materials;
  int32_t numFrames;     // 0 = not animated
  uint32_t flags;
  SceneAnimationState* animation;

  SceneModel();
  ~SceneModel();
  SceneModel(const SceneModel&) = delete;
  SceneModel& operator=(const SceneModel&) = delete;

  // Frees every array and the animation state and sets the model back to zero.
  void Release();

  // --- Reading ------------------------------------------------------------------------------
  // Loads a file found through the read path. With an attachment buffer given, only the text
  // attachments are copied (up to the buffer size) and the scene is not read. 0 = success,
  // 1 = refused (one line on the debug output says why; the model is then empty). The model
  // must be empty (new or released).
  int32_t LoadFromFile(const char* fileName, void* attachment1, uint32_t attachment1Size,
                       void* attachment2, uint32_t attachment2Size,
                       SceneLoadError* error = nullptr);
  // The same on bytes in memory (not copied, not owned).
  int32_t LoadFromMemory(const void* data, uint32_t size, void* attachment1 = nullptr,
                         uint32_t attachment1Size = 0, void* attachment2 = nullptr,
                         uint32_t attachment2Size = 0, SceneLoadError* error = nullptr);
  // The same on any byte source, from its current position. Counts are capped against the
  // source's BytesLeft() before anything is allocated.
  int32_t LoadFromSource(CSource& source, void* attachment1,
                         uint32_t attachment1Size, void* attachment2, uint32_t attachment2Size,
                         SceneLoadError* error = nullptr);

  // --- Animation ----------------------------------------------------------------------------
  // Creates the animation state and the frame-0 world matrices (the loader's last step; call
  // it yourself after building a model by hand). 0 = success, 1 = out of memory.
  int32_t BuildAnimationState();
  // Sets the current frame. With an animation, frames are clamped to 0 .. numFrames - 1.
  void SetAnimationFrame(float frame);

  // Node transforms at the current frame. Without an animation state, or for a node that is
  // not in `nodes`, the results are identity matrices.
  void NodeScaleMatrix(const SceneNode& node, Mat4& out) const;
  void NodeRotationMatrix(const SceneNode& node, Mat4& out) const;
  void NodeTranslationMatrix(const SceneNode& node, Mat4& out) const;
  void NodeKeyMatrix(const SceneNode& node, Mat4& out) const;
  // Local transform: the matrix key, or scale then rotation then translation.
  void NodeLocalMatrix(const SceneNode& node, Mat4& out) const;
  void WorldMatrixUncached(const SceneNode& node, Mat4& out) const;
  void WorldMatrix(const SceneNode& node, Mat4& out);
  void WorldMatrix(int32_t nodeIndex, Mat4& out);
  // Skinning matrix: the mesh's bind pose (frame 0) into the bone's current pose.
  void BoneMatrix(const SceneNode& meshNode, const SceneNode& boneNode, Mat4& out);
  void BoneMatrix(int32_t meshNodeIndex, int32_t boneNodeIndex, Mat4& out);
  // Free camera view; returns the field of view. Unknown camera: zero vectors, result 0.
  float CameraView(int32_t cameraIndex, Vec3& position, Vec3& target, Vec3& up);
  // Camera with a target node; target is left as given when the camera has none.
  float CameraViewToTarget(int32_t cameraIndex, Vec3& position, Vec3& target);
  // Light position and direction from its node. Unknown light: zero vectors.
  void LightPose(int32_t lightIndex, Vec3& position, Vec3& direction);

  // Index of a node record of this model, or -1.
  int32_t NodeIndex(const SceneNode& node) const;
};

// ---------------------------------------------------------------------------------------------
// Allocation helpers (the ownership rules above)
// ---------------------------------------------------------------------------------------------

// A byte block for a string or array; zero-filled when `zero` is set. Null for 0 bytes or when
// out of memory.
void* SceneAlloc(size_t bytes, bool zero = true);
void SceneFree(void* block);
// A copy of a zero-terminated text (null for null).
char* SceneNewString(const char* text);
// n value-initialised (zero) records, or null for n = 0 or out of memory.
template <typename T>
T* SceneNewRecords(size_t n) {
  return n == 0 ? nullptr : new (std::nothrow) T[n]();
}
