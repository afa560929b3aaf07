// Time of each step of the content generation (it runs on every clean build and in CI):
// synthesizing and encoding the soundtrack, and, with the scene and texture writers, building
// and writing the scene and encoding every texture.
#include "content/Soundtrack.h"
#include "content/DemoContent.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SynthesizeSoundtrack(benchmark::State& state) {
  for (auto _ : state) {
    MoxContent::StereoBuffer pcm;
    MoxContent::SynthesizeSoundtrack(MoxContent::SoundtrackDesc{}, pcm);
    benchmark::DoNotOptimize(pcm.left.data());
  }
}
BENCHMARK(BM_SynthesizeSoundtrack)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EncodeMp3(benchmark::State& state) {
  MoxContent::StereoBuffer pcm;
  MoxContent::SynthesizeSoundtrack(MoxContent::SoundtrackDesc{}, pcm);
  for (auto _ : state) {
    std::vector<unsigned char> mp3;
    if (!MoxContent::EncodeMp3(pcm, MoxContent::Mp3Desc{}, mp3, nullptr)) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(mp3.data());
  }
}
BENCHMARK(BM_EncodeMp3)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BuildAndWriteScene(benchmark::State& state) {
  for (auto _ : state) {
    MoxScene::SceneBuilder builder(MoxContent::kDemoFrames);
    MoxContent::BuildDemoScene(builder);
    SceneModel model;
    std::vector<uint8_t> bytes;
    if (!builder.Build(model, nullptr) || SceneWrite(model, bytes) != 0) state.SkipWithError("scene failed");
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_BuildAndWriteScene)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MakeAndEncodeTextures(benchmark::State& state) {
  for (auto _ : state) {
    for (const MoxContent::DemoTexture& t : MoxContent::DemoTextures()) {
      std::vector<uint8_t> file;
      if (!MoxContent::EncodeDemoTexture(t, &file, nullptr)) state.SkipWithError("texture failed");
      benchmark::DoNotOptimize(file.data());
    }
  }
}
BENCHMARK(BM_MakeAndEncodeTextures)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
