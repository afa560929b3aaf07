// Scene benchmarks.
//
//   Load/*:   loading a generated scene of about 50 MB (many interleaved meshes, long
//             animations) from memory, beside a memcpy of the same bytes in the same run.
//             Target: the load at least half as fast as the memcpy.
//   World/*:  world matrices of a 1,000-node hierarchy (depth up to 10, every node animated in
//             position, rotation and scale) at a new frame, and again at the same frame (the
//             cached path, a copy). Target: under 50 ns per node at a new frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

namespace {

// --- a large scene --------------------------------------------------------------------------

const int32_t kMeshes = 200;
const int32_t kVertices = 5000;
const int32_t kStride = 32;  // position 12, normal 12, uv 8
const int32_t kFrames = 1000;
const int32_t kAnimatedNodes = 500;

std::vector<uint8_t> MakeLargeScene() {
  SceneModel m;
  SceneCounts counts;
  counts.meshes = kMeshes;
  counts.meshNodes = kMeshes;
  counts.nodes = kMeshes + kAnimatedNodes;
  counts.materials = 1;
  counts.frames = kFrames;
  SceneAllocateRecords(m, counts);
  m.materials[0].name = SceneNewString("default");
  std::vector<uint8_t> vertices(static_cast<size_t>(kVertices) * kStride);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint16_t> indices(static_cast<size_t>(kVertices) * 2);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>((i * 13) % kVertices);
  for (int32_t i = 0; i < kMeshes; ++i) {
    SceneMesh& mesh = m.meshes[i];
    mesh.numVertices = kVertices;
    mesh.numFaces = static_cast<int32_t>(indices.size() / 3);
    SceneSetStream(mesh.faces, VertexDataType::UnsignedShort, 1, indices.data(),
                   static_cast<int32_t>(mesh.numFaces * 3));
    mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(vertices.size(), false));
    std::memcpy(mesh.interleaved, vertices.data(), vertices.size());
    mesh.numUVSets = 1;
    mesh.uvSets = SceneNewRecords<VertexStream>(1);
    VertexStream* streams[3] = {&mesh.positions, &mesh.normals, &mesh.uvSets[0]};
    const int32_t comps[3] = {3, 3, 2}, offsets[3] = {0, 12, 24};
    for (int s = 0; s < 3; ++s) {
      streams[s]->type = VertexDataType::Float;
      streams[s]->count = comps[s];
      streams[s]->stride = kStride;
      SetStreamOffset(*streams[s], static_cast<uintptr_t>(offsets[s]));
    }
    m.nodes[i].objectIndex = i;
    m.nodes[i].materialIndex = 0;
    m.nodes[i].parentIndex = kMeshes + i % kAnimatedNodes;
  }
  std::vector<float> positions(static_cast<size_t>(kFrames) * 3), rotations(static_cast<size_t>(kFrames) * 4);
  for (int32_t f = 0; f < kFrames; ++f) {
    positions[f * 3] = static_cast<float>(f);
    const float a = 0.01f * f;
    rotations[f * 4 + 2] = std::sin(a);
    rotations[f * 4 + 3] = std::cos(a);
  }
  for (int32_t i = kMeshes; i < kMeshes + kAnimatedNodes; ++i) {
    SceneSetKeys(m.nodes[i], SceneChannel::Position, positions.data(), kFrames);
    SceneSetKeys(m.nodes[i], SceneChannel::Rotation, rotations.data(), kFrames);
    m.nodes[i].parentIndex = i > kMeshes ? kMeshes + (i - kMeshes - 1) / 4 : -1;
  }
  std::vector<uint8_t> bytes;
  SceneWrite(m, bytes);
  return bytes;
}

const std::vector<uint8_t>& LargeScene() {
  static const std::vector<uint8_t> bytes = MakeLargeScene();
  return bytes;
}

