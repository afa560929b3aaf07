// QOR writing and the ETC1 / QORTC encoders; see gltools/QORTextureWriter.h.
//
// Sections: [sizes] [uncompressed] [etc1] [qortc] [files]
#include "gltools/QORTextureWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "gltools/QORTDecompress.h"

namespace {

inline void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

inline int Luma(const uint8_t* p) { return 2 * p[0] + 5 * p[1] + p[2]; }

// Rounded scaling of an 8-bit value to `bits` bits.
inline uint32_t Quantize(uint8_t v, int bits) {
  const uint32_t max = (1u << bits) - 1;
  return (uint32_t(v) * max + 127) / 255;
}

}  // namespace

// ---- [sizes] -------------------------------------------------------------------------------

uint32_t QORTBitsPerPixel(uint32_t pixelType) {
  switch (pixelType) {
    case QORT_PIXEL_QORTC2:
    case QORT_PIXEL_QORTC2_OLD: return 2;
    case QORT_PIXEL_QORTC4:
    case QORT_PIXEL_QORTC4_OLD:
    case QORT_PIXEL_ETC: return 4;
    case QORT_PIXEL_I8: return 8;
    case QORT_PIXEL_RGBA4444:
    case QORT_PIXEL_RGBA5551:
    case QORT_PIXEL_RGB565:
    case QORT_PIXEL_RGB555:
    case QORT_PIXEL_IA88: return 16;
    case QORT_PIXEL_RGB888: return 24;
    case QORT_PIXEL_RGBA8888: return 32;
    default: return 0;
  }
}

uint64_t QORTLevelByteSize(uint32_t pixelType, uint32_t bitCount, uint32_t width, uint32_t height) {
  bool twoBpp = false;
  if (QORTIsQORTCType(pixelType, &twoBpp) || pixelType == QORT_PIXEL_ETC) {
    uint32_t minW = 4, minH = 4;
    if (pixelType != QORT_PIXEL_ETC) {
      minW = twoBpp ? 16 : 8;
      minH = 8;
    }
    return uint64_t(std::max(width, minW)) * std::max(height, minH) * bitCount / 8;
  }
  return (uint64_t(width) * height * bitCount + 7) / 8;
}

std::vector<uint8_t> QORTDownsampleRGBA(const uint8_t* rgba, uint32_t width, uint32_t height) {
  const uint32_t w = std::max(1u, width / 2), h = std::max(1u, height / 2);
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
      const uint32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
      for (int c = 0; c < 4; ++c) {
        const uint32_t sum = rgba[(size_t(y0) * width + x0) * 4 + c] +
                             rgba[(size_t(y0) * width + x1) * 4 + c] +
                             rgba[(size_t(y1) * width + x0) * 4 + c] +
                             rgba[(size_t(y1) * width + x1) * 4 + c];
        out[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + 2) / 4);
      }
    }
  }
  return out;
}

// ---- [uncompressed] ------------------------------------------------------------------------

