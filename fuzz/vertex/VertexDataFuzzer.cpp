// Runs the mesh stream operations on meshes whose fields come from the input: types, counts,
// strides, offsets, indices and strip lengths are arbitrary, while every array is exactly as
// long as its record says (what the scene reader guarantees). Under the sanitizers this shows
// that no operation reads or writes outside those arrays, whatever the fields hold.
//
// Input: a header of mesh fields, one 4-byte descriptor per attribute stream, then a list of
// operations (2 bytes each); missing bytes read as zero.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "scene/VertexData.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  bool Done() const { return at >= size; }
};

VertexDataType AnyType(uint8_t b) { return static_cast<VertexDataType>(b % 17); }  // 15, 16 unknown

void FreeMesh(SceneMesh& m) {
  SceneFree(m.faces.data);
  SceneFree(m.stripLengths);
  if (m.interleaved != nullptr) {
    SceneFree(m.interleaved);
  } else {
    for (VertexStream* s : {&m.positions, &m.normals, &m.tangents, &m.binormals, &m.colours, &m.boneIndices,
                            &m.boneWeights})
      SceneFree(s->data);
    for (int32_t i = 0; i < m.numUVSets; ++i) SceneFree(m.uvSets[i].data);
  }
  delete[] m.uvSets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  SceneMesh m;
  SceneMeshDefaults(m);
  m.numVertices = in.Byte() % 24;
  const bool interleaved = (in.Byte() & 1) != 0;
  m.numUVSets = in.Byte() % 3;
  m.uvSets = SceneNewRecords<VertexStream>(static_cast<size_t>(m.numUVSets));

  VertexStream* streams[10] = {&m.positions, &m.normals,     &m.tangents,   &m.binormals, &m.colours,
                               &m.boneIndices, &m.boneWeights, nullptr,       nullptr,      nullptr};
  int numStreams = 7;
  for (int32_t i = 0; i < m.numUVSets; ++i) streams[numStreams++] = &m.uvSets[i];

  int32_t largestStride = 0;
  for (int i = 0; i < numStreams; ++i) {
    VertexStream& s = *streams[i];
    s.type = AnyType(in.Byte());
    s.count = static_cast<int8_t>(in.Byte()) % 7;  // may be negative
    s.stride = in.Byte() % 48;
    const uint8_t offset = in.Byte() % 64;
    if (s.stride > largestStride) largestStride = s.stride;
    if (interleaved) {
      SetStreamOffset(s, offset);
    } else if (s.stride != 0 && (offset & 1) == 0) {
      // Separate: an array of numVertices x stride bytes (or none).
      const size_t bytes = static_cast<size_t>(m.numVertices) * static_cast<size_t>(s.stride);
      s.data = SceneAlloc(bytes == 0 ? 1 : bytes);
      if (s.data != nullptr) std::memset(s.data, offset, bytes == 0 ? 1 : bytes);
    }
  }
  if (interleaved) {
    // The block covers numVertices vertices of any stream's stride.
    const size_t bytes = static_cast<size_t>(m.numVertices) * static_cast<size_t>(largestStride);
    m.interleaved = static_cast<uint8_t*>(SceneAlloc(bytes == 0 ? 1 : bytes));
  }

  // Faces: 16- or 32-bit (or another type), as many indices as the index count says.
  m.numFaces = in.Byte() % 8;
  m.numStrips = in.Byte() % 3;
  if (m.numStrips != 0) {
    m.stripLengths = static_cast<int32_t*>(SceneAlloc(sizeof(int32_t) * static_cast<size_t>(m.numStrips)));
    for (int32_t i = 0; i < m.numStrips; ++i) m.stripLengths[i] = in.Byte() % 9;
  }
  m.faces.type = AnyType(in.Byte());
  m.faces.count = 1;
  m.faces.stride = VertexDataTypeSize(m.faces.type);
  const int32_t indexCount = MeshIndexCount(m);
  if (indexCount > 0 && m.faces.stride > 0) {
    const size_t bytes = static_cast<size_t>(indexCount) * static_cast<size_t>(m.faces.stride);
    m.faces.data = SceneAlloc(bytes);
    uint8_t* p = static_cast<uint8_t*>(m.faces.data);
    // Mostly small indices (some beyond the vertices), from the input.
    for (size_t i = 0; i < bytes; ++i) p[i] = (i % static_cast<size_t>(m.faces.stride)) == 0 ? in.Byte() % 32 : 0;
  }

  for (int op = 0; op < 8 && !in.Done(); ++op) {
    const uint8_t what = in.Byte();
    const uint8_t arg = in.Byte();
    switch (what % 4) {
      case 0: ToggleInterleaved(m, arg % 17); break;
      case 1:
        if (m.interleaved == nullptr) ConvertStreamType(*streams[arg % numStreams], m.numVertices, AnyType(arg / 16));
        break;
      case 2: PackPositions(m, AnyType(arg)); break;
      case 3: ExpandIndices(m); break;
    }
  }
  FreeMesh(m);
  return 0;
}
