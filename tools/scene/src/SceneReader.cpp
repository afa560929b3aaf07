// The MOX file reader: tagged blocks from a byte source into a SceneModel.
//
// Sections:
//   [reader]     block headers, words and new arrays on a CSource, with the byte offset kept
//   [context]    per-load state: counts read, array lengths kept for validation, the error
//   [records]    camera, light, material, texture, vertex stream, mesh, node containers
//   [validate]   cross-references and array lengths, checked at the scene's end mark
//   [fixed]      16.16 fixed-point conversion
//   [load]       the top-level loop and the public entry points
//
// Every array is allocated with its final size from a block length that has first been checked
// against the bytes left in the source; counts of records are capped by the smallest size a
// record can take in the file (a container header and its end mark, 16 bytes). Nothing that the
// animation queries, the demo or the vertex operations index is left unchecked: a file that
// would make a later lookup read past an array is refused here.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/QORTResourceFile.h"
#include "foundation/QORTSource.h"
#include "scene/SceneModel.h"
#include "SceneFormat.h"

namespace {

using namespace mox_format;

// ============================================================================================
// [reader]
// ============================================================================================

class BlockReader {
 public:
  // The source must outlive the reader, which keeps only a reference to it. When the source cannot
  // tell its size, m_left is UINT64_MAX and stays there: tests of a length against the bytes left
  // then pass, and a cut-off file shows itself only when ReadBytes or SkipBytes fails.
  explicit BlockReader(CSource& source) : m_source(source) {
    uint32_t left = source.BytesLeft();
    m_left = left == CSource::kUnknownSize ? UINT64_MAX : left;
  }

  // Counted from the place where the reader was made, not asked of the source, so the offsets in
  // error messages are relative to where the load began.
  uint64_t Offset() const { return m_offset; }
  uint64_t Left() const { return m_left; }

  // Zero bytes succeed without touching the source. The offset and the bytes left move only after
  // a full read, so after a failure they still describe the place where that read started.
  bool Read(void* dest, uint32_t n) {
    if (n == 0) return true;
    if (n > m_left || !m_source.ReadBytes(dest, n)) return false;
    Advance(n);
    return true;
  }
  bool Skip(uint32_t n) {
    if (n == 0) return true;
    if (n > m_left || !m_source.SkipBytes(n)) return false;
    Advance(n);
    return true;
  }
  template <typename T>
  bool Word(T& value) {
    static_assert(sizeof(T) == 4, "words are 4 bytes");
    return Read(&value, 4);
  }

 private:
  void Advance(uint32_t n) {
    m_offset += n;
    // The unknown-size marker must not be counted down, or it would turn into an ordinary number
    // of bytes.
    if (m_left != UINT64_MAX) m_left -= n;
  }

  CSource& m_source;
  uint64_t m_left = 0;
  uint64_t m_offset = 0;
};

// ============================================================================================
// [context]
// ============================================================================================

enum ChannelIndex { kPosition = 0, kRotation = 1, kScale = 2, kMatrix = 3 };
// Floats in one key, indexed by ChannelIndex. Key array lengths are kept in floats, so a position
// array with 10 keys has a length of 30.
const int32_t kKeyFloats[4] = {3, 4, 7, 16};

// What the validation needs about one node beyond its record.
struct NodeExtent {
  uint64_t offset;       // byte offset of its container
  // Stays 0 for an array the node does not have, because the extents are allocated zero-filled.
  // The lengths come from the blocks really read and are compared later with what the frame count
  // and the indices demand.
  uint32_t keyLen[4];    // floats in each key array
  uint32_t indexLen[4];  // entries in each index array
};

struct CameraExtent {
  uint64_t offset;
  uint32_t fovLen;  // floats in fovAnimation
};

// A zero-filled scratch array owned by the load.
template <typename T>
struct Scratch {
  // Freed by the destructor, so a Scratch must not be copied: two copies would free the same
  // block.
  T* items = nullptr;
  ~Scratch() { SceneFree(items); }
  // Drops the earlier items first, so nothing of them survives a second call. A request for no
  // items succeeds even when the allocator returns null, which lets a scene without nodes pass
  // through ValidateScene.
  bool Allocate(size_t n) {
    SceneFree(items);
    items = static_cast<T*>(SceneAlloc(n * sizeof(T), true));
    return n == 0 || items != nullptr;
  }
};

// Record kinds of the scene container, in the order of their count tags.
enum RecordKind { kCamera, kLight, kMesh, kNode, kTexture, kMaterial, kKinds };
// Indexed by RecordKind. The enum, this list and the counts array at the end of ReadScene must
// keep the same order, or a message or an end check would speak of the wrong kind.
const char* const kKindNames[kKinds] = {"camera", "light", "mesh", "node", "texture", "material"};

// One context lives for one load and is handed by reference to the readers. They return false on
// failure after reporting through it, and their callers just pass the false upwards; the
// half-filled model is released in LoadFromSource.
struct LoadContext {
  LoadContext(CSource& source, SceneModel& model, SceneLoadError* error)
      : r(source), m(model), error(error) {}

  BlockReader r;
  SceneModel& m;
  SceneLoadError* error;
  // Set by the first failure. Later reports are dropped, so the innermost and most exact message
  // is the one the caller gets.
  bool failed = false;

  // The block being read, for messages.
  uint32_t tag = 0;
  // Overwritten by each header that is read. A container reader therefore has to copy it on entry
  // if it wants to name its own start after reading children.
  uint64_t tagOffset = 0;

  bool countSeen[kKinds] = {};
  // Also the index of the next free record of the kind; see NextRecord.
  int32_t recordsRead[kKinds] = {};
  Scratch<uint64_t> offsets[kKinds];  // per record, the byte offset of its container
  Scratch<NodeExtent> nodeExtents;
  Scratch<CameraExtent> cameraExtents;

  // Fail blames the block whose header was read last, FailAt a block the caller names. The
  // attribute counts the hidden this as argument 1, which is why the format is argument 2 here and
  // 4 below.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool FailAt(uint32_t atTag, uint64_t atOffset, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  bool Report(uint32_t atTag, uint64_t atOffset, const char* format, va_list args);

  // Reads a block header and remembers it as the current block.
  bool Header(uint32_t& outTag, uint32_t& length) {
    // Taken before the read so that it points at the header and not at the payload. When the eight
    // bytes cannot be read, tag and tagOffset keep naming the previous block.
    uint64_t at = r.Offset();
    uint32_t words[2];
    if (!r.Read(words, 8)) return false;
    outTag = words[0];
    length = words[1];
    tag = outTag;
    tagOffset = at;
    return true;
  }
};

// Returns false in every case, so that a caller can fail and report in one statement. Long
// messages are cut to the buffers by vsnprintf and snprintf, which still end them with a zero.
bool LoadContext::Report(uint32_t atTag, uint64_t atOffset, const char* format, va_list args) {
  if (failed) return false;
  failed = true;
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  char line[256];
  // End marks are shown in hexadecimal because the end bit makes their decimal value hard to
  // recognise. Tag 0 stands for a failure that belongs to no block, and then only the offset is
  // given.
  if (atTag & kEndBit) {
    std::snprintf(line, sizeof line, "MOX: %s (block 0x%08X at byte %llu)", text, atTag,
                  static_cast<unsigned long long>(atOffset));
  } else if (atTag != 0) {
    std::snprintf(line, sizeof line, "MOX: %s (block %u at byte %llu)", text, atTag,
                  static_cast<unsigned long long>(atOffset));
  } else {
    std::snprintf(line, sizeof line, "MOX: %s (at byte %llu)", text,
                  static_cast<unsigned long long>(atOffset));
  }
  QORTDebugPrint("%s\n", line);
  // The caller may pass no error record; the debug print above happens either way.
  if (error != nullptr) {
    std::snprintf(error->text, sizeof error->text, "%s", line);
    error->tag = atTag;
    error->offset = atOffset;
  }
  return false;
}

bool LoadContext::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(tag, tagOffset, format, args);
  va_end(args);
  return false;
}

bool LoadContext::FailAt(uint32_t atTag, uint64_t atOffset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(atTag, atOffset, format, args);
  va_end(args);
  return false;
}

// Reading primitives that report what went wrong -------------------------------------------