bool QORTEncodeLevel(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t pixelType,
                     bool alpha, std::vector<uint8_t>* out) {
  const size_t pixels = size_t(width) * height;
  bool twoBpp = false;
  if (QORTIsQORTCType(pixelType, &twoBpp)) {
    const uint64_t size = QORTCompressedSize(twoBpp, width, height);
    if (size == 0) return false;
    out->assign(size, 0);
    return QORTEncodeQORTC(rgba, width, height, twoBpp, alpha, out->data());
  }
  if (pixelType == QORT_PIXEL_ETC) {
    out->assign(QORTETCCompressedSize(width, height), 0);
    QORTEncodeETC1(rgba, width, height, out->data());
    return true;
  }
  const uint32_t bits = QORTBitsPerPixel(pixelType);
  if (bits == 0) return false;
  out->assign(pixels * bits / 8, 0);
  uint8_t* o = out->data();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgba + i * 4;
    switch (pixelType) {
      case QORT_PIXEL_RGBA4444:
        PutLE16(o + i * 2, Quantize(p[0], 4) << 12 | Quantize(p[1], 4) << 8 |
                               Quantize(p[2], 4) << 4 | Quantize(p[3], 4));
        break;
      case QORT_PIXEL_RGBA5551:
        PutLE16(o + i * 2, Quantize(p[0], 5) << 11 | Quantize(p[1], 5) << 6 |
                               Quantize(p[2], 5) << 1 | (p[3] >= 128 ? 1 : 0));
        break;
      case QORT_PIXEL_RGBA8888: std::memcpy(o + i * 4, p, 4); break;
      case QORT_PIXEL_RGB565:
        PutLE16(o + i * 2, Quantize(p[0], 5) << 11 | Quantize(p[1], 6) << 5 | Quantize(p[2], 5));
        break;
      case QORT_PIXEL_RGB555:
        PutLE16(o + i * 2, Quantize(p[0], 5) << 10 | Quantize(p[1], 5) << 5 | Quantize(p[2], 5));
        break;
      case QORT_PIXEL_RGB888: std::memcpy(o + i * 3, p, 3); break;
      case QORT_PIXEL_I8: o[i] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8); break;
      case QORT_PIXEL_IA88:
        o[i * 2] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        o[i * 2 + 1] = p[3];
        break;
      default: return false;
    }
  }
  return true;
}

