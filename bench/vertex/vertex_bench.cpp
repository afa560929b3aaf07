// The two storage-wide vertex operations on a mesh of a million vertices, next to memcpy over
// the same bytes: each operation is a single pass, so its bytes per second are compared with
// a plain copy of the source data. Two memcpy baselines run in the same program: into a buffer
// already in use, and into a buffer freshly allocated per copy (as the operations allocate
// their result, and pay for the first touch of its pages). Run with --reuse-pages to keep
// large blocks on the heap (see main).
//
// Mesh: positions Float x3, normals Float x3, UVs Float x2, colours UByte4: 36 bytes a vertex.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/VertexData.h"

namespace {

constexpr int32_t kVertices = 1000000;
constexpr int64_t kVertexBytes = 36;
constexpr int64_t kPositionBytes = 12;

VertexStream FilledStream(VertexDataType type, int32_t count, int32_t stride, uint32_t seed) {
  VertexStream s{type, count, stride, SceneAlloc(static_cast<size_t>(kVertices) * stride, false)};
  float* f = static_cast<float*>(s.data);
  const int64_t n = static_cast<int64_t>(kVertices) * stride / 4;
  for (int64_t i = 0; i < n; ++i) f[i] = static_cast<float>((i * 2654435761u + seed) % 2001) / 1000.0f - 1.0f;
  return s;
}

struct BenchMesh {
  SceneMesh mesh;
  BenchMesh() {
    SceneMeshDefaults(mesh);
    mesh.numVertices = kVertices;
    mesh.positions = FilledStream(VertexDataType::Float, 3, 12, 1);
    mesh.normals = FilledStream(VertexDataType::Float, 3, 12, 2);
    mesh.numUVSets = 1;
    mesh.uvSets = SceneNewRecords<VertexStream>(1);
    mesh.uvSets[0] = FilledStream(VertexDataType::Float, 2, 8, 3);
    mesh.colours = FilledStream(VertexDataType::UByte4, 1, 4, 4);
  }
  ~BenchMesh() {
    if (mesh.interleaved != nullptr) {
      SceneFree(mesh.interleaved);
    } else {
      for (VertexStream* s : {&mesh.positions, &mesh.normals, &mesh.uvSets[0], &mesh.colours}) SceneFree(s->data);
    }
    delete[] mesh.uvSets;
  }
};

// memcpy of `bytes` from a source refilled (untimed) before each copy, as the operations'
// sources are, into a buffer in use or into one allocated for each copy.
void Memcpy(benchmark::State& state, int64_t bytes, bool fresh) {
  const size_t size = static_cast<size_t>(bytes);
  char* origin = static_cast<char*>(std::malloc(size));
  char* src = static_cast<char*>(std::malloc(size));
  char* warm = static_cast<char*>(std::malloc(size));
  std::memset(origin, 1, size);
  std::memset(warm, 2, size);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(src, origin, size);
    state.ResumeTiming();
    char* dst = fresh ? static_cast<char*>(std::malloc(size)) : warm;
    std::memcpy(dst, src, size);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    if (fresh) std::free(dst);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::free(warm);
  std::free(src);
  std::free(origin);
}

void BM_MemcpyMeshWarm(benchmark::State& state) { Memcpy(state, kVertices * kVertexBytes, false); }
void BM_MemcpyMeshFresh(benchmark::State& state) { Memcpy(state, kVertices * kVertexBytes, true); }
void BM_MemcpyPositionsWarm(benchmark::State& state) { Memcpy(state, kVertices * kPositionBytes, false); }
void BM_MemcpyPositionsFresh(benchmark::State& state) { Memcpy(state, kVertices * kPositionBytes, true); }

// Separate -> interleaved (and, untimed, back again for the next iteration).
void BM_ToggleToInterleaved(benchmark::State& state) {
  BenchMesh b;
  for (auto _ : state) {
    ToggleInterleaved(b.mesh, 4);
    benchmark::DoNotOptimize(b.mesh.interleaved);
    state.PauseTiming();
    ToggleInterleaved(b.mesh, 4);
    state.ResumeTiming();
  }
  if (b.mesh.interleaved != nullptr) state.SkipWithError("mesh was not switched back");
  state.SetBytesProcessed(state.iterations() * kVertices * kVertexBytes);
}

// Interleaved -> separate.
void BM_ToggleToSeparate(benchmark::State& state) {
  BenchMesh b;
  ToggleInterleaved(b.mesh, 4);
  for (auto _ : state) {
    ToggleInterleaved(b.mesh, 4);
    benchmark::DoNotOptimize(b.mesh.positions.data);
    state.PauseTiming();
    ToggleInterleaved(b.mesh, 4);
    state.ResumeTiming();
  }
  if (b.mesh.interleaved == nullptr) state.SkipWithError("mesh was not switched back");
  state.SetBytesProcessed(state.iterations() * kVertices * kVertexBytes);
}

// Float x3 positions to another type; untimed, the stream is refilled as Float for the next
// iteration. Bytes processed are the Float source bytes.
void ConvertPositions(benchmark::State& state, VertexDataType to) {
  VertexStream source = FilledStream(VertexDataType::Float, 3, 12, 5);
  VertexStream s{VertexDataType::Float, 3, 12, SceneAlloc(kVertices * kPositionBytes, false)};
  for (auto _ : state) {
    state.PauseTiming();
    if (s.stride != 12) {
      SceneFree(s.data);
      s.data = SceneAlloc(kVertices * kPositionBytes, false);
    }
    std::memcpy(s.data, source.data, kVertices * kPositionBytes);
    s.type = VertexDataType::Float;
    s.count = 3;
    s.stride = 12;
    state.ResumeTiming();
    ConvertStreamType(s, kVertices, to);
    benchmark::DoNotOptimize(s.data);
  }
  if (s.type != to) state.SkipWithError("stream was not converted");
  state.SetBytesProcessed(state.iterations() * kVertices * kPositionBytes);
  SceneFree(s.data);
  SceneFree(source.data);
}

void BM_ConvertFloatToShortNorm(benchmark::State& state) { ConvertPositions(state, VertexDataType::ShortNorm); }
void BM_ConvertFloatToIntInPlace(benchmark::State& state) { ConvertPositions(state, VertexDataType::Int); }
void BM_ConvertFloatToRGBA(benchmark::State& state) { ConvertPositions(state, VertexDataType::RGBA); }

}  // namespace

BENCHMARK(BM_MemcpyMeshWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyMeshFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToggleToInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToggleToSeparate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyPositionsWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyPositionsFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFloatToShortNorm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFloatToIntInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertFloatToRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

// --reuse-pages: large blocks come from the heap and are reused instead of being mapped
// afresh for every allocation, so that the figures show the copying and not the first touch
// of new pages (which, on a virtual machine, can cost more than the copy itself).
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reuse-pages") == 0) {
      mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
      mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