bool ReadFixed(LoadContext& c, void* dest, uint32_t bytes) {
  // The size comes from the field and not from the length word in the block header, so the payload
  // of a fixed-size block has to be exactly this long for the next header to be found.
  if (!c.r.Read(dest, bytes)) return c.Fail("payload cut off: %u bytes needed, %llu left", bytes,
                                            static_cast<unsigned long long>(c.r.Left()));
  return true;
}

template <typename T>
bool ReadWord(LoadContext& c, T& value) {
  static_assert(sizeof(T) == 4, "words are 4 bytes");
  return ReadFixed(c, &value, 4);
}

// Used for blocks with unknown tags and for the unread rest of known ones. It leaves the reader at
// the next header.
bool SkipPayload(LoadContext& c, uint32_t length) {
  if (!c.r.Skip(length)) {
    return c.Fail("payload of %u bytes runs past the end of the file (%llu bytes left)", length,
                  static_cast<unsigned long long>(c.r.Left()));
  }
  return true;
}

// Reads a payload of `length` bytes into a new block of whole elements of `elementSize` bytes
// (the file's values are little-endian, as is the host: see the byte-order test on the version
// block). A trailing part element is skipped. Zero elements allocate nothing and leave the
// pointer alone; otherwise an earlier block in the same field is freed. `elements` receives
// the element count.
bool ReadNewArray(LoadContext& c, void*& pointer, uint32_t length, uint32_t elementSize,
                  uint32_t& elements) {
  // Tested before the allocation, so that a damaged length in a small file does not first ask for
  // gigabytes.
  if (length > c.r.Left()) {
    return c.Fail("payload of %u bytes runs past the end of the file (%llu bytes left)", length,
                  static_cast<unsigned long long>(c.r.Left()));
  }
  // With a length of 14 and 4-byte elements, count is 3 and bytes is 12, and the last 2 bytes are
  // skipped at the end. The product never exceeds length, so it cannot overflow 32 bits.
  uint32_t count = length / elementSize;
  uint32_t bytes = count * elementSize;
  if (count != 0) {
    void* block = SceneAlloc(bytes, false);
    if (block == nullptr) return c.Fail("out of memory for %u bytes", bytes);
    if (!c.r.Read(block, bytes)) {
      SceneFree(block);
      return c.Fail("payload cut off");
    }
    // The old block is freed only once the new one is fully read. A failure before this point
    // leaves the field with its earlier, still valid array.
    SceneFree(pointer);
    pointer = block;
    // Pointer and element count change together. An empty repeated block changes neither, so the
    // count kept for validation still belongs to the array in the field.
    elements = count;
  }
  return SkipPayload(c, length - bytes);
}

template <typename T>
bool ReadNewWords(LoadContext& c, T*& pointer, uint32_t length, uint32_t& elements) {
  static_assert(sizeof(T) == 4, "words are 4 bytes");
  // A T*& cannot bind to a void*&, hence the copy. It is written back even after a failure: when
  // only the final skip fails, the old block is already freed and p holds the new one, which the
  // field must own.
  void* p = pointer;
  bool ok = ReadNewArray(c, p, length, 4, elements);
  pointer = static_cast<T*>(p);
  return ok;
}

template <typename T>
bool ReadNewWords(LoadContext& c, T*& pointer, uint32_t length) {
  uint32_t ignored = 0;
  return ReadNewWords(c, pointer, length, ignored);
}

// A string: the bytes as stored, given a terminating zero when the last one is not.
bool ReadNewString(LoadContext& c, char*& text, uint32_t length) {
  if (length == 0) return true;
  if (length > c.r.Left()) {
    return c.Fail("text of %u bytes runs past the end of the file (%llu bytes left)", length,
                  static_cast<unsigned long long>(c.r.Left()));
  }
  // One byte more than stored, and zero-filled, so the text is terminated whatever its last byte
  // is. A stored text of 5 bytes without a zero gets its terminator in block[5].
  char* block = static_cast<char*>(SceneAlloc(static_cast<size_t>(length) + 1, true));
  if (block == nullptr) return c.Fail("out of memory for a text of %u bytes", length);
  if (!c.r.Read(block, length)) {
    SceneFree(block);
    return c.Fail("text cut off");
  }
  SceneFree(text);
  text = block;  // block[length] is already zero
  return true;
}

// Reads the header of a container child; a missing header fails with the container's name.
bool ChildHeader(LoadContext& c, uint32_t containerTag, uint64_t containerOffset, uint32_t& tag,
                 uint32_t& length) {
  // After a failed header the context still names the last child, so the container's own tag and
  // offset are passed instead. The container readers all step through their children with this.
  if (!c.Header(tag, length)) {
    return c.FailAt(containerTag, containerOffset,
                    "file ends inside the container before its end mark");
  }
  return true;
}

// ============================================================================================
// [records]
// ============================================================================================

bool ReadCamera(LoadContext& c, SceneCamera& cam, CameraExtent& ext) {
  // Saved at once, because the first child header replaces c.tagOffset.
  const uint64_t at = c.tagOffset;
  // Must be null before the loop: ReadNewArray frees whatever the field held when it stores a new
  // array.
  cam.fovAnimation = nullptr;
  ext.offset = at;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagCamera, at, tag, length)) return false;
    bool ok = true;
    switch (tag) {
      case kTagCamera | kEndBit: return true;
      case kTagCameraTarget: ok = ReadWord(c, cam.targetIndex); break;
      case kTagCameraFov: ok = ReadWord(c, cam.fov); break;
      case kTagCameraFar: ok = ReadWord(c, cam.far); break;
      case kTagCameraNear: ok = ReadWord(c, cam.near); break;
      // fovLen is only recorded here. Whether it covers the frames is decided in ValidateScene,
      // since the frame count may come later in the scene.
      case kTagCameraFovAnimation: ok = ReadNewWords(c, cam.fovAnimation, length, ext.fovLen); break;
      // Unknown children are stepped over by their length, which lets a file carry blocks this
      // reader does not know.
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
}

bool ReadLight(LoadContext& c, SceneLight& light) {
  const uint64_t at = c.tagOffset;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagLight, at, tag, length)) return false;
    bool ok = true;
    switch (tag) {
      case kTagLight | kEndBit: return true;
      case kTagLightTarget: ok = ReadWord(c, light.targetIndex); break;
      // Twelve bytes are three 32-bit values. They are stored as raw words, so in a fixed-point
      // file they are not yet usable floats until ConvertFixedPoint has run.
      case kTagLightColour: ok = ReadFixed(c, light.colour.ptr(), 12); break;
      case kTagLightType: ok = ReadWord(c, light.type); break;
      case kTagLightAttenuationConstant: ok = ReadWord(c, light.attenuationConstant); break;
      case kTagLightAttenuationLinear: ok = ReadWord(c, light.attenuationLinear); break;
      case kTagLightAttenuationQuadratic: ok = ReadWord(c, light.attenuationQuadratic); break;
      case kTagLightFalloffAngle: ok = ReadWord(c, light.falloffAngle); break;
      case kTagLightFalloffExponent: ok = ReadWord(c, light.falloffExponent); break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
}

