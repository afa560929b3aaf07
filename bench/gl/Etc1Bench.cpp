// ETC1 encoding speed (megapixels per second of wall time) and quality (PSNR of the decoded
// picture against the original, in dB) of the encoder against the one it replaced, side by side
// on the same pictures: the demo's road and stone textures and a picture of fine noise, stars
// on black and a near-white corner (where the large modifier tables clamp).
//
// Run: build/bin/bench_etc1 (nice it on a shared machine). The encoder uses the machine's cores;
// the one it replaced used one. "Time" is wall time, "CPU" the whole process's CPU time (all
// threads), so their ratios give the speed-up in time and in work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "content/Images.h"
#include "gltools/QORTDecompress.h"
#include "gltools/QORTextureWriter.h"

namespace {

// ---- The encoder as it was: the same search, every table and modifier measured in full, on
// one thread. Kept to measure against.
namespace before {

inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

constexpr int kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

inline int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct EtcHalf {
  int table = 0;
  uint32_t error = 0;
  uint8_t index[8] = {};
};

// The best table and per-pixel modifiers for 8 pixels around one base colour.
EtcHalf FitHalf(const int (*px)[3], const int base[3]) {
  EtcHalf best;
  best.error = ~0u;
  for (int t = 0; t < 8; ++t) {
    const int mods[4] = {kEtcModifiers[t][0], kEtcModifiers[t][1], -kEtcModifiers[t][0],
                         -kEtcModifiers[t][1]};
    EtcHalf h;
    h.table = t;
    for (int i = 0; i < 8; ++i) {
      uint32_t bestErr = ~0u;
      for (int k = 0; k < 4; ++k) {
        uint32_t e = 0;
        for (int c = 0; c < 3; ++c) {
          const int d = ClampByte(base[c] + mods[k]) - px[i][c];
          e += uint32_t(d * d);
        }
        if (e < bestErr) {
          bestErr = e;
          h.index[i] = uint8_t(k);
        }
      }
      h.error += bestErr;
    }
    if (h.error < best.error) best = h;
  }
  return best;
}

void EncodeEtcBlock(const uint8_t block[16][4], uint8_t* out) {
  uint64_t bestError = ~uint64_t(0);
  uint32_t bestHi = 0, bestLo = 0;
  for (int flip = 0; flip < 2; ++flip) {
    // The two halves' pixels, and where each pixel of the block lives in them.
    int px[2][8][3];
    int slot[16][2];
    int count[2] = {0, 0};
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int half = flip ? (y >= 2) : (x >= 2);
        for (int c = 0; c < 3; ++c) px[half][count[half]][c] = block[y * 4 + x][c];
        slot[y * 4 + x][0] = half;
        slot[y * 4 + x][1] = count[half]++;
      }
    }
    int mean[2][3];
    for (int s = 0; s < 2; ++s) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += px[s][i][c];
        mean[s][c] = (sum + 4) / 8;
      }
    }
    for (int diff = 0; diff < 2; ++diff) {
      int code[2][3], base[2][3];
      bool usable = true;
      for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 2; ++s) {
          if (diff) {
            code[s][c] = (mean[s][c] * 31 + 127) / 255;
            base[s][c] = (code[s][c] << 3) | (code[s][c] >> 2);
          } else {
            code[s][c] = (mean[s][c] * 15 + 127) / 255;
            base[s][c] = code[s][c] * 17;
          }
        }
        const int d = code[1][c] - code[0][c];
        if (diff && (d < -4 || d > 3)) usable = false;
      }
      if (!usable) continue;
      const EtcHalf halves[2] = {FitHalf(px[0], base[0]), FitHalf(px[1], base[1])};
      const uint64_t error = uint64_t(halves[0].error) + halves[1].error;
      if (error >= bestError) continue;
      bestError = error;
      uint32_t hi = 0;
      for (int c = 0; c < 3; ++c) {
        if (diff) {
          hi |= uint32_t(code[0][c]) << (27 - 8 * c);
          hi |= uint32_t((code[1][c] - code[0][c]) & 7) << (24 - 8 * c);
        } else {
          hi |= uint32_t(code[0][c]) << (28 - 8 * c);
          hi |= uint32_t(code[1][c]) << (24 - 8 * c);
        }
      }
      hi |= uint32_t(halves[0].table) << 5 | uint32_t(halves[1].table) << 2;
      hi |= uint32_t(diff) << 1 | uint32_t(flip);
      uint32_t lo = 0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          const int index = halves[slot[y * 4 + x][0]].index[slot[y * 4 + x][1]];
          const int bit = x * 4 + y;
          lo |= uint32_t(index >> 1) << (bit + 16) | uint32_t(index & 1) << bit;
        }
      }
      bestHi = hi;
      bestLo = lo;
    }
  }
  PutBE32(out, bestHi);
  PutBE32(out + 4, bestLo);
}