// ---- [etc1] --------------------------------------------------------------------------------
//
// The search: per block both splits (two 2 x 4 halves side by side, or two 4 x 2 halves one
// above the other), each with the differential (5-bit) base colours rounded from the halves'
// means where the two are close enough, and the individual (4-bit) ones; per half the modifier
// table with the least squared error, each pixel taking its nearest modifier: the least-error
// encoding of that search (ties go to the first table, modifier and candidate in that order).
//
// The speed: a half is fitted with all eight tables at once, one table per lane of a vector.
// A pixel's squared error against a colour v is |p|^2 + (|v|^2 - 2 v.p); the bracket, three
// multiply-adds per colour, is all that ranks the four colours of a table, and |v|^2 is worked
// out once per half. The lanes hold small integers in floats, which are exact here (every sum
// stays far below 2^24), so the result is that of the integer search. The vector code is
// compiled twice on x86-64, for AVX2 and for the baseline, and the machine picks. Rows of blocks
// are shared out among threads.
namespace {

#if defined(__GNUC__)
typedef float EtcLanes __attribute__((vector_size(32)));    // one float per table
#define MOX_ETC_INLINE inline __attribute__((always_inline))
#if !defined(__clang__)
// Vectors passed by value between these functions would change the calling convention without
// AVX; they are all inlined into one function of this file, so there is no call to agree on.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#else
#error "the ETC1 encoder needs GCC or Clang vector extensions"
#endif

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#define MOX_ETC_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define MOX_ETC_CLONES
#endif

MOX_ETC_INLINE EtcLanes Splat(float v) { return EtcLanes{v, v, v, v, v, v, v, v}; }

// The lesser of each lane (b on a tie), which x86 does in one instruction.
MOX_ETC_INLINE EtcLanes Min(EtcLanes a, EtcLanes b) { return a < b ? a : b; }
MOX_ETC_INLINE EtcLanes Max(EtcLanes a, EtcLanes b) { return a > b ? a : b; }

// The modifier tables' small and large steps, table t in lane t.
constexpr EtcLanes kEtcSmall = {2, 5, 9, 13, 18, 24, 33, 47};
constexpr EtcLanes kEtcLarge = {8, 17, 29, 42, 60, 80, 106, 183};

// A half's eight pixels, one per lane, each channel times -2, and the sum of their squared
// lengths.
struct EtcPixels {
  EtcLanes scaled[3];
  uint32_t norm;
};

// The four colours of a table around a base (modifier order +small, +large, -small, -large),
// clamped to 0..255, and their squared lengths: one table per lane.
struct EtcColours {
  EtcLanes colour[4][3];
  EtcLanes length[4];
};

MOX_ETC_INLINE EtcColours ColoursOf(const int base[3]) {
  const EtcLanes mods[4] = {kEtcSmall, kEtcLarge, -kEtcSmall, -kEtcLarge};
  const EtcLanes zero = Splat(0.0f), top = Splat(255.0f);
  EtcColours k;
  for (int m = 0; m < 4; ++m) {
    for (int c = 0; c < 3; ++c) k.colour[m][c] = Min(Max(Splat(float(base[c])) + mods[m], zero), top);
    k.length[m] = k.colour[m][0] * k.colour[m][0] + k.colour[m][1] * k.colour[m][1] + k.colour[m][2] * k.colour[m][2];
  }
  return k;
}

struct EtcFit {
  int table;
  uint32_t error;
};

// The table with the least error for 8 pixels around one base colour, each pixel taking its
// nearest modifier.
MOX_ETC_INLINE EtcFit FitHalf(const EtcPixels& px, const int base[3]) {
  const EtcColours k = ColoursOf(base);
  // Per table: the sum over the pixels of min over the colours of |v|^2 - 2 v.p.
  EtcLanes error = Splat(0.0f);
  for (int i = 0; i < 8; ++i) {
    const EtcLanes p0 = Splat(px.scaled[0][i]), p1 = Splat(px.scaled[1][i]), p2 = Splat(px.scaled[2][i]);
    EtcLanes q[4];
    for (int m = 0; m < 4; ++m) q[m] = k.length[m] + k.colour[m][0] * p0 + k.colour[m][1] * p1 + k.colour[m][2] * p2;
    error += Min(Min(q[0], q[1]), Min(q[2], q[3]));
  }
  int table = 0;
  for (int t = 1; t < 8; ++t) table = error[t] < error[table] ? t : table;
  return {table, uint32_t(int(error[table]) + int(px.norm))};
}

// Each pixel's nearest modifier (0..3 in modifier order, the first of the least) of one table
// around one base colour, pixel i in lane i.
MOX_ETC_INLINE EtcLanes NearestModifiers(const EtcPixels& px, const int base[3], int table) {
  const EtcColours k = ColoursOf(base);
  EtcLanes q[4];
  for (int m = 0; m < 4; ++m) {
    q[m] = Splat(k.length[m][table]) + Splat(k.colour[m][0][table]) * px.scaled[0] +
           Splat(k.colour[m][1][table]) * px.scaled[1] + Splat(k.colour[m][2][table]) * px.scaled[2];
  }
  const EtcLanes zero = Splat(0.0f), one = Splat(1.0f), two = Splat(2.0f), three = Splat(3.0f);
  const auto m01 = q[1] < q[0], m23 = q[3] < q[2];
  const EtcLanes q01 = m01 ? q[1] : q[0], q23 = m23 ? q[3] : q[2];
  return q23 < q01 ? (m23 ? three : two) : (m01 ? one : zero);
}

// A block's channels in two orders, so that each split's halves are the first and last eight:
// planes[0][c][x * 4 + y] (left and right halves) and planes[1][c][y * 4 + x] (top and bottom).
typedef uint8_t EtcPlanes[2][3][16];

MOX_ETC_INLINE void EncodeEtcBlock(const EtcPlanes& planes, uint8_t* out) {
  typedef uint8_t Bytes __attribute__((vector_size(8)));
  EtcPixels px[2][2];  // per split, its halves
  // The best candidate so far.
  uint64_t bestError = ~uint64_t(0);
  int bestFlip = 0, bestDiff = 0, bestCode[2][3] = {}, bestBase[2][3] = {}, bestTable[2] = {};
  for (int flip = 0; flip < 2; ++flip) {
    int mean[2][3];
    for (int s = 0; s < 2; ++s) {
      px[flip][s].norm = 0;
      for (int c = 0; c < 3; ++c) {
        const uint8_t* p = &planes[flip][c][s * 8];
        Bytes bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        px[flip][s].scaled[c] = __builtin_convertvector(bytes, EtcLanes) * Splat(-2.0f);
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += p[i], px[flip][s].norm += uint32_t(p[i] * p[i]);
        mean[s][c] = (sum + 4) / 8;
      }
    }
    // The differential bases first: they are finer, so they are more often the best.
    for (int diff = 1; diff >= 0; --diff) {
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
      const EtcFit first = FitHalf(px[flip][0], base[0]);
      if (first.error >= bestError) continue;
      const EtcFit second = FitHalf(px[flip][1], base[1]);
      const uint64_t error = uint64_t(first.error) + second.error;
      if (error >= bestError) continue;
      bestError = error;
      bestFlip = flip, bestDiff = diff, bestTable[0] = first.table, bestTable[1] = second.table;
      std::memcpy(bestCode, code, sizeof code);
      std::memcpy(bestBase, base, sizeof base);
    }
  }
  uint32_t hi = 0;
  for (int c = 0; c < 3; ++c) {
    if (bestDiff) {
      hi |= uint32_t(bestCode[0][c]) << (27 - 8 * c);
      hi |= uint32_t((bestCode[1][c] - bestCode[0][c]) & 7) << (24 - 8 * c);
    } else {
      hi |= uint32_t(bestCode[0][c]) << (28 - 8 * c);
      hi |= uint32_t(bestCode[1][c]) << (24 - 8 * c);
    }
  }
  hi |= uint32_t(bestTable[0]) << 5 | uint32_t(bestTable[1]) << 2;
  hi |= uint32_t(bestDiff) << 1 | uint32_t(bestFlip);
  // Pixel (x, y) of the block is bit x * 4 + y of each index plane: its place in planes[0].
  uint32_t lo = 0;
  for (int s = 0; s < 2; ++s) {
    const EtcLanes index = NearestModifiers(px[bestFlip][s], bestBase[s], bestTable[s]);
    for (int n = 0; n < 8; ++n) {
      const int place = s * 8 + n, bit = bestFlip ? (place % 4) * 4 + place / 4 : place, k = int(index[n]);
      lo |= uint32_t(k >> 1) << (bit + 16) | uint32_t(k & 1) << bit;
    }
  }
  PutBE32(out, hi);
  PutBE32(out + 4, lo);
}

// Encodes the block rows [firstRow, endRow) of the picture.
MOX_ETC_CLONES void EncodeEtcRows(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t firstRow,
                                  uint32_t endRow, uint8_t* out) {
  const uint32_t blocksX = std::max<uint32_t>(1, (width + 3) / 4);
  out += size_t(firstRow) * blocksX * 8;
  EtcPlanes planes = {};
  for (uint32_t by = firstRow; by < endRow; ++by) {
    for (uint32_t bx = 0; bx < blocksX; ++bx, out += 8) {
      if (width > 0 && height > 0) {
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) {
            // Pixels past the edge repeat the last row or column.
            const uint32_t sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
            const uint8_t* p = rgba + (size_t(sy) * width + sx) * 4;
            for (int c = 0; c < 3; ++c) planes[0][c][x * 4 + y] = planes[1][c][y * 4 + x] = p[c];
          }
        }
      }
      EncodeEtcBlock(planes, out);
    }
  }
}