bool ReadMaterial(LoadContext& c, SceneMaterial& mat) {
  const uint64_t at = c.tagOffset;
  // Set before the children are read, so a field keeps its default when the file has no block for
  // it.
  SceneMaterialDefaults(mat);
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagMaterial, at, tag, length)) return false;
    bool ok = true;
    switch (tag) {
      case kTagMaterial | kEndBit: return true;
      case kTagMaterialName: ok = ReadNewString(c, mat.name, length); break;
      // Texture references are stored unchecked here, because the texture count may not be known
      // yet. ValidateScene tests them.
      case kTagMaterialDiffuseTexture: ok = ReadWord(c, mat.diffuseTexture); break;
      case kTagMaterialScalar: ok = ReadWord(c, mat.materialScalar); break;
      case kTagMaterialAmbient: ok = ReadFixed(c, mat.ambientColour.ptr(), 12); break;
      case kTagMaterialDiffuse: ok = ReadFixed(c, mat.diffuseColour.ptr(), 12); break;
      case kTagMaterialSpecular: ok = ReadFixed(c, mat.specularColour.ptr(), 12); break;
      case kTagMaterialShininess: ok = ReadWord(c, mat.shininess); break;
      case kTagMaterialExtraText1: ok = ReadNewString(c, mat.extraText1, length); break;
      case kTagMaterialExtraText2: ok = ReadNewString(c, mat.extraText2, length); break;
      case kTagMaterialExtraTexture1: ok = ReadWord(c, mat.extraTexture1); break;
      case kTagMaterialExtraTexture2: ok = ReadWord(c, mat.extraTexture2); break;
      case kTagMaterialSpecularLevelTexture: ok = ReadWord(c, mat.specularLevelTexture); break;
      case kTagMaterialBumpTexture: ok = ReadWord(c, mat.bumpTexture); break;
      case kTagMaterialExtraTexture3: ok = ReadWord(c, mat.extraTexture3); break;
      case kTagMaterialGlossinessTexture: ok = ReadWord(c, mat.glossinessTexture); break;
      case kTagMaterialExtraTexture4: ok = ReadWord(c, mat.extraTexture4); break;
      case kTagMaterialReflectionTexture: ok = ReadWord(c, mat.reflectionTexture); break;
      case kTagMaterialExtraTexture5: ok = ReadWord(c, mat.extraTexture5); break;
      case kTagMaterialBlendSrc0: ok = ReadWord(c, mat.blendSrcFactor[0]); break;
      case kTagMaterialBlendSrc1: ok = ReadWord(c, mat.blendSrcFactor[1]); break;
      case kTagMaterialBlendDst0: ok = ReadWord(c, mat.blendDstFactor[0]); break;
      case kTagMaterialBlendDst1: ok = ReadWord(c, mat.blendDstFactor[1]); break;
      case kTagMaterialBlendEquation0: ok = ReadWord(c, mat.blendEquation[0]); break;
      case kTagMaterialBlendEquation1: ok = ReadWord(c, mat.blendEquation[1]); break;
      case kTagMaterialBlendColour: ok = ReadFixed(c, mat.blendColour, 16); break;
      case kTagMaterialBlendFactor: ok = ReadFixed(c, mat.blendFactor, 16); break;
      case kTagMaterialFlags: ok = ReadWord(c, mat.materialFlags); break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
}

bool ReadTexture(LoadContext& c, SceneTexture& texture) {
  const uint64_t at = c.tagOffset;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagTexture, at, tag, length)) return false;
    bool ok = true;
    switch (tag) {
      case kTagTexture | kEndBit: return true;
      case kTagTextureFileName: ok = ReadNewString(c, texture.fileName, length); break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
}

// One vertex stream container opened by `openTag`. With `asOffset`, block 9003 is the byte
// offset of the attribute inside an interleaved vertex; otherwise the stream's own array, whose
// size in bytes goes to `dataBytes`.
bool ReadStream(LoadContext& c, VertexStream& s, uint32_t openTag, bool asOffset,
                uint64_t& dataBytes) {
  const uint64_t at = c.tagOffset;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, openTag, at, tag, length)) return false;
    // Compared ahead of the switch because openTag is a run-time value and cannot be a case label.
    if (tag == (openTag | kEndBit)) return true;
    bool ok = true;
    switch (tag) {
      case kTagStreamType: ok = ReadWord(c, s.type); break;
      case kTagStreamCount: ok = ReadWord(c, s.count); break;
      case kTagStreamStride: ok = ReadWord(c, s.stride); break;
      case kTagStreamData: {
        // In an interleaved mesh the stream owns no memory: the payload is one word, kept in the
        // stream through SetStreamOffset, and dataBytes is left alone.
        if (asOffset) {
          uint32_t offset = 0;
          ok = ReadWord(c, offset);
          SetStreamOffset(s, offset);
          break;
        }
        // The element size comes from the type, so the type block has to precede the data. A type
        // of size 0 has its data skipped, which also avoids a division by zero in ReadNewArray.
        int32_t size = VertexDataTypeSize(s.type);
        if (size == 0) {
          ok = SkipPayload(c, length);
          break;
        }
        uint32_t elements = 0;
        ok = ReadNewArray(c, s.data, length, static_cast<uint32_t>(size), elements);
        // Left unchanged by an empty block, just as the array is. Whole elements only: 26 bytes of
        // a 4-byte type give 6 elements and a size of 24.
        if (ok && elements != 0) dataBytes = static_cast<uint64_t>(elements) * size;
        break;
      }
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
}

// Checks a mesh once its end mark is read: counts, strips, index data, stream sizes, interleaved
// offsets and the bone batches' own arrays (their node indices are checked with the nodes).
struct MeshLengths {
  // Bytes of index data really read. The lengths in this struct are what the file delivered, while
  // the counts in SceneMesh are what it claims; CheckMesh compares the two.
  uint64_t faces;
  uint64_t streams[8];  // positions .. boneWeights, in AttributeStreams order
  // Borrowed from a Scratch local to ReadMesh, so it is valid only until that function returns.
  uint64_t* uvSets;     // per UV set
  uint32_t strips;
  uint32_t interleaved;
  uint32_t bones, boneCounts, faceOffsets;
};

VertexStream* AttributeStreams(SceneMesh& mesh, int32_t i) {
  // The order must match kAttributeTags: ReadMesh finds an index in that table and uses it here
  // and in MeshLengths::streams. Valid stream indices are 0 to 6; the last entry is null.
  VertexStream* list[8] = {&mesh.positions, &mesh.normals,  &mesh.tangents,    &mesh.binormals,
                           &mesh.colours,   &mesh.boneIndices, &mesh.boneWeights, nullptr};
  return list[i];
}
const uint32_t kAttributeTags[7] = {kTagMeshPositions, kTagMeshNormals,  kTagMeshTangents,
                                    kTagMeshBinormals, kTagMeshColours,  kTagMeshBoneIndices,
                                    kTagMeshBoneWeights};

bool CheckStream(LoadContext& c, const SceneMesh& mesh, const VertexStream& s, uint32_t tag,
                 int32_t uvSet, uint64_t dataBytes, uint32_t interleavedBytes) {
  // Messages name the stream as "stream <tag>" or "UV set <n>".
  const char* kind = uvSet >= 0 ? "UV set" : "stream";
  const long long id = uvSet >= 0 ? uvSet : static_cast<long long>(tag);
  // Negative values are refused before the unsigned arithmetic below, where they would turn into
  // huge numbers.
  if (s.count < 0 || s.stride < 0) return c.Fail("%s %lld has a negative count or stride", kind, id);
  // Both products are formed in 64 bits. Two factors below 2^31 stay below 2^62, so neither can
  // wrap. A stream of three 4-byte values has vertexBytes 12; with 100 vertices of stride 12,
  // arrayBytes is 1200.
  const uint64_t vertexBytes = static_cast<uint64_t>(VertexDataTypeSize(s.type)) * s.count;
  const uint64_t arrayBytes = static_cast<uint64_t>(mesh.numVertices) * s.stride;
  // Without an interleaved block the stream must hold its own array, one full stride for each
  // vertex. No data at all is accepted as an absent stream.
  if (mesh.interleaved == nullptr) {
    if (s.data == nullptr) return true;
    if (s.count > 0 && vertexBytes > static_cast<uint64_t>(s.stride)) {
      return c.Fail("%s %lld: stride %d is shorter than one value of %llu bytes", kind, id, s.stride,
                    static_cast<unsigned long long>(vertexBytes));
    }
    if (dataBytes < arrayBytes) {
      return c.Fail("%s %lld holds %llu bytes; %d vertices of stride %d need %llu", kind, id,
                    static_cast<unsigned long long>(dataBytes), mesh.numVertices, s.stride,
                    static_cast<unsigned long long>(arrayBytes));
    }
    return true;
  }
  // Count and stride both 0 mean that the interleaved vertex does not have this attribute.
  if (s.count == 0 && s.stride == 0) return true;
  const uint64_t offset = StreamOffset(s);
  // The value must end inside its vertex. Offset 24 with 12 bytes fits a stride of 36 exactly, but
  // with a stride of 32 it would reach into the next vertex and, for the last one, past the block.
  if (s.count > 0 && offset + vertexBytes > static_cast<uint64_t>(s.stride)) {
    return c.Fail("%s %lld: offset %llu + %llu bytes lies past the vertex stride %d", kind, id,
                  static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(vertexBytes), s.stride);
  }
  if (arrayBytes > interleavedBytes) {
    return c.Fail("%s %lld: %d vertices of stride %d need %llu bytes; the interleaved block holds %u",
                  kind, id, mesh.numVertices, s.stride, static_cast<unsigned long long>(arrayBytes),
                  interleavedBytes);
  }
  return true;
}

