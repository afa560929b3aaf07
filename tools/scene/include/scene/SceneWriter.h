// SceneWriter: writes a SceneModel as a MOX file, and helpers to build a model from code.
//
// Use (a scene built by hand):
//     SceneModel m;
//     SceneCounts counts; counts.nodes = 2; counts.meshNodes = 1; counts.meshes = 1;
//     SceneAllocateRecords(m, counts);               // records with their defaults
//     m.nodes[0].name = SceneNewString("box");
//     m.nodes[0].objectIndex = 0;
//     SceneSetKeys(m.nodes[1], SceneChannel::Position, positions, numFrames, nullptr);
//     SceneSetStream(m.meshes[0].positions, VertexDataType::Float, 3, xyz, numVertices);
//     std::vector<uint8_t> bytes;
//     SceneWrite(m, bytes);                          // or SceneWriteFile(m, "box.MOX")
//
// The writer puts every block in the format's writer order and closes each one, data blocks
// included, with an end mark of its own tag. Null arrays and null strings are omitted; text
// attachments are written only when not empty. The lengths of the arrays it writes follow from
// the model's counts, exactly as the reader and the animation read them:
//   - a fixed channel (flag clear): one key; an animated channel: one key per frame, or, with
//     an index array of one entry per frame, up to the largest index plus one key;
//   - fovAnimation: one value per frame; stripLengths: numStrips; bones: maxBonesPerBatch x
//     numBatches; boneCounts and faceOffsets: numBatches;
//   - separate streams: numVertices x stride bytes; faces: the index count x stride bytes;
//     interleaved block: numVertices x the largest stride of the attribute streams.
// (A scene without frames counts as one frame for animated channels and fovAnimation.)
//
// What it does not do: it does not check that the model would pass the reader's validation
// (indices inside their lists, no parent cycles): write, then load, to find out. It never
// writes the fixed-value node blocks; every key goes into the key arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/SceneModel.h"

struct SceneWriteOptions {
  const void* attachment1 = nullptr;  // first text attachment, written when size is not 0
  uint32_t attachment1Size = 0;
  const void* attachment2 = nullptr;  // second text attachment
  uint32_t attachment2Size = 0;
};

// Appends the file's bytes to `out`. 0 = success; 1 when a count is negative or an array that a
// count needs is missing (the reason goes to `reason` when given; `out` is then unchanged).
int32_t SceneWrite(const SceneModel& model, std::vector<uint8_t>& out,
                   const SceneWriteOptions& options = SceneWriteOptions(),
                   std::string* reason = nullptr);
// Writes the file at a path (not through the read path). 1 also when the file cannot be written.
int32_t SceneWriteFile(const SceneModel& model, const char* path,
                       const SceneWriteOptions& options = SceneWriteOptions(),
                       std::string* reason = nullptr);

// ---------------------------------------------------------------------------------------------
// Building a model from code
// ---------------------------------------------------------------------------------------------

struct SceneCounts {
  int32_t cameras = 0;
  int32_t lights = 0;
  int32_t meshes = 0;
  int32_t nodes = 0;
  int32_t meshNodes = 0;
  int32_t textures = 0;
  int32_t materials = 0;
  int32_t frames = 0;
};

// Releases the model and allocates its record arrays with the defaults a file gives them:
// materials as before their block is read, meshes with an identity unpackMatrix, nodes with
// parent, material and object index -1, cameras and lights without a target. 0 = success,
// 1 = out of memory or a negative count (the model is then empty).
int32_t SceneAllocateRecords(SceneModel& model, const SceneCounts& counts);

enum class SceneChannel { Position = 0, Rotation = 1, Scale = 2, Matrix = 3 };
// Floats per key of a channel: 3, 4, 7 (sx, sy, sz and four unused) and 16.
int32_t SceneChannelKeyFloats(SceneChannel channel);

// Sets a node channel from numKeys keys (of SceneChannelKeyFloats floats; a Scale key may be
// given as 7 floats). One key makes a fixed channel; more keys an animated one with its flag
// set. With `indices` (numFrames entries, float offsets into the keys) the channel is animated
// through the index array. Frees what the channel held. 0 = success, 1 = out of memory.
int32_t SceneSetKeys(SceneNode& node, SceneChannel channel, const float* keys, int32_t numKeys,
                     const int32_t* indices = nullptr, int32_t numFrames = 0);

// Gives a separate stream its own copy of numVertices values of `count` x type: stride is the
// value size. Frees what the stream held. 0 = success, 1 = out of memory.
int32_t SceneSetStream(VertexStream& stream, VertexDataType type, int32_t count, const void* data,
                       int32_t numVertices);

// Copies of arrays in the model's ownership (null for 0 elements or out of memory).
float* SceneNewFloats(const float* values, size_t n);
int32_t* SceneNewInts(const int32_t* values, size_t n);