// Below this many blocks a picture is encoded on the calling thread alone.
constexpr uint32_t kEtcBlocksPerThread = 1024;
constexpr unsigned kEtcMaxThreads = 16;

}  // namespace

void QORTEncodeETC1(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
  const uint32_t blocksX = std::max<uint32_t>(1, (width + 3) / 4);
  const uint32_t blocksY = std::max<uint32_t>(1, (height + 3) / 4);
  const uint64_t blocks = uint64_t(blocksX) * blocksY;
  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), kEtcMaxThreads));
  const unsigned threads = unsigned(std::min<uint64_t>({cores, blocksY, std::max<uint64_t>(1, blocks / kEtcBlocksPerThread)}));
  // Thread t takes rows [t * blocksY / threads, (t + 1) * blocksY / threads); the calling
  // thread takes the first share, and any share whose thread cannot be started.
  auto rowOf = [blocksY, threads](unsigned t) { return uint32_t(uint64_t(blocksY) * t / threads); };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(EncodeEtcRows, rgba, width, height, rowOf(t), rowOf(t + 1), out);
    } catch (const std::system_error&) {
      EncodeEtcRows(rgba, width, height, rowOf(t), rowOf(t + 1), out);
    }
  }
  EncodeEtcRows(rgba, width, height, 0, rowOf(1), out);
  for (std::thread& h : helpers) h.join();
}