// Runs at the end mark because the blocks of a mesh may come in varied order, so counts and arrays
// can be compared only when all are read. A failure names the mesh's end mark as its block. Once
// this passes, the loops over strips, streams and bone batches can trust the counts.
bool CheckMesh(LoadContext& c, SceneMesh& mesh, const MeshLengths& len) {
  if (mesh.numVertices < 0 || mesh.numFaces < 0 || mesh.numStrips < 0) {
    return c.Fail("negative vertex, face or strip count");
  }
  // Keeps three indices per face within a signed 32-bit count; 715827882 faces is the most that
  // fits.
  if (mesh.numFaces > INT32_MAX / 3) return c.Fail("%d faces are too many", mesh.numFaces);
  // Strips and the index count.
  int64_t indexCount = static_cast<int64_t>(mesh.numFaces) * 3;
  if (mesh.numStrips > 0) {
    // stripLengths is indexed by numStrips just below, so its length is tested first.
    if (len.strips < static_cast<uint32_t>(mesh.numStrips)) {
      return c.Fail("%d strips but %u strip lengths", mesh.numStrips, len.strips);
    }
    indexCount = 0;
    for (int32_t i = 0; i < mesh.numStrips; ++i) {
      if (mesh.stripLengths[i] < 0) return c.Fail("strip %d has a negative length", i);
      // Strip lengths count triangles, and a strip of n triangles has n + 2 indices. Strips of 4
      // and 1 need 6 + 3 = 9. The sum is 64-bit so that it can pass INT32_MAX and be refused after
      // the loop.
      indexCount += static_cast<int64_t>(mesh.stripLengths[i]) + 2;
    }
    if (indexCount > INT32_MAX) return c.Fail("the strips hold too many indices");
  }
  // Index data: a known index type, long enough, every index naming a vertex.
  if (mesh.faces.data != nullptr) {
    const VertexDataType type = mesh.faces.type;
    if (type != VertexDataType::UnsignedShort && type != VertexDataType::Int) {
      return c.Fail("index data of type %u (16-bit or 32-bit indices expected)",
                    static_cast<uint32_t>(type));
    }
    const uint64_t size = static_cast<uint64_t>(VertexDataTypeSize(type));
    if (len.faces < static_cast<uint64_t>(indexCount) * size) {
      return c.Fail("index data holds %llu bytes; %lld indices need %llu",
                    static_cast<unsigned long long>(len.faces), static_cast<long long>(indexCount),
                    static_cast<unsigned long long>(indexCount * size));
    }
    // Indices are compared unsigned, so a 32-bit index of -1 becomes 4294967295 and is refused by
    // the same test. With no vertices, the first index already fails.
    const uint32_t limit = static_cast<uint32_t>(mesh.numVertices);
    for (int64_t i = 0; i < indexCount; ++i) {
      uint32_t v;
      if (type == VertexDataType::UnsignedShort) {
        uint16_t h;
        // Copied out with memcpy because the data is a raw block that is not typed as 16-bit or
        // 32-bit integers.
        std::memcpy(&h, static_cast<const uint8_t*>(mesh.faces.data) + i * 2, 2);
        v = h;
      } else {
        std::memcpy(&v, static_cast<const uint8_t*>(mesh.faces.data) + i * 4, 4);
      }
      if (v >= limit) {
        return c.Fail("index %lld names vertex %d of %d", static_cast<long long>(i),
                      static_cast<int32_t>(v), mesh.numVertices);
      }
    }
  }
  // Attribute streams.
  for (int32_t i = 0; i < 7; ++i) {
    // A uvSet of -1 makes the messages name the stream by its tag.
    if (!CheckStream(c, mesh, *AttributeStreams(mesh, i), kAttributeTags[i], -1, len.streams[i],
                     len.interleaved)) {
      return false;
    }
  }
  for (int32_t u = 0; u < mesh.numUVSets; ++u) {
    if (!CheckStream(c, mesh, mesh.uvSets[u], kTagMeshUVSet, u, len.uvSets[u], len.interleaved)) {
      return false;
    }
  }
  // Bone batches (their own arrays).
  const SceneBoneBatches& bb = mesh.boneBatches;
  if (bb.numBatches < 0 || bb.maxBonesPerBatch < 0) {
    return c.Fail("negative bone batch count or bones per batch");
  }
  if (bb.numBatches > 0) {
    const uint64_t batches = static_cast<uint64_t>(bb.numBatches);
    if (len.boneCounts < batches || len.faceOffsets < batches) {
      return c.Fail("%d bone batches but %u bone counts and %u face offsets", bb.numBatches,
                    len.boneCounts, len.faceOffsets);
    }
    // The bone list has a row of maxBonesPerBatch entries for each batch, even when a batch uses
    // fewer. Three batches of 4 need 12 entries. ValidateScene relies on this when it indexes the
    // list.
    if (len.bones < batches * static_cast<uint64_t>(bb.maxBonesPerBatch)) {
      return c.Fail("bone list holds %u entries; %d batches of %d need more", len.bones,
                    bb.numBatches, bb.maxBonesPerBatch);
    }
    // Starting from 0 makes the first comparison also reject a negative first offset. After that,
    // offsets may repeat but not fall, and none may exceed the number of faces.
    int32_t previous = 0;
    for (int32_t b = 0; b < bb.numBatches; ++b) {
      if (bb.boneCounts[b] < 0 || bb.boneCounts[b] > bb.maxBonesPerBatch) {
        return c.Fail("bone batch %d uses %d bones of %d", b, bb.boneCounts[b],
                      bb.maxBonesPerBatch);
      }
      if (bb.faceOffsets[b] < previous || bb.faceOffsets[b] > mesh.numFaces) {
        return c.Fail("bone batch %d starts at face %d (previous %d, %d faces)", b,
                      bb.faceOffsets[b], previous, mesh.numFaces);
      }
      previous = bb.faceOffsets[b];
    }
  }
  return true;
}

