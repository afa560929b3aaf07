// Import time of the large scene (LargeScene.h: about 103 000 triangles, 100 bones, 300 frames,
// four pictures) with each texture mode, and the share of it spent on textures (decoding,
// resizing, encoding). The scene is written once into a temporary folder.
// Then the ETC1 import as programs run it, in the confined child: without the caches (as
// mox-import --no-cache), and through the import caches with the caches empty, with every
// picture in the texture cache (a geometry change), and with the whole import cached (a start
// on an unchanged file).
#include "LargeScene.h"
#include "import/ImportCache.h"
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

void BM_ImportConfinedNoCache(benchmark::State& state) {
  const std::string in = SceneFile();
  const std::string out = std::filesystem::path(in).parent_path() / "large.MOX";
  MoxImport::ImportSummary summary;
  for (auto _ : state) {
    std::string why;
    if (!MoxImport::ImportSceneConfined(in, out, MoxImport::ImportOptions(), MoxImport::ChildLimits(), nullptr, &summary,
                                        &why))
      state.SkipWithError(why.c_str());
  }
  state.counters["texture_s"] = summary.textureSeconds;
}
BENCHMARK(BM_ImportConfinedNoCache)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportThroughCache(benchmark::State& state) {
  const char* labels[] = {"caches empty", "textures cached", "whole import cached"};
  const std::string in = SceneFile();
  const std::string root = std::filesystem::path(in).parent_path() / "cache";
  std::filesystem::remove_all(root);
  MoxImport::CachedScene cached;
  std::string why;
  // Warms the caches the case needs.
  if (state.range(0) > 0 &&
      !MoxImport::ImportThroughCache(root, in, MoxImport::ImportOptions(), MoxImport::ChildLimits(), nullptr, &cached, &why))
    state.SkipWithError(why.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) == 0) std::filesystem::remove_all(root);
    if (state.range(0) == 1) std::filesystem::remove_all(root + "/scenes");
    state.ResumeTiming();
    if (!MoxImport::ImportThroughCache(root, in, MoxImport::ImportOptions(), MoxImport::ChildLimits(), nullptr, &cached,
                                       &why))
      state.SkipWithError(why.c_str());
  }
  state.SetLabel(labels[state.range(0)]);
  state.counters["hit"] = cached.hit;
  state.counters["textures_from_cache"] = cached.summary.texturesFromCache;
}
BENCHMARK(BM_ImportThroughCache)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