// ---- [qortc] -------------------------------------------------------------------------------
namespace {

// The 8-bit value a 5-bit channel decodes to when the colours around it agree.
inline int Expand5To8(int v) { return 8 * v + (8 * v >> 5); }

// The code of `bits` bits whose widening to 5 bits (by widen) decodes closest to target.
template <typename Widen>
uint32_t BestCode(int target, int bits, Widen widen) {
  uint32_t best = 0;
  int bestErr = 1 << 30;
  for (int code = 0; code < (1 << bits); ++code) {
    const int err = std::abs(Expand5To8(widen(code)) - target);
    if (err < bestErr) {
      bestErr = err;
      best = uint32_t(code);
    }
  }
  return best;
}

// A 16-bit QORTC colour for an RGBA mean; colour A leaves bit 0 (the mode) clear.
uint32_t EncodeColour(const int rgba[4], bool isA, bool allowAlpha) {
  auto same = [](int v) { return v; };
  auto four = [](int v) { return (v << 1) | (v >> 3); };
  if (!allowAlpha || rgba[3] >= 248) {
    const uint32_t r = BestCode(rgba[0], 5, same), g = BestCode(rgba[1], 5, same);
    const uint32_t b = isA ? BestCode(rgba[2], 4, four) << 1 : BestCode(rgba[2], 5, same);
    return 0x8000 | r << 10 | g << 5 | b;
  }
  uint32_t a = 0;
  int bestErr = 1 << 30;
  for (int code = 0; code < 8; ++code) {
    const int err = std::abs(17 * 2 * code - rgba[3]);
    if (err < bestErr) {
      bestErr = err;
      a = uint32_t(code);
    }
  }
  const uint32_t r = BestCode(rgba[0], 4, four), g = BestCode(rgba[1], 4, four);
  const uint32_t b = isA ? BestCode(rgba[2], 3, [](int v) { return (v << 2) | (v >> 1); }) << 1
                         : BestCode(rgba[2], 4, four);
  return a << 12 | r << 8 | g << 4 | b;
}

}  // namespace