bool ReadMesh(LoadContext& c, SceneMesh& mesh) {
  const uint64_t at = c.tagOffset;
  SceneMeshDefaults(mesh);
  MeshLengths len = {};
  // Holds the byte sizes of the UV set arrays until CheckMesh has run; len.uvSets points into it.
  Scratch<uint64_t> uvLengths;
  int32_t uvSetsRead = 0;
  bool uvCountSeen = false;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagMesh, at, tag, length)) return false;
    if (tag == (kTagMesh | kEndBit)) break;
    bool ok = true;
    // Worked out anew for each child. Once the interleaved block is set it is not taken away
    // again, so streams can change from arrays to offsets but never back.
    const bool asOffset = mesh.interleaved != nullptr;
    switch (tag) {
      case kTagMeshNumVertices: ok = ReadWord(c, mesh.numVertices); break;
      case kTagMeshNumFaces: ok = ReadWord(c, mesh.numFaces); break;
      case kTagMeshNumUVSets: {
        int32_t n = 0;
        if (!ReadWord(c, n)) return false;
        // A second count would replace the array that earlier UV sets were read into.
        if (uvCountSeen) return c.Fail("UV set count given twice");
        uvCountSeen = true;
        // Each UV set takes at least a header and an end mark, so with 160 bytes left no more than
        // 10 can follow. This bounds the allocation by the size of the file.
        if (n < 0 || static_cast<uint64_t>(n) > c.r.Left() / kMinContainerBytes) {
          return c.Fail("UV set count %d does not fit in the %llu bytes left", n,
                        static_cast<unsigned long long>(c.r.Left()));
        }
        if (n > 0) {
          mesh.uvSets = SceneNewRecords<VertexStream>(static_cast<size_t>(n));
          if (mesh.uvSets == nullptr || !uvLengths.Allocate(static_cast<size_t>(n))) {
            return c.Fail("out of memory for %d UV sets", n);
          }
        }
        // Assigned only after both allocations have succeeded, so the count never promises records
        // that do not exist.
        mesh.numUVSets = n;
        len.uvSets = uvLengths.items;
        break;
      }
      case kTagMeshFaces: ok = ReadStream(c, mesh.faces, tag, false, len.faces); break;
      case kTagMeshStripLengths: ok = ReadNewWords(c, mesh.stripLengths, length, len.strips); break;
      case kTagMeshNumStrips: ok = ReadWord(c, mesh.numStrips); break;
      case kTagMeshPositions:
      case kTagMeshNormals:
      case kTagMeshTangents:
      case kTagMeshBinormals:
      case kTagMeshColours:
      case kTagMeshBoneIndices:
      case kTagMeshBoneWeights: {
        // The search always ends, because the case labels above are exactly the seven tags in the
        // table.
        int32_t i = 0;
        while (kAttributeTags[i] != tag) ++i;
        ok = ReadStream(c, *AttributeStreams(mesh, i), tag, asOffset, len.streams[i]);
        break;
      }
      case kTagMeshUVSet:
        // The count block must come before the sets, since it sizes the array; this test keeps the
        // index inside it.
        if (uvSetsRead >= mesh.numUVSets) {
          return c.Fail("more UV sets than the %d counted", mesh.numUVSets);
        }
        ok = ReadStream(c, mesh.uvSets[uvSetsRead], tag, asOffset, len.uvSets[uvSetsRead]);
        ++uvSetsRead;
        break;
      case kTagMeshInterleaved: {
        // Streams read before this block hold their own arrays; a mesh cannot be both.
        bool owned = false;
        // With asOffset set, the streams carry offsets and own nothing, so they do not count as
        // owned and a repeated interleaved block just replaces the former one.
        for (int32_t i = 0; i < 7; ++i) owned = owned || (!asOffset && AttributeStreams(mesh, i)->data);
        for (int32_t u = 0; u < uvSetsRead; ++u) owned = owned || (!asOffset && mesh.uvSets[u].data);
        if (owned && length != 0) {
          return c.Fail("interleaved vertex block after attribute streams that hold their own data");
        }
        void* block = mesh.interleaved;
        // An element size of 1 keeps each byte and makes len.interleaved a byte count. An empty
        // block leaves the pointer null, and the mesh stays non-interleaved.
        ok = ReadNewArray(c, block, length, 1, len.interleaved);
        mesh.interleaved = static_cast<uint8_t*>(block);
        break;
      }
      case kTagMeshBones: ok = ReadNewWords(c, mesh.boneBatches.bones, length, len.bones); break;
      case kTagMeshBoneCounts:
        ok = ReadNewWords(c, mesh.boneBatches.boneCounts, length, len.boneCounts);
        break;
      case kTagMeshFaceOffsets:
        ok = ReadNewWords(c, mesh.boneBatches.faceOffsets, length, len.faceOffsets);
        break;
      case kTagMeshMaxBonesPerBatch: ok = ReadWord(c, mesh.boneBatches.maxBonesPerBatch); break;
      case kTagMeshNumBatches: ok = ReadWord(c, mesh.boneBatches.numBatches); break;
      case kTagMeshUnpackMatrix: ok = ReadFixed(c, mesh.unpackMatrix.ptr(), 64); break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
  // NextRecord-like checks above already stop a surplus, so a difference here means sets are
  // missing.
  if (uvSetsRead != mesh.numUVSets) {
    return c.Fail("%d UV sets read but %d counted", uvSetsRead, mesh.numUVSets);
  }
  return CheckMesh(c, mesh, len);
}

bool ReadNode(LoadContext& c, SceneNode& node, NodeExtent& ext) {
  const uint64_t at = c.tagOffset;
  ext.offset = at;
  float fixedPosition[3] = {0, 0, 0};
  float fixedRotation[4] = {0, 0, 0, 1};
  // A scale key is seven floats, but the file's block fills only the first three; the other four
  // stay 0.
  float fixedScale[7] = {1, 1, 1, 0, 0, 0, 0};
  bool fixedSeen = false;
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagNode, at, tag, length)) return false;
    if (tag == (kTagNode | kEndBit)) break;
    bool ok = true;
    switch (tag) {
      case kTagNodeObject: ok = ReadWord(c, node.objectIndex); break;
      case kTagNodeName: ok = ReadNewString(c, node.name, length); break;
      case kTagNodeMaterial: ok = ReadWord(c, node.materialIndex); break;
      case kTagNodeParent: ok = ReadWord(c, node.parentIndex); break;
      case kTagNodeFixedPosition: ok = ReadFixed(c, fixedPosition, 12); fixedSeen = true; break;
      case kTagNodeFixedRotation: ok = ReadFixed(c, fixedRotation, 16); fixedSeen = true; break;
      case kTagNodeFixedScale: ok = ReadFixed(c, fixedScale, 12); fixedSeen = true; break;
      case kTagNodePositions: ok = ReadNewWords(c, node.positions, length, ext.keyLen[kPosition]); break;
      case kTagNodeRotations: ok = ReadNewWords(c, node.rotations, length, ext.keyLen[kRotation]); break;
      case kTagNodeScales: ok = ReadNewWords(c, node.scales, length, ext.keyLen[kScale]); break;
      case kTagNodeMatrices: ok = ReadNewWords(c, node.matrices, length, ext.keyLen[kMatrix]); break;
      case kTagNodeAnimationFlags: ok = ReadWord(c, node.animationFlags); break;
      case kTagNodePositionIndices:
        ok = ReadNewWords(c, node.positionIndices, length, ext.indexLen[kPosition]);
        break;
      case kTagNodeRotationIndices:
        ok = ReadNewWords(c, node.rotationIndices, length, ext.indexLen[kRotation]);
        break;
      case kTagNodeScaleIndices:
        ok = ReadNewWords(c, node.scaleIndices, length, ext.indexLen[kScale]);
        break;
      case kTagNodeMatrixIndices:
        ok = ReadNewWords(c, node.matrixIndices, length, ext.indexLen[kMatrix]);
        break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
  // Fixed values become keys: a channel read from the file is animated, any other gets one key.
  if (fixedSeen) {
    float** keys[3] = {&node.positions, &node.rotations, &node.scales};
    const float* fixed[3] = {fixedPosition, fixedRotation, fixedScale};
    for (int32_t ch = 0; ch < 3; ++ch) {
      if (*keys[ch] != nullptr) {
        // This takes bits 0, 1 and 2 of the flags as position, rotation and scale. Without a fixed
        // block the flags stay as the file gave them.
        node.animationFlags |= 1u << ch;
        continue;
      }
      const size_t bytes = static_cast<size_t>(kKeyFloats[ch]) * sizeof(float);
      float* key = static_cast<float*>(SceneAlloc(bytes, false));
      if (key == nullptr) return c.Fail("out of memory for a key");
      std::memcpy(key, fixed[ch], bytes);
      *keys[ch] = key;
      // Recorded so that the new key passes validation as one fixed key. Were the channel flagged
      // as animated over several frames with no index array, the demand would exceed this length
      // and the file would be refused.
      ext.keyLen[ch] = static_cast<uint32_t>(kKeyFloats[ch]);
    }
  }
  return true;
}

// ============================================================================================
// [validate]
// ============================================================================================

// Floats of a channel's key array that the animation queries may read: one key when the
// channel is fixed, else every frame's key (at least frame 0, even in a scene without frames).
// -1 when the index array is shorter than the frames.
int64_t ChannelReadableFloats(const SceneNode& node, int32_t channel, const NodeExtent& ext,
                              int32_t numFrames) {
  static const uint32_t kFlags[4] = {SceneNode::HasPositionAnimation,
                                     SceneNode::HasRotationAnimation,
                                     SceneNode::HasScaleAnimation, SceneNode::HasMatrixAnimation};
  const int32_t* const indices[4] = {node.positionIndices, node.rotationIndices,
                                     node.scaleIndices, node.matrixIndices};
  const int64_t k = kKeyFloats[channel];
  // Without its flag a channel is read as one key, whatever index array it has.
  if ((node.animationFlags & kFlags[channel]) == 0) return k;
  const int64_t frames = numFrames > 0 ? numFrames : 1;
  const int32_t* idx = indices[channel];
  if (idx == nullptr) return frames * k;
  // Tested before the loop below reads one index for each frame.
  if (ext.indexLen[channel] < frames) return -1;
  int64_t largest = 0;
  for (int64_t f = 0; f < frames; ++f) {
    // A negative index is seen as a large unsigned number: -1 becomes 4294967295, so the need
    // exceeds the length of any key array and the caller refuses the node.
    int64_t v = static_cast<uint32_t>(idx[f]);
    if (v > largest) largest = v;
  }
  // Indices are float offsets, not key numbers. Position indices 0, 3 and 6 give 6 + 3 = 9 floats,
  // which is three keys.
  return largest + k;
}

