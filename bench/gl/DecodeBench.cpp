// Decode speed of the software decoders at 1024 x 1024 (megapixels per second in the "Mpx/s"
// counter), and, side by side in the same run, ETC1 decoded by us and uploaded as RGBA against
// the same ETC1 image uploaded compressed for the driver to take in.
//
// Run on a display (the upload pair needs a GL context): scripts/with-xvfb build/bin/bench_gl
// Without a display the upload pair reports an error and the decode benchmarks still run.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <chrono>
#include <random>
#include <vector>

#include "gltools/QORTDecompress.h"
#include "gltools/QORTExtensions.h"
#include "gltools/QORTextureWriter.h"
#include "testsupport/GLTestContext.h"

namespace {

constexpr uint32_t kSize = 1024;

// A picture worth encoding: gradients with some noise, so that blocks differ.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(size_t(kSize) * kSize * 4);
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        uint8_t* o = &v[(size_t(y) * kSize + x) * 4];
        o[0] = uint8_t(x / 4 + rng() % 16);
        o[1] = uint8_t(y / 4 + rng() % 16);
        o[2] = uint8_t((x ^ y) & 0xFF);
        o[3] = uint8_t(255 - (rng() % 32));
      }
    }
    return v;
  }();
  return p;
}

const std::vector<uint8_t>& Etc() {
  static const std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(QORTETCCompressedSize(kSize, kSize));
    QORTEncodeETC1(Picture().data(), kSize, kSize, v.data());
    return v;
  }();
  return d;
}

const std::vector<uint8_t>& Qortc(bool twoBpp) {
  static std::vector<uint8_t> d[2];
  std::vector<uint8_t>& v = d[twoBpp];
  if (v.empty()) {
    v.resize(QORTCompressedSize(twoBpp, kSize, kSize));
    QORTEncodeQORTC(Picture().data(), kSize, kSize, twoBpp, true, v.data());
  }
  return v;
}

// Two figures: "Mpx/s" over the thread's CPU time, and "best Mpx/s" from the fastest single
// iteration by the wall clock. On a machine shared with other work the CPU-time figure can be
// skewed by preemption and accounting; the fastest uninterrupted iteration shows what one
// core does.
void Report(benchmark::State& state, double bestSeconds) {
  const double mpx = double(kSize) * kSize / 1e6;
  state.counters["Mpx/s"] = benchmark::Counter(mpx * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["best Mpx/s"] = bestSeconds > 0 ? mpx / bestSeconds : 0;
}

// Runs body once per iteration and returns the fastest iteration's wall time in seconds.
template <typename Body>
double Timed(benchmark::State& state, Body body) {
  double best = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

void BM_DecodeQORTC4(benchmark::State& state) {
  const std::vector<uint8_t>& data = Qortc(false);
  std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
  Report(state, Timed(state, [&] {
    QORTDecompressQORTC(data.data(), 0, kSize, kSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }));
}

void BM_DecodeQORTC2(benchmark::State& state) {
  const std::vector<uint8_t>& data = Qortc(true);
  std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
  Report(state, Timed(state, [&] {
    QORTDecompressQORTC(data.data(), 1, kSize, kSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }));
}

void BM_DecodeETC1(benchmark::State& state) {
  const std::vector<uint8_t>& data = Etc();
  std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
  Report(state, Timed(state, [&] {
    QORTDecompressETC(data.data(), kSize, kSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }));
}

GLTestContext* Context() {
  static GLTestContext* gl = new GLTestContext(GLTestContextDesc{16, 16});
  return gl->Ok() ? gl : nullptr;
}

// Ours: decode to RGBA, upload with glTexImage2D.
void BM_UploadEtcDecodedByUs(benchmark::State& state) {
  if (!Context()) return state.SkipWithError("no GL context (run under scripts/with-xvfb)");
  const std::vector<uint8_t>& data = Etc();
  std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const double best = Timed(state, [&] {
    QORTDecompressETC(data.data(), kSize, kSize, rgba.data());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glFinish();
  });
  glDeleteTextures(1, &tex);
  Report(state, best);
}

// The driver's: the same blocks uploaded compressed.
void BM_UploadEtcCompressedToDriver(benchmark::State& state) {
  if (!Context()) return state.SkipWithError("no GL context (run under scripts/with-xvfb)");
  if (!QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture")) {
    return state.SkipWithError("the driver offers no ETC1");
  }
  const std::vector<uint8_t>& data = Etc();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  const double best = Timed(state, [&] {
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_ETC1_RGB8_OES, kSize, kSize, 0,
                           GLsizei(data.size()), data.data());
    glFinish();
  });
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("compressed upload failed");
  glDeleteTextures(1, &tex);
  Report(state, best);
}

}  // namespace

BENCHMARK(BM_DecodeQORTC2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQORTC4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeETC1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadEtcDecodedByUs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadEtcCompressedToDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadEtcDecodedByUs)->Unit(benchmark::kMillisecond)->Name("BM_UploadEtcDecodedByUs/again");
BENCHMARK_MAIN();