bool QORTEncodeQORTC(const uint8_t* rgba, uint32_t width, uint32_t height, bool twoBpp,
                     bool alpha, uint8_t* out) {
  const uint64_t size = QORTCompressedSize(twoBpp, width, height);
  if (size == 0) return false;
  const uint32_t bw = twoBpp ? 8 : 4;
  const uint32_t numX = std::max<uint32_t>(2, width / bw), numY = std::max<uint32_t>(2, height / 4);
  const uint32_t spaceW = numX * bw, spaceH = numY * 4, half = bw / 2;

  // Colours: the means of each block's darker and brighter pixels (the picture repeats to fill
  // blocks past its edge).
  for (uint32_t by = 0; by < numY; ++by) {
    for (uint32_t bx = 0; bx < numX; ++bx) {
      const uint8_t* px[32];
      int n = 0, lumaSum = 0;
      for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t i = 0; i < bw; ++i) {
          const uint32_t x = (bx * bw + i) % width, y = (by * 4 + j) % height;
          px[n] = rgba + (size_t(y) * width + x) * 4;
          lumaSum += Luma(px[n++]);
        }
      }
      int sums[2][4] = {}, counts[2] = {0, 0};
      for (int k = 0; k < n; ++k) {
        const int side = Luma(px[k]) * n > lumaSum ? 1 : 0;
        for (int c = 0; c < 4; ++c) sums[side][c] += px[k][c];
        ++counts[side];
      }
      int colour[2][4];
      for (int side = 0; side < 2; ++side) {
        const int from = counts[side] ? side : 1 - side;
        for (int c = 0; c < 4; ++c) colour[side][c] = (sums[from][c] + counts[from] / 2) / counts[from];
      }
      const uint32_t a = EncodeColour(colour[0], true, alpha);
      const uint32_t b = EncodeColour(colour[1], false, alpha);
      uint8_t* block = out + size_t(QORTCTwiddle(numY, numX, by, bx)) * 8;
      PutLE32(block, 0);
      PutLE32(block + 4, b << 16 | a);
    }
  }

  // The decoder itself tells what colours A and B become at every pixel: all weights 0 give A,
  // all weights 8 give B.
  const size_t pixels = size_t(width) * height;
  std::vector<uint8_t> decodedA(pixels * 4), decodedB(pixels * 4);
  QORTDecompressQORTC(out, twoBpp, width, height, decodedA.data());
  for (uint64_t off = 0; off < size; off += 8) PutLE32(out + off, 0xFFFFFFFFu);
  QORTDecompressQORTC(out, twoBpp, width, height, decodedB.data());
  for (uint64_t off = 0; off < size; off += 8) PutLE32(out + off, 0);

  static const int kWeights4[4] = {0, 3, 5, 8};
  static const int kWeights2[2] = {0, 8};
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t v = (y - 2) & (height - 1), ym = y & 3;
    const uint32_t my = ((v / 4) * 4 + (ym < 2 ? ym + 4 : ym)) & (spaceH - 1);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t u = (x - half) & (width - 1), xm = x & (bw - 1);
      const uint32_t mx = ((u / bw) * bw + (xm < half ? xm + bw : xm)) & (spaceW - 1);
      const size_t p = (size_t(y) * width + x) * 4;
      const int* weights = twoBpp ? kWeights2 : kWeights4;
      const int choices = twoBpp ? 2 : 4;
      int best = 0;
      int bestErr = 1 << 30;
      for (int k = 0; k < choices; ++k) {
        int err = 0;
        for (int c = 0; c < 4; ++c) {
          const int a = decodedA[p + c], b = decodedB[p + c];
          const int d = ((a * 8 + (b - a) * weights[k]) >> 3) - rgba[p + c];
          err += d * d;
        }
        if (err < bestErr) {
          bestErr = err;
          best = k;
        }
      }
      uint8_t* block = out + size_t(QORTCTwiddle(numY, numX, my / 4, mx / bw)) * 8;
      const uint32_t c = mx & (bw - 1), r = my & 3;
      const uint32_t shift = twoBpp ? r * 8 + c : 2 * (r * 4 + c);
      PutLE32(block, GetLE32(block) | uint32_t(best) << shift);
    }
  }
  return true;
}

// ---- [files] -------------------------------------------------------------------------------

std::vector<uint8_t> QORTSerializeTexture(const QORTextureHeader& header, const void* data,
                                          size_t size) {
  const size_t headerBytes = header.headerSize == QORT_HEADER_SIZE_OLD ? 44 : 52;
  std::vector<uint8_t> file(headerBytes + size);
  const uint32_t words[13] = {header.headerSize, header.height,    header.width,
                              header.mipMapCount, header.flags,    header.dataSize,
                              header.bitCount,   header.redMask,   header.greenMask,
                              header.blueMask,   header.alphaMask, header.magic,
                              header.surfaceCount};
  for (size_t i = 0; i < headerBytes / 4; ++i) PutLE32(file.data() + 4 * i, words[i]);
  if (size) std::memcpy(file.data() + headerBytes, data, size);
  return file;
}