void BM_LoadFromMemory(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = LargeScene();
  for (auto _ : state) {
    SceneModel m;
    if (m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
      state.SkipWithError("load refused");
      break;
    }
    benchmark::DoNotOptimize(m.nodes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = LargeScene();
  std::vector<uint8_t> copy(bytes.size(), 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// --- a 1,000-node hierarchy -----------------------------------------------------------------

const int32_t kNodes = 1000;
const int32_t kHierarchyFrames = 100;

void MakeHierarchy(SceneModel& m, bool animatedRotation = true) {
  SceneCounts counts;
  counts.nodes = kNodes;
  counts.frames = kHierarchyFrames;
  SceneAllocateRecords(m, counts);
  std::vector<float> positions(kHierarchyFrames * 3), rotations(kHierarchyFrames * 4),
      scales(kHierarchyFrames * 7);
  for (int32_t f = 0; f < kHierarchyFrames; ++f) {
    positions[f * 3] = 0.1f * f;
    positions[f * 3 + 1] = 1.0f;
    const float a = 0.05f * f;
    rotations[f * 4 + 0] = 0.6f * std::sin(a);
    rotations[f * 4 + 1] = 0.8f * std::sin(a);
    rotations[f * 4 + 3] = std::cos(a);
    scales[f * 7] = scales[f * 7 + 1] = scales[f * 7 + 2] = 1.0f + 0.001f * f;
  }
  // Depth up to 10: node i's parent is (i - 1) / 2 while that stays within 10 levels; deeper
  // nodes hang from a node of level 9.
  std::vector<int32_t> depth(kNodes, 0);
  for (int32_t i = 0; i < kNodes; ++i) {
    SceneNode& n = m.nodes[i];
    SceneSetKeys(n, SceneChannel::Position, positions.data(), kHierarchyFrames);
    if (animatedRotation) {
      SceneSetKeys(n, SceneChannel::Rotation, rotations.data(), kHierarchyFrames);
    } else {
      SceneSetKeys(n, SceneChannel::Rotation, rotations.data() + 4, 1);
    }
    SceneSetKeys(n, SceneChannel::Scale, scales.data(), kHierarchyFrames);
    int32_t parent = i == 0 ? -1 : (i - 1) / 2;
    while (parent >= 0 && depth[parent] >= 9) parent = (parent - 1) / 2;
    n.parentIndex = parent;
    depth[i] = parent < 0 ? 0 : depth[parent] + 1;
  }
  std::vector<uint8_t> bytes;
  SceneWrite(m, bytes);
  m.Release();
  m.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Every node of every iteration as an item, and the time per node.
void CountNodes(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNodes);
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kNodes,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// state.range(0): 1 when the rotations are animated (blended with QuatSlerp), 0 when each node
// has one fixed rotation key (positions and scales stay animated).
void BM_WorldMatricesAtANewFrame(benchmark::State& state) {
  SceneModel m;
  MakeHierarchy(m, state.range(0) != 0);
  float frame = 0.37f;
  Mat4 w;
  for (auto _ : state) {
    frame += 0.61f;
    if (frame >= kHierarchyFrames - 1) frame -= kHierarchyFrames - 2;
    m.SetAnimationFrame(frame);
    for (int32_t i = 0; i < kNodes; ++i) {
      m.WorldMatrix(i, w);
      benchmark::DoNotOptimize(w);
    }
  }
  CountNodes(state);
}

void BM_WorldMatricesCached(benchmark::State& state) {
  SceneModel m;
  MakeHierarchy(m);
  m.SetAnimationFrame(12.5f);
  Mat4 w;
  for (int32_t i = 0; i < kNodes; ++i) m.WorldMatrix(i, w);
  for (auto _ : state) {
    for (int32_t i = 0; i < kNodes; ++i) {
      m.WorldMatrix(i, w);
      benchmark::DoNotOptimize(w);
    }
  }
  CountNodes(state);
}

void BM_WorldMatricesUncached(benchmark::State& state) {
  SceneModel m;
  MakeHierarchy(m);
  m.SetAnimationFrame(12.5f);
  Mat4 w;
  for (auto _ : state) {
    for (int32_t i = 0; i < kNodes; ++i) {
      m.WorldMatrixUncached(m.nodes[i], w);
      benchmark::DoNotOptimize(w);
    }
  }
  CountNodes(state);
}

}  // namespace

BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldMatricesAtANewFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldMatricesCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorldMatricesUncached)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
