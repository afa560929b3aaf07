// What the string's exact-fit growth costs next to std::string's geometric growth, and the
// cost of walking a loaded file through a byte source in the small reads a scene reader makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QORTSource.h"
#include "foundation/QORTString.h"

// k single-character appends: one reallocation per append for CQORTString.
static void BM_AppendCharsQORTString(benchmark::State& state) {
  const int64_t k = state.range(0);
  for (auto _ : state) {
    CQORTString s;
    for (int64_t i = 0; i < k; ++i) s.push_back('x');
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetItemsProcessed(state.iterations() * k);
}
BENCHMARK(BM_AppendCharsQORTString)->Arg(64)->Arg(1024)->Arg(16384);

static void BM_AppendCharsStdString(benchmark::State& state) {
  const int64_t k = state.range(0);
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < k; ++i) s.push_back('x');
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetItemsProcessed(state.iterations() * k);
}
BENCHMARK(BM_AppendCharsStdString)->Arg(64)->Arg(1024)->Arg(16384);

// A path as the loader builds it: read path + file name.
static void BM_BuildPath(benchmark::State& state) {
  const CQORTString readPath("/opt/moxplayer/bin/skellington/");
  for (auto _ : state) {
    CQORTString full = readPath + "skellington.MOX";
    benchmark::DoNotOptimize(full.c_str());
  }
}
BENCHMARK(BM_BuildPath);

// 1 MiB read as 4-byte values through the abstract source.
static void BM_SourceStreamRead4(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20, 0x5A);
  CSourceStream stream;
  for (auto _ : state) {
    stream.OpenMemory(data.data(), static_cast<uint32_t>(data.size()));
    CSource& src = stream;
    uint32_t value = 0, sum = 0;
    while (src.ReadBytes(&value, 4)) sum += value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_SourceStreamRead4);

BENCHMARK_MAIN();
