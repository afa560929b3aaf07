// Import time of the large scene (LargeScene.h: about 103 000 triangles, 100 bones, 300 frames,
// four pictures) with each texture mode, and the share of it spent on textures (decoding,
// resizing, encoding). The scene is written once into a temporary folder.
#include "LargeScene.h"
#include "import/MoxImport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& SceneFile() {
  static std::string path = [] {
    char templ[] = "/tmp/mox_import_bench_XXXXXX";
    const char* dir = mkdtemp(templ);
    std::string gltf, why;
    if (!dir || !LargeScene::Write(dir, LargeScene::Desc(), &gltf, &why)) std::abort();
    return gltf;
  }();
  return path;
}

void BM_ImportLargeScene(benchmark::State& state) {
  const char* modes[] = {"etc1", "qortc4", "rgba"};
  MoxImport::ImportOptions options;
  MoxImport::ParseTextureMode(modes[state.range(0)], &options.textures);
  const std::string in = SceneFile();
  const std::string out = std::filesystem::path(in).parent_path() / "large.MOX";
  MoxImport::ImportSummary summary;
  double total = 0, textures = 0;
  for (auto _ : state) {
    std::string why;
    if (!MoxImport::ImportScene(in, out, options, nullptr, &summary, &why)) state.SkipWithError(why.c_str());
    total += summary.totalSeconds;
    textures += summary.textureSeconds;
  }
  state.SetLabel(modes[state.range(0)]);
  state.counters["triangles"] = summary.triangles;
  state.counters["bones"] = summary.bones;
  state.counters["batches"] = summary.batches;
  state.counters["frames"] = summary.frames;
  state.counters["texture_s"] = textures / state.iterations();
  state.counters["texture_share"] = total > 0 ? textures / total : 0;
}
BENCHMARK(BM_ImportLargeScene)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