// -1 means no reference. Other negative numbers are refused.
bool IndexInList(int32_t index, int32_t count) { return index == -1 || (index >= 0 && index < count); }

// Called once at the scene's end mark, when counts and records are complete and may be compared in
// any direction. It runs before the fixed-point conversion, which depends on the key lengths
// tested here.
bool ValidateScene(LoadContext& c) {
  SceneModel& m = c.m;
  const uint32_t endTag = kTagScene | kEndBit;
  const uint64_t endAt = c.tagOffset;
  static const char* const kChannelNames[4] = {"position", "rotation", "scale", "matrix"};

  if (m.numFrames < 0) return c.FailAt(endTag, endAt, "negative frame count %d", m.numFrames);
  // The sum is 64-bit, so three large counts cannot wrap. Once it is known to be within numNodes,
  // the 32-bit sums in the node loop cannot overflow either.
  if (m.numMeshNodes < 0 ||
      static_cast<int64_t>(m.numMeshNodes) + m.numLights + m.numCameras > m.numNodes) {
    return c.FailAt(endTag, endAt,
                    "%d mesh nodes, %d lights and %d cameras need more than the %d nodes",
                    m.numMeshNodes, m.numLights, m.numCameras, m.numNodes);
  }
  // Nodes: kinds, references and key arrays.
  for (int32_t i = 0; i < m.numNodes; ++i) {
    const SceneNode& n = m.nodes[i];
    const NodeExtent& ext = c.nodeExtents.items[i];
    if (!IndexInList(n.parentIndex, m.numNodes)) {
      return c.FailAt(kTagNode, ext.offset, "node %d: parent %d outside the %d nodes", i,
                      n.parentIndex, m.numNodes);
    }
    // A node's kind follows from its position: mesh nodes first, then lights, then cameras. With 4
    // mesh nodes, 2 lights and 1 camera these are nodes 0 to 3, 4 to 5 and 6. From node 7 on, the
    // object index is not tested.
    if (i < m.numMeshNodes) {
      if (n.objectIndex < 0 || n.objectIndex >= m.numMeshes) {
        return c.FailAt(kTagNode, ext.offset, "mesh node %d: mesh %d outside the %d meshes", i,
                        n.objectIndex, m.numMeshes);
      }
      if (!IndexInList(n.materialIndex, m.numMaterials)) {
        return c.FailAt(kTagNode, ext.offset, "mesh node %d: material %d outside the %d materials",
                        i, n.materialIndex, m.numMaterials);
      }
    } else if (i < m.numMeshNodes + m.numLights) {
      if (n.objectIndex < 0 || n.objectIndex >= m.numLights) {
        return c.FailAt(kTagNode, ext.offset, "light node %d: light %d outside the %d lights", i,
                        n.objectIndex, m.numLights);
      }
    } else if (i < m.numMeshNodes + m.numLights + m.numCameras) {
      if (n.objectIndex < 0 || n.objectIndex >= m.numCameras) {
        return c.FailAt(kTagNode, ext.offset, "camera node %d: camera %d outside the %d cameras",
                        i, n.objectIndex, m.numCameras);
      }
    }
    const float* const keys[4] = {n.positions, n.rotations, n.scales, n.matrices};
    for (int32_t ch = 0; ch < 4; ++ch) {
      // A missing key array is allowed; only arrays that exist must be long enough.
      if (keys[ch] == nullptr) continue;
      int64_t need = ChannelReadableFloats(n, ch, ext, m.numFrames);
      if (need < 0) {
        return c.FailAt(kTagNode, ext.offset, "node %d: %s index array holds %u of %d frames", i,
                        kChannelNames[ch], ext.indexLen[ch], m.numFrames);
      }
      if (need > ext.keyLen[ch]) {
        return c.FailAt(kTagNode, ext.offset, "node %d: %s keys hold %u floats; %lld needed", i,
                        kChannelNames[ch], ext.keyLen[ch], static_cast<long long>(need));
      }
    }
  }
  // Parent chains: every walk up must reach a root.
  {
    Scratch<uint8_t> state;  // 0 unvisited, 1 on the current walk, 2 reaches a root
    if (!state.Allocate(static_cast<size_t>(m.numNodes))) {
      return c.FailAt(endTag, endAt, "out of memory");
    }
    for (int32_t i = 0; i < m.numNodes; ++i) {
      // Climbs until it leaves the tree at -1 or meets a node already marked. Parent indices were
      // range-checked above, so j is either -1 or a valid node.
      int32_t j = i;
      while (j >= 0 && state.items[j] == 0) {
        state.items[j] = 1;
        j = m.nodes[j].parentIndex;
      }
      // Meeting a 1 means the walk has come back to itself. With parents 0 to 1, 1 to 2 and 2 to
      // 1, the walk from 0 marks all three and meets 1 again. The message names the starting node,
      // which need not be part of the cycle.
      if (j >= 0 && state.items[j] == 1) {
        return c.FailAt(kTagNode, c.nodeExtents.items[i].offset,
                        "node %d: its parent chain forms a cycle", i);
      }
      // Marks the finished walk as good, so later walks stop on reaching it. Each node is thus
      // marked once on the way up and once here, and the whole check stays linear in the number of
      // nodes.
      for (j = i; j >= 0 && state.items[j] == 1; j = m.nodes[j].parentIndex) state.items[j] = 2;
    }
  }
  // Cameras and lights.
  for (int32_t i = 0; i < m.numCameras; ++i) {
    const SceneCamera& cam = m.cameras[i];
    const CameraExtent& ext = c.cameraExtents.items[i];
    if (!IndexInList(cam.targetIndex, m.numNodes)) {
      return c.FailAt(kTagCamera, ext.offset, "camera %d: target %d outside the %d nodes", i,
                      cam.targetIndex, m.numNodes);
    }
    // The cast is sound because a negative frame count was refused at the top.
    if (cam.fovAnimation != nullptr && ext.fovLen < static_cast<uint32_t>(m.numFrames)) {
      return c.FailAt(kTagCamera, ext.offset, "camera %d: %u fields of view for %d frames", i,
                      ext.fovLen, m.numFrames);
    }
  }
  for (int32_t i = 0; i < m.numLights; ++i) {
    if (!IndexInList(m.lights[i].targetIndex, m.numNodes)) {
      return c.FailAt(kTagLight, c.offsets[kLight].items[i], "light %d: target %d outside the %d nodes",
                      i, m.lights[i].targetIndex, m.numNodes);
    }
  }
  // Materials: texture references.
  for (int32_t i = 0; i < m.numMaterials; ++i) {
    const SceneMaterial& mat = m.materials[i];
    const int32_t refs[10] = {mat.diffuseTexture,    mat.extraTexture1,     mat.extraTexture2,
                              mat.specularLevelTexture, mat.bumpTexture,    mat.extraTexture3,
                              mat.glossinessTexture, mat.extraTexture4,     mat.reflectionTexture,
                              mat.extraTexture5};
    for (int32_t t = 0; t < 10; ++t) {
      if (!IndexInList(refs[t], m.numTextures)) {
        return c.FailAt(kTagMaterial, c.offsets[kMaterial].items[i],
                        "material %d: texture %d outside the %d textures", i, refs[t],
                        m.numTextures);
      }
    }
  }
  // Meshes: bone node indices.
  for (int32_t i = 0; i < m.numMeshes; ++i) {
    // This waits for the scene's end because a mesh may be read before the node count is known.
    // The array sizes were already settled in CheckMesh.
    const SceneBoneBatches& bb = m.meshes[i].boneBatches;
    for (int32_t b = 0; b < bb.numBatches; ++b) {
      for (int32_t k = 0; k < bb.boneCounts[b]; ++k) {
        // Batch b starts at b times maxBonesPerBatch: with 4 bones per batch, bone 1 of batch 2 is
        // entry 9. The product is formed in 64 bits.
        int32_t bone = bb.bones[static_cast<int64_t>(b) * bb.maxBonesPerBatch + k];
        if (bone < 0 || bone >= m.numNodes) {
          return c.FailAt(kTagMesh, c.offsets[kMesh].items[i],
                          "mesh %d: bone %d of batch %d is node %d outside the %d nodes", i, k, b,
                          bone, m.numNodes);
        }
      }
    }
  }
  return true;
}

