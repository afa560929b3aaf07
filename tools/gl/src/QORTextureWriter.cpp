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
// above the other), each with the individual (4-bit) and, where the two are close enough, the
// differential (5-bit) base colours rounded from the halves' means; per half the modifier table
// with the least squared error, each pixel taking its nearest modifier: the least-error encoding
// of that search.
//
// The speed: a modifier adds the same amount m to the three channels, so where no channel of
// base + m leaves 0..255 the squared error of a pixel is |p - b|^2 - 2 m S + 3 m^2, with S the
// sum of p - b over the channels: the pixel's nearest modifier is whichever of the two with the
// sign of S has the smaller m (3 m - 2 |S|), two products instead of twelve. Tables that do clamp (the large ones
// on dark or bright bases) are measured pixel by pixel, and every table stops as soon as its
// error reaches the best so far. Rows of blocks are shared out among threads.
namespace {

constexpr int kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

inline int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct EtcHalf {
  int table = 0;
  uint32_t error = 0;
  uint8_t index[8] = {};
};

// The best table and per-pixel modifiers for 8 pixels around one base colour; an error of
// `limit` or more means "no better than limit" (the indices are then not filled in).
EtcHalf FitHalf(const int (*px)[3], const int base[3], uint32_t limit) {
  EtcHalf best;
  best.error = limit;
  int diff[8][3];
  int sum[8];
  uint32_t flat[8];
  for (int i = 0; i < 8; ++i) {
    flat[i] = 0;
    sum[i] = 0;
    for (int c = 0; c < 3; ++c) {
      diff[i][c] = px[i][c] - base[c];
      sum[i] += diff[i][c];
      flat[i] += uint32_t(diff[i][c] * diff[i][c]);
    }
  }
  const int lo = std::min(base[0], std::min(base[1], base[2]));
  const int hi = std::max(base[0], std::max(base[1], base[2]));
  for (int t = 0; t < 8; ++t) {
    const int small = kEtcModifiers[t][0], large = kEtcModifiers[t][1];
    uint32_t error = 0;
    uint8_t index[8];
    int i = 0;
    if (lo - large >= 0 && hi + large <= 255) {
      for (; i < 8 && error < best.error; ++i) {
        // Modifier order: +small, +large, -small, -large.
        const int s = sum[i] >= 0 ? sum[i] : -sum[i];
        const int costSmall = small * (3 * small - 2 * s), costLarge = large * (3 * large - 2 * s);
        const bool useLarge = costLarge < costSmall;
        index[i] = uint8_t((sum[i] >= 0 ? 0 : 2) + (useLarge ? 1 : 0));
        error += uint32_t(int(flat[i]) + (useLarge ? costLarge : costSmall));
      }
    } else {
      int colour[4][3];
      const int mods[4] = {small, large, -small, -large};
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) colour[k][c] = ClampByte(base[c] + mods[k]);
      for (; i < 8 && error < best.error; ++i) {
        int e[4];
        for (int k = 0; k < 4; ++k) {
          const int d0 = colour[k][0] - px[i][0], d1 = colour[k][1] - px[i][1], d2 = colour[k][2] - px[i][2];
          e[k] = d0 * d0 + d1 * d1 + d2 * d2;
        }
        // The first of the least, in modifier order.
        const int k01 = e[1] < e[0] ? 1 : 0, k23 = e[3] < e[2] ? 3 : 2;
        const int k = e[k23] < e[k01] ? k23 : k01;
        index[i] = uint8_t(k);
        error += uint32_t(e[k]);
      }
    }
    if (i < 8 || error >= best.error) continue;
    best.table = t;
    best.error = error;
    std::memcpy(best.index, index, sizeof index);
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
    // The differential bases first: they are finer, so their error bounds the rest sooner.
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
      // Errors only count while they can still beat the best encoding so far.
      const uint32_t limit = uint32_t(std::min<uint64_t>(bestError, ~0u));
      const EtcHalf first = FitHalf(px[0], base[0], limit);
      if (first.error >= limit) continue;
      const EtcHalf second = FitHalf(px[1], base[1], limit - first.error);
      const uint64_t error = uint64_t(first.error) + second.error;
      if (error >= bestError) continue;
      const EtcHalf* halves[2] = {&first, &second};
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
      hi |= uint32_t(first.table) << 5 | uint32_t(second.table) << 2;
      hi |= uint32_t(diff) << 1 | uint32_t(flip);
      uint32_t lo = 0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          const int index = halves[slot[y * 4 + x][0]]->index[slot[y * 4 + x][1]];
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

// Encodes the block rows [firstRow, endRow) of the picture.
void EncodeEtcRows(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t firstRow,
                   uint32_t endRow, uint8_t* out) {
  const uint32_t blocksX = std::max<uint32_t>(1, (width + 3) / 4);
  out += size_t(firstRow) * blocksX * 8;
  uint8_t block[16][4] = {};
  for (uint32_t by = firstRow; by < endRow; ++by) {
    for (uint32_t bx = 0; bx < blocksX; ++bx, out += 8) {
      if (width > 0 && height > 0) {
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) {
            // Pixels past the edge repeat the last row or column.
            const uint32_t sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
            std::memcpy(block[y * 4 + x], rgba + (size_t(sy) * width + sx) * 4, 4);
          }
        }
      }
      EncodeEtcBlock(block, out);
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