bool QORTEncodeTexture(const QORTextureWriterDesc& desc, const uint8_t* const* faces,
                       std::vector<uint8_t>* file, CQORTString* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  const uint32_t type = desc.pixelType;
  const uint32_t bits = QORTBitsPerPixel(type);
  bool twoBpp = false;
  const bool qortc = QORTIsQORTCType(type, &twoBpp);
  if (bits == 0 || type == QORT_PIXEL_RGB555) return fail("pixel type cannot be written");
  if (desc.width == 0 || desc.height == 0) return fail("width and height must not be 0");
  if (qortc && !QORTIsPowerOfTwoSize(desc.width, desc.height)) {
    return fail("QORTC needs power-of-two sizes");
  }
  const uint32_t surfaces = desc.cubeMap ? 6 : 1;
  for (uint32_t s = 0; s < surfaces; ++s) {
    if (!faces || !faces[s]) return fail("a face's pixels are missing");
  }

  uint32_t mipMapCount = 0;
  if (desc.mipmaps) {
    for (uint32_t m = std::max(desc.width, desc.height); m > 1; m /= 2) ++mipMapCount;
  }
  std::vector<uint8_t> data;
  uint64_t dataSize = 0;
  for (uint32_t s = 0; s < surfaces; ++s) {
    std::vector<uint8_t> picture(faces[s], faces[s] + size_t(desc.width) * desc.height * 4);
    uint32_t w = desc.width, h = desc.height;
    const size_t surfaceStart = data.size();
    for (uint32_t j = 0; j <= mipMapCount; ++j) {
      if (type == QORT_PIXEL_ETC && ((w >= 4 && w % 4) || (h >= 4 && h % 4))) {
        return fail("ETC levels of 4 pixels or more must be multiples of 4");
      }
      std::vector<uint8_t> level;
      if (!QORTEncodeLevel(picture.data(), w, h, type, desc.alpha, &level)) {
        return fail("level could not be encoded");
      }
      level.resize(QORTLevelByteSize(type, bits, w, h), 0);
      data.insert(data.end(), level.begin(), level.end());
      if (j < mipMapCount) {
        picture = QORTDownsampleRGBA(picture.data(), w, h);
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
      }
    }
    dataSize = data.size() - surfaceStart;
  }

  QORTextureHeader h{};
  h.headerSize = desc.oldHeader ? QORT_HEADER_SIZE_OLD : QORT_HEADER_SIZE;
  h.width = desc.width;
  h.height = desc.height;
  h.mipMapCount = mipMapCount;
  h.flags = type | (desc.mipmaps ? QORT_FLAG_MIPMAP : 0) | (desc.cubeMap ? QORT_FLAG_CUBEMAP : 0) |
            (qortc ? QORT_FLAG_TWIDDLE : 0);
  h.dataSize = uint32_t(dataSize);
  h.bitCount = bits;
  switch (type) {
    case QORT_PIXEL_RGBA4444: h.redMask = 0xF000; h.greenMask = 0x0F00; h.blueMask = 0x00F0; h.alphaMask = 0x000F; break;
    case QORT_PIXEL_RGBA5551: h.redMask = 0xF800; h.greenMask = 0x07C0; h.blueMask = 0x003E; h.alphaMask = 0x0001; break;
    case QORT_PIXEL_RGBA8888: h.redMask = 0xFF; h.greenMask = 0xFF00; h.blueMask = 0xFF0000; h.alphaMask = 0xFF000000u; break;
    case QORT_PIXEL_RGB565: h.redMask = 0xF800; h.greenMask = 0x07E0; h.blueMask = 0x001F; break;
    case QORT_PIXEL_RGB888: h.redMask = 0xFF; h.greenMask = 0xFF00; h.blueMask = 0xFF0000; break;
    case QORT_PIXEL_I8: h.redMask = 0xFF; break;
    case QORT_PIXEL_IA88: h.redMask = 0xFF; h.alphaMask = 0xFF00; break;
    default: h.alphaMask = qortc && desc.alpha ? 1 : 0; break;
  }
  h.magic = QORT_MAGIC;
  h.surfaceCount = desc.writeSurfaceCount ? surfaces : 0;
  *file = QORTSerializeTexture(h, data.data(), data.size());
  return true;
}

bool QORTWriteTextureFile(const char* path, const QORTextureWriterDesc& desc,
                          const uint8_t* const* faces, CQORTString* error) {
  std::vector<uint8_t> file;
  if (!QORTEncodeTexture(desc, faces, &file, error)) return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    if (error) *error = CQORTString("cannot open ") + path + " for writing";
    return false;
  }
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !ok) {
    if (error) *error = CQORTString("cannot write ") + path;
    return false;
  }
  return true;
}