// ============================================================================================
// [fixed]
// ============================================================================================

void FixedToFloat(float* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    int32_t fixed;
    // The float storage still holds the integer from the file, so its bits are copied out and not
    // converted as a float.
    std::memcpy(&fixed, &values[i], 4);
    // The upper 16 bits are the whole part: 98304 becomes 1.5 and -32768 becomes -0.5.
    values[i] = static_cast<float>(fixed) / 65536.0f;
  }
}

void FixedToFloat(Vec3& v) { FixedToFloat(v.ptr(), 3); }

// Works in place and must run exactly once, after ValidateScene, whose checks keep the lengths
// used here inside the arrays.
void ConvertFixedPoint(LoadContext& c) {
  SceneModel& m = c.m;
  for (int32_t i = 0; i < m.numCameras; ++i) {
    SceneCamera& cam = m.cameras[i];
    FixedToFloat(&cam.fov, 1);
    FixedToFloat(&cam.far, 1);
    FixedToFloat(&cam.near, 1);
    // A scene without frames still has one value to convert: a non-null array holds at least one
    // entry, because ReadNewArray allocates nothing for zero elements.
    if (cam.fovAnimation != nullptr) FixedToFloat(cam.fovAnimation, m.numFrames > 0 ? m.numFrames : 1);
  }
  for (int32_t i = 0; i < m.numLights; ++i) {
    SceneLight& l = m.lights[i];
    FixedToFloat(l.colour);
    FixedToFloat(&l.attenuationConstant, 1);
    FixedToFloat(&l.attenuationLinear, 1);
    FixedToFloat(&l.attenuationQuadratic, 1);
    FixedToFloat(&l.falloffAngle, 1);
    FixedToFloat(&l.falloffExponent, 1);
  }
  for (int32_t i = 0; i < m.numNodes; ++i) {
    SceneNode& n = m.nodes[i];
    float* const keys[4] = {n.positions, n.rotations, n.scales, n.matrices};
    for (int32_t ch = 0; ch < 4; ++ch) {
      if (keys[ch] != nullptr) {
        // Converts the front part of the array up to the highest key any frame uses, so a key
        // shared by several frames is converted once. The result cannot be -1, since ValidateScene
        // refused such nodes.
        FixedToFloat(keys[ch], ChannelReadableFloats(n, ch, c.nodeExtents.items[i], m.numFrames));
      }
    }
  }
  for (int32_t i = 0; i < m.numMaterials; ++i) {
    SceneMaterial& mat = m.materials[i];
    FixedToFloat(&mat.materialScalar, 1);
    FixedToFloat(mat.ambientColour);
    FixedToFloat(mat.diffuseColour);
    FixedToFloat(mat.specularColour);
    FixedToFloat(&mat.shininess, 1);
  }
  for (int32_t i = 0; i < m.numMeshes; ++i) {
    FixedToFloat(m.meshes[i].unpackMatrix.ptr(), 16);
  }
  FixedToFloat(m.sceneColour);
  FixedToFloat(m.ambientColour);
  // ReadFile calls this only with the bit set, so the exclusive or clears it and the model is then
  // marked as holding floats.
  m.flags ^= SceneModel::FixedPoint;
}

// ============================================================================================
// [load]
// ============================================================================================

// A count block of the scene: the count, then its record array (zero-filled).
template <typename T>
bool ReadCount(LoadContext& c, RecordKind kind, int32_t& count, T*& records) {
  int32_t n = 0;
  if (!ReadWord(c, n)) return false;
  if (c.countSeen[kind]) return c.Fail("%s count given twice", kKindNames[kind]);
  c.countSeen[kind] = true;
  // The same bound as for UV sets, taken from the bytes left after the count itself. A count of
  // 1000 with 8000 bytes left is refused, because 500 is the most that can follow.
  if (n < 0 || static_cast<uint64_t>(n) > c.r.Left() / kMinContainerBytes) {
    return c.Fail("%s count %d does not fit in the %llu bytes left", kKindNames[kind], n,
                  static_cast<unsigned long long>(c.r.Left()));
  }
  if (n > 0) {
    records = SceneNewRecords<T>(static_cast<size_t>(n));
    // The offsets run parallel to the records, and nodes and cameras get their extents as well, so
    // the same index serves in each array.
    if (records == nullptr || !c.offsets[kind].Allocate(static_cast<size_t>(n))) {
      return c.Fail("out of memory for %d %s records", n, kKindNames[kind]);
    }
    if (kind == kNode && !c.nodeExtents.Allocate(static_cast<size_t>(n))) {
      return c.Fail("out of memory for %d nodes", n);
    }
    if (kind == kCamera && !c.cameraExtents.Allocate(static_cast<size_t>(n))) {
      return c.Fail("out of memory for %d cameras", n);
    }
  }
  // Left until last, so that a failed allocation does not leave a count without its arrays.
  count = n;
  return true;
}

// The next free record of a kind, or a failure when none is left.
bool NextRecord(LoadContext& c, RecordKind kind, int32_t count, int32_t& index) {
  if (c.recordsRead[kind] >= count) {
    return c.Fail("%s container beyond the %d counted", kKindNames[kind], count);
  }
  index = c.recordsRead[kind]++;
  // No child has been read yet, so tagOffset still points at the container's own header.
  // ValidateScene uses it to name the faulty record.
  c.offsets[kind].items[index] = c.tagOffset;
  return true;
}

bool ReadScene(LoadContext& c) {
  SceneModel& m = c.m;
  const uint64_t at = c.tagOffset;
  // Count blocks must precede the containers they count, because they allocate the records; other
  // blocks may come in any order, since cross-references wait for ValidateScene.
  for (;;) {
    uint32_t tag = 0, length = 0;
    if (!ChildHeader(c, kTagScene, at, tag, length)) return false;
    if (tag == (kTagScene | kEndBit)) break;
    bool ok = true;
    int32_t i = 0;
    switch (tag) {
      case kTagSceneColour: ok = ReadFixed(c, m.sceneColour.ptr(), 12); break;
      case kTagSceneAmbient: ok = ReadFixed(c, m.ambientColour.ptr(), 12); break;
      case kTagSceneNumCameras: ok = ReadCount(c, kCamera, m.numCameras, m.cameras); break;
      case kTagSceneNumLights: ok = ReadCount(c, kLight, m.numLights, m.lights); break;
      case kTagSceneNumMeshes: ok = ReadCount(c, kMesh, m.numMeshes, m.meshes); break;
      case kTagSceneNumNodes: ok = ReadCount(c, kNode, m.numNodes, m.nodes); break;
      case kTagSceneNumMeshNodes: ok = ReadWord(c, m.numMeshNodes); break;
      case kTagSceneNumTextures: ok = ReadCount(c, kTexture, m.numTextures, m.textures); break;
      case kTagSceneNumMaterials: ok = ReadCount(c, kMaterial, m.numMaterials, m.materials); break;
      case kTagSceneNumFrames: ok = ReadWord(c, m.numFrames); break;
      case kTagSceneFlags: ok = ReadWord(c, m.flags); break;
      case kTagCamera:
        // The order of the two calls matters: the index is valid, and the record exists, only when
        // NextRecord has succeeded.
        ok = NextRecord(c, kCamera, m.numCameras, i) &&
             ReadCamera(c, m.cameras[i], c.cameraExtents.items[i]);
        break;
      case kTagLight: ok = NextRecord(c, kLight, m.numLights, i) && ReadLight(c, m.lights[i]); break;
      case kTagMesh: ok = NextRecord(c, kMesh, m.numMeshes, i) && ReadMesh(c, m.meshes[i]); break;
      case kTagNode:
        ok = NextRecord(c, kNode, m.numNodes, i) &&
             ReadNode(c, m.nodes[i], c.nodeExtents.items[i]);
        break;
      case kTagTexture:
        ok = NextRecord(c, kTexture, m.numTextures, i) && ReadTexture(c, m.textures[i]);
        break;
      case kTagMaterial:
        ok = NextRecord(c, kMaterial, m.numMaterials, i) && ReadMaterial(c, m.materials[i]);
        break;
      default: ok = SkipPayload(c, length); break;
    }
    if (!ok) return false;
  }
  // End rule: as many records as counted.
  const int32_t counts[kKinds] = {m.numCameras, m.numLights,   m.numMeshes,
                                  m.numNodes,   m.numTextures, m.numMaterials};
  for (int32_t k = 0; k < kKinds; ++k) {
    // NextRecord already refuses a surplus, so this catches files with fewer containers than
    // counted. Such records would otherwise stay unread but reachable.
    if (c.recordsRead[k] != counts[k]) {
      return c.Fail("%d %s containers read but %d counted", c.recordsRead[k], kKindNames[k],
                    counts[k]);
    }
  }
  return ValidateScene(c);
}