void Encode(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
  const uint32_t blocksX = std::max<uint32_t>(1, (width + 3) / 4);
  const uint32_t blocksY = std::max<uint32_t>(1, (height + 3) / 4);
  uint8_t block[16][4] = {};
  for (uint32_t by = 0; by < blocksY; ++by) {
    for (uint32_t bx = 0; bx < blocksX; ++bx, out += 8) {
      for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
          const uint32_t sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
          std::memcpy(block[y * 4 + x], rgba + (size_t(sy) * width + sx) * 4, 4);
        }
      }
      EncodeEtcBlock(block, out);
    }
  }
}

}  // namespace before

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};

Picture FromImage(const MoxContent::Image& img) {
  return {uint32_t(img.width), uint32_t(img.height), img.rgba};
}

Picture Sparse(uint32_t size) {
  Picture p{size, size, std::vector<uint8_t>(size_t(size) * size * 4, 255)};
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* o = &p.rgba[(size_t(y) * size + x) * 4];
      const uint32_t r = rng() % 256;
      if (x < size / 2) {
        o[0] = uint8_t((x / 3) % 2 ? 180 + r / 8 : 60 + r / 8), o[1] = uint8_t(100 + r / 2), o[2] = uint8_t(y % 7 < 3 ? 20 : 230);
      } else {
        const uint8_t l = r > 250 ? 255 : (y > size / 2 ? uint8_t(250 - r % 8) : uint8_t(3 + r % 6));
        o[0] = o[1] = l, o[2] = uint8_t(std::min(255, l + 10));
      }
    }
  }
  return p;
}

const Picture& ThePicture(int which) {
  static const Picture pictures[3] = {FromImage(MoxContent::RoadImage(1024, 512)),
                                      FromImage(MoxContent::StoneImage(512, 512)), Sparse(512)};
  return pictures[which];
}

const char* const kNames[3] = {"road 1024x512", "stone 512x512", "noise and stars 512x512"};

double Psnr(const Picture& p, const std::vector<uint8_t>& etc) {
  std::vector<uint8_t> out(p.rgba.size());
  QORTDecompressETC(etc.data(), p.width, p.height, out.data());
  double sum = 0;
  for (size_t i = 0; i < out.size(); i += 4)
    for (int c = 0; c < 3; ++c) sum += double((int(out[i + c]) - int(p.rgba[i + c])) * (int(out[i + c]) - int(p.rgba[i + c])));
  const double mse = sum / (double(p.width) * p.height * 3);
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

template <void (*Encode)(const uint8_t*, uint32_t, uint32_t, uint8_t*)>
void Run(benchmark::State& state) {
  const Picture& p = ThePicture(int(state.range(0)));
  std::vector<uint8_t> etc(QORTETCCompressedSize(p.width, p.height));
  for (auto _ : state) {
    Encode(p.rgba.data(), p.width, p.height, etc.data());
    benchmark::DoNotOptimize(etc.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(int64_t(state.iterations()) * p.width * p.height);
  state.counters["PSNR_dB"] = Psnr(p, etc);
}

void Fastest(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
  QORTEncodeETC1(rgba, width, height, out, QORT_ENCODER_FASTEST);
}
void Portable(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
  QORTEncodeETC1(rgba, width, height, out, QORT_ENCODER_PORTABLE);
}

void BM_Etc1Before(benchmark::State& state) { Run<before::Encode>(state); }
void BM_Etc1(benchmark::State& state) { Run<Fastest>(state); }
void BM_Etc1Portable(benchmark::State& state) { Run<Portable>(state); }

// Each picture: the encoder as it was, then the new one with the fastest code this processor
// has, then with the code for processors without vector instructions.
BENCHMARK(BM_Etc1Before)->DenseRange(0, 2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Etc1)->DenseRange(0, 2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Etc1Portable)->DenseRange(0, 2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
