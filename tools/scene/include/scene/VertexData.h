// VertexData: the vertex value codec and the mesh stream operations built on it.
//
// Purpose
//   Turns one stored vertex value of any VertexDataType into four floats and back, and offers
//   the stream operations that use it: re-encoding a stream into another type, packing
//   positions into a small integer type (setting the mesh's unpackMatrix), switching a mesh
//   between separate and interleaved storage, and expanding indexed vertices.
//
// Use
//   Vec4 v = DecodeVertexValue(stream.type, bytes, stream.count);   // defaults (0, 0, 0, 1)
//   EncodeVertexValue(VertexDataType::RGBA, out, 4, components);
//   ConvertStreamType(mesh.normals, mesh.numVertices, VertexDataType::ShortNorm);
//   if (PackPositions(mesh, VertexDataType::UnsignedShort) != 0) { /* refused */ }
//   ToggleInterleaved(mesh, 4);   // separate -> interleaved (or back)
//   ExpandIndices(mesh);          // interleaved mesh: one vertex per index
//
// Rules
//   - Every float-to-integer conversion truncates toward zero. Values outside an integer type's
//     range are not clamped (except where a type says so): the truncated integer keeps the low
//     bits of the type's width. NaN becomes 0 and infinities saturate before that, so every
//     input has a defined result.
//   - Arrays made here are allocated like the scene reader's arrays and freed by
//     SceneModel::Release like theirs. Each operation allocates its result once and makes one
//     pass over the vertices; conversions between types of equal size work in place.
//   - A stream or mesh an operation cannot work on (no data, no vertices, a stride too small
//     for its values, offsets outside the vertex, an index beyond the vertices, an unknown type)
//     is left exactly as it was. Nothing reads or writes outside the arrays the records
//     describe.
//
// Does not
//   - Reorder or negate components, permute triangle corners, convert lists and strips, pack
//     bone indices and weights, skin vertices, flatten a scene into world space or generate
//     tangents.
//   - Check that an array is as long as its record says: the records are trusted to describe
//     the arrays they point to (the scene reader makes them so).
#pragma once

#include <cstdint>

#include "math/QORTMath.h"
#include "scene/SceneModel.h"

// Reads one stored value (for the scalar types, `count` consecutive values; at most four) at
// `source`. Components the encoding does not hold are (0, 0, 0, 1); None and unknown types give
// (0, 0, 0, 1) and read nothing.
Vec4 DecodeVertexValue(VertexDataType type, const void* source, int32_t count);

// Writes `count` components in the given encoding at `destination`. Scalar types write `count`
// values and read `count` floats from `components`; packed types (RGBA, ARGB, ARGBPacked,
// UByte4, Dec3N) write one 32-bit word from the first min(count, 4) components and take the
// rest as 0. None and unknown types write nothing.
void EncodeVertexValue(VertexDataType type, void* destination, int32_t count,
                       const float* components);

// Re-encodes a stream that holds its own array (separate storage) into `newType`: packed types
// get count 1, scalar types one value per decoded component; the stride becomes the new value
// size. Same stride: converted in place; otherwise a new array replaces the old one. A stream
// with null data, an unknown old or new type, count <= 0 or numVertices <= 0 is left unchanged,
// as is one whose type already is `newType`.
void ConvertStreamType(VertexStream& stream, int32_t numVertices, VertexDataType newType);

// Maps the positions of a separate-storage mesh into the range of `newType` and sets
// unpackMatrix so that it maps a decoded packed position back to the original one. Returns 0
// on success (at once for a mesh without vertices) and 1 when refused: an interleaved mesh,
// `newType` Float or outside Int..ByteNorm, or positions without usable data. unpackMatrix is
// the identity after a refusal, and nothing else has changed.
int32_t PackPositions(SceneMesh& mesh, VertexDataType newType);

// Separate storage becomes interleaved (attributes placed by value size 4, 2, 1, each group in
// the order positions, normals, tangents, binormals, colours, UV sets, bone indices, bone
// weights; the vertex size rounded up to `alignment` when it is above 1, padding zeroed), or
// interleaved storage becomes separate (each attribute read with its own stride and offset).
// A stream without values (stride 0, no array, count 0 or an unknown type) ends up absent:
// stride 0 and a null data field. The faces are not touched. Refused, leaving the mesh as it
// was: no vertices, a separate stride shorter than its values, an interleaved attribute
// reaching past its stride.
void ToggleInterleaved(SceneMesh& mesh, int32_t alignment);

// For an interleaved mesh: replaces the vertices by one copy of the vertex named by each index
// (indices back to back, 16-bit for an UnsignedShort faces stream, 32-bit for a type of 4-byte
// values), then frees the index data and sets the faces stream's count and stride to 0. The
// vertex size is the positions' stride. Refused, leaving the mesh as it was: separate storage,
// no vertices or indices, an attribute with another stride, other index types, an index
// beyond the vertices.
void ExpandIndices(SceneMesh& mesh);