// Eleven bytes with the final zero, which is stored in the file and compared too.
const char kVersionText[11] = {'A', 'B', '.', 'M', 'O', 'X', '.', '2', '.', '0', '\0'};

// The top-level loop. Returns true on success.
bool ReadFile(LoadContext& c, uint8_t* attachment[2], const uint32_t attachmentSize[2]) {
  // Asking for an attachment changes the mode of the whole call: the scene is passed over and the
  // model gets nothing from it.
  const bool attachmentsOnly = attachment[0] != nullptr || attachment[1] != nullptr;
  bool wanted[2] = {attachment[0] != nullptr, attachment[1] != nullptr};
  bool versionSeen = false;
  bool sceneRead = false;

  auto finish = [&]() -> bool {
    if (attachmentsOnly) return true;
    // Version and scene are not required in a set order; what counts is that both have been met by
    // the end.
    if (!versionSeen) return c.FailAt(0, c.r.Offset(), "no version block");
    if (!sceneRead) return c.FailAt(0, c.r.Offset(), "no scene block");
    // Done only after the whole scene is read, because the flags block may come anywhere among the
    // scene's children.
    if (c.m.flags & SceneModel::FixedPoint) ConvertFixedPoint(c);
    return true;
  };

  for (;;) {
    uint32_t tag = 0, length = 0;
    // Fewer than eight bytes left is taken as the end of the file, not as an error by itself.
    if (!c.Header(tag, length)) return finish();
    uint32_t remaining = length;
    switch (tag) {
      case kTagVersion: {
        if (length != sizeof kVersionText) {
          return c.Fail("version block of %u bytes (11 expected)", length);
        }
        char text[sizeof kVersionText];
        if (!ReadFixed(c, text, sizeof text)) return false;
        if (std::memcmp(text, kVersionText, sizeof text) != 0) {
          char shown[sizeof text + 1] = {};
          for (size_t i = 0; i < sizeof text; ++i) {
            // Keeps control bytes out of the message. The stored final zero is also replaced, so
            // the version text AB.MOX.1.0 with its zero is shown as "AB.MOX.1.0?".
            shown[i] = (text[i] >= 0x20 && text[i] < 0x7f) ? text[i] : '?';
          }
          return c.Fail("version \"%s\" is not AB.MOX.2.0", shown);
        }
        versionSeen = true;
        continue;
      }
      case kTagScene:
        // When only attachments are wanted, nothing is skipped here: the loop goes on into the
        // scene and steps over its children as if they were top-level blocks. Otherwise ReadScene
        // consumes everything up to and including the end mark.
        if (!attachmentsOnly) {
          if (sceneRead) return c.Fail("second scene block");
          if (!ReadScene(c)) return false;
        }
        sceneRead = true;
        continue;
      case kTagAttachment1:
      case kTagAttachment2: {
        const int a = tag == kTagAttachment1 ? 0 : 1;
        if (wanted[a]) {
          // Copies no more than the caller's buffer holds. A block of 100 bytes with a buffer of
          // 64 gives 64 bytes read and 36 left to skip; with a buffer of 200, the 100 bytes are
          // copied and the rest of the buffer is untouched.
          const uint32_t n = length < attachmentSize[a] ? length : attachmentSize[a];
          if (!ReadFixed(c, attachment[a], n)) return false;
          // Only the first block of each kind is delivered; a later one is skipped whole.
          wanted[a] = false;
          remaining = length > attachmentSize[a] ? length - attachmentSize[a] : 0;
        }
        break;
      }
      case kTagScene | kEndBit:
        // Met here when the scene's children were skipped one by one (attachments only).
        if (attachmentsOnly) return versionSeen && sceneRead ? true : c.Fail("attachments not found before the scene's end");
        return finish();
      case kTagVersionSwapped:
        // The tag is the version tag as it looks in the opposite byte order. The lengths would be
        // reversed as well, so reading on is impossible. The text is written directly and not
        // through Report, so it has no "MOX:" prefix or offset.
        QORTDebugPrint("Error: Endianness mismatch between the .mox file and the platform.\n");
        if (!c.failed && c.error != nullptr) {
          std::snprintf(c.error->text, sizeof c.error->text,
                        "Error: Endianness mismatch between the .mox file and the platform.");
          c.error->tag = tag;
          c.error->offset = c.tagOffset;
        }
        c.failed = true;
        return false;
      default:
        break;
    }
    // Stops as soon as the last wanted attachment is filled, without reading the rest of the
    // source.
    if (attachmentsOnly && !wanted[0] && !wanted[1]) return true;
    if (!SkipPayload(c, remaining)) return false;
  }
}

}  // namespace

// Returns 0 on success and 1 on failure. The source is read from its current position, and error
// may be null.
int32_t SceneModel::LoadFromSource(CSource& source, void* attachment1, uint32_t attachment1Size,
                                   void* attachment2, uint32_t attachment2Size,
                                   SceneLoadError* error) {
  // The model is emptied before anything is read, also when only attachments are asked for.
  Release();
  if (error != nullptr) *error = SceneLoadError();
  LoadContext c(source, *this, error);
  uint8_t* attachment[2] = {static_cast<uint8_t*>(attachment1),
                            static_cast<uint8_t*>(attachment2)};
  const uint32_t attachmentSize[2] = {attachment1Size, attachment2Size};
  if (!ReadFile(c, attachment, attachmentSize)) {
    // Frees the records read before the failure, so a failed load leaves no half-read scene. The
    // message survives because it lives in the caller's record.
    Release();
    return 1;
  }
  // Built last, from nodes that have passed validation and hold converted values.
  if (BuildAnimationState() != 0) {
    c.FailAt(0, c.r.Offset(), "out of memory for the animation state");
    Release();
    return 1;
  }
  return 0;
}

int32_t SceneModel::LoadFromMemory(const void* data, uint32_t size, void* attachment1,
                                   uint32_t attachment1Size, void* attachment2,
                                   uint32_t attachment2Size, SceneLoadError* error) {
  CSourceStream source;
  if (!source.OpenMemory(data, size)) {
    // Released here too, so a failure to open leaves the model empty, as a failure inside
    // LoadFromSource does.
    Release();
    if (error != nullptr) {
      *error = SceneLoadError();
      std::snprintf(error->text, sizeof error->text, "MOX: cannot open the scene in memory");
    }
    QORTDebugPrint("MOX: cannot open the scene in memory\n");
    return 1;
  }
  return LoadFromSource(source, attachment1, attachment1Size, attachment2, attachment2Size, error);
}

int32_t SceneModel::LoadFromFile(const char* fileName, void* attachment1, uint32_t attachment1Size,
                                 void* attachment2, uint32_t attachment2Size,
                                 SceneLoadError* error) {
  CSourceStream source;
  // The null test comes first, so OpenFile never sees a null name. On this path the function
  // returns before the model is touched; it is emptied only once LoadFromSource starts.
  if (fileName == nullptr || !source.OpenFile(fileName)) {
    QORTDebugPrint("MOX: cannot open \"%s\"\n", fileName != nullptr ? fileName : "");
    if (error != nullptr) {
      *error = SceneLoadError();
      std::snprintf(error->text, sizeof error->text, "MOX: cannot open \"%s\"",
                    fileName != nullptr ? fileName : "");
    }
    return 1;
  }
  return LoadFromSource(source, attachment1, attachment1Size, attachment2, attachment2Size,
                        error);
}
