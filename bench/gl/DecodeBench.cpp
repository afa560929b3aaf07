// Decode speed of the software decoders at 1024 x 1024 (megapixels per second), and, side by
// side in the same run, ETC1 decoded by us and uploaded as RGBA against the same ETC1 image
// uploaded compressed for the driver to take in: once the upload alone, once the upload plus
// one full-size draw that samples every texel (a driver may keep the blocks as they are and
// decode them only when sampling). Ours runs before and after the driver's, so that a change in
// the machine's load during the run shows.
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
#include "gltools/QORTShader.h"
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

// A 1024 x 1024 render target and a program that draws a texture over it once, so that the
// cost of a texture's first use (where a driver may decode what it took compressed) is counted.
struct DrawOnce {
  GLuint fbo = 0, target = 0, program = 0;
  bool ok = false;
  DrawOnce() {
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    GLuint vs = 0, fs = 0;
    CQORTString error;
    const char* attribs[] = {"aPos"};
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
         QORTCompileShaderSource("attribute vec2 aPos; varying vec2 v;\n"
                                 "void main() { v = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }\n",
                                 GL_VERTEX_SHADER, &vs, &error) == 0 &&
         QORTCompileShaderSource("precision mediump float; uniform sampler2D t; varying vec2 v;\n"
                                 "void main() { gl_FragColor = texture2D(t, v); }\n",
                                 GL_FRAGMENT_SHADER, &fs, &error) == 0 &&
         QORTLinkProgram(&program, vs, fs, attribs, 1, &error) == 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  void Draw(GLuint texture) {
    static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kSize, kSize);
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

DrawOnce* Drawer() {
  static DrawOnce* d = Context() ? new DrawOnce() : nullptr;
  return d && d->ok ? d : nullptr;
}

// Upload and first draw: ours (decode, RGBA upload) ...
void BM_EtcDecodedByUsUploadAndDraw(benchmark::State& state) {
  if (!Context() || !Drawer()) return state.SkipWithError("no GL context (run under scripts/with-xvfb)");
  const std::vector<uint8_t>& data = Etc();
  std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const double best = Timed(state, [&] {
    QORTDecompressETC(data.data(), kSize, kSize, rgba.data());
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    Drawer()->Draw(tex);
    glFinish();
  });
  glDeleteTextures(1, &tex);
  Report(state, best);
}

// ... against the driver's (compressed upload, the driver decodes when it samples).
void BM_EtcCompressedToDriverUploadAndDraw(benchmark::State& state) {
  if (!Context() || !Drawer()) return state.SkipWithError("no GL context (run under scripts/with-xvfb)");
  if (!QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture")) {
    return state.SkipWithError("the driver offers no ETC1");
  }
  const std::vector<uint8_t>& data = Etc();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  const double best = Timed(state, [&] {
    glBindTexture(GL_TEXTURE_2D, tex);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_ETC1_RGB8_OES, kSize, kSize, 0,
                           GLsizei(data.size()), data.data());
    Drawer()->Draw(tex);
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
BENCHMARK(BM_EtcDecodedByUsUploadAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EtcCompressedToDriverUploadAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadEtcDecodedByUs)->Unit(benchmark::kMillisecond)->Name("BM_UploadEtcDecodedByUs/again");
BENCHMARK(BM_EtcDecodedByUsUploadAndDraw)->Unit(benchmark::kMillisecond)->Name("BM_EtcDecodedByUsUploadAndDraw/again");
BENCHMARK_MAIN();
