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
// means where the two are close enough, then the individual (4-bit) ones; per half the
// modifier table with the least squared error, each pixel taking its nearest modifier: the
// least-error encoding of that search (ties go to the first candidate, table and modifier).
//
// Two fitters run that search and give the same bytes. The vector one (x86-64 with AVX2 and
// FMA) fits a half with all eight tables at once, one per lane: a pixel's squared error against
// a colour v is |p|^2 + (|v|^2 - 2 v.p), and the bracket, three multiply-adds per colour, is
// all that ranks the colours; the lanes hold integers in floats, exact here (every sum stays
// far below 2^24). The portable one measures table after table: where no channel of base + m
// leaves 0..255 the squared error of a pixel is |p - b|^2 - 2 m S + 3 m^2, with S the sum of
// p - b over the channels, so the nearest modifier is whichever of the two with the sign of S
// has the smaller m (3 m - 2 |S|); tables that clamp are measured pixel by pixel, and a table
// stops as soon as its error reaches the best so far. Either way the modifiers are worked out
// only for the winning candidate. Rows of blocks are shared out among threads.
namespace {

constexpr int kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

inline int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// A block's channels in two orders, so that each split's halves are its first and last eight
// pixels: planes[0][c][x * 4 + y] (left and right halves; also the order of the index bits)
// and planes[1][c][y * 4 + x] (top and bottom).
typedef uint8_t EtcPlanes[2][3][16];

struct EtcFit {
  int table;
  uint32_t error;  // "no better than the limit" when it is the limit or more
};

// One of a split's candidates: its base colours as coded and as decoded.
struct EtcCandidate {
  int diff;
  int code[2][3], base[2][3];
};

// The usable candidates of a split whose halves have these mean colours, in search order.
inline int CandidatesOf(const int mean[2][3], EtcCandidate out[2]) {
  int count = 0;
  for (int diff = 1; diff >= 0; --diff) {
    EtcCandidate& k = out[count];
    k.diff = diff;
    bool usable = true;
    for (int c = 0; c < 3; ++c) {
      for (int s = 0; s < 2; ++s) {
        if (diff) {
          k.code[s][c] = (mean[s][c] * 31 + 127) / 255;
          k.base[s][c] = (k.code[s][c] << 3) | (k.code[s][c] >> 2);
        } else {
          k.code[s][c] = (mean[s][c] * 15 + 127) / 255;
          k.base[s][c] = k.code[s][c] * 17;
        }
      }
      const int d = k.code[1][c] - k.code[0][c];
      if (diff && (d < -4 || d > 3)) usable = false;
    }
    count += usable ? 1 : 0;
  }
  return count;
}

// The portable fitter: a split's two halves, pixel i of half s at planes[flip][c][s * 8 + i].
struct EtcScalarFitter {
  int px[2][8][3];

  void Load(const EtcPlanes& planes, int flip, int mean[2][3]) {
    for (int s = 0; s < 2; ++s) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += px[s][i][c] = planes[flip][c][s * 8 + i];
        mean[s][c] = (sum + 4) / 8;
      }
    }
  }

  // The table with the least error for half s around a base colour.
  EtcFit Fit(int s, const int base[3], uint32_t limit) const {
    EtcFit best = {0, limit};
    int diff[8][3], sum[8];
    uint32_t flat[8];
    for (int i = 0; i < 8; ++i) {
      flat[i] = 0;
      sum[i] = 0;
      for (int c = 0; c < 3; ++c) {
        diff[i][c] = px[s][i][c] - base[c];
        sum[i] += diff[i][c];
        flat[i] += uint32_t(diff[i][c] * diff[i][c]);
      }
    }
    const int lo = std::min(base[0], std::min(base[1], base[2]));
    const int hi = std::max(base[0], std::max(base[1], base[2]));
    for (int t = 0; t < 8; ++t) {
      const int small = kEtcModifiers[t][0], large = kEtcModifiers[t][1];
      uint32_t error = 0;
      int i = 0;
      if (lo - large >= 0 && hi + large <= 255) {
        for (; i < 8 && error < best.error; ++i) {
          const int a = sum[i] >= 0 ? sum[i] : -sum[i];
          error += uint32_t(int(flat[i]) + std::min(small * (3 * small - 2 * a), large * (3 * large - 2 * a)));
        }
      } else {
        int colour[4][3];
        const int mods[4] = {small, large, -small, -large};
        for (int k = 0; k < 4; ++k)
          for (int c = 0; c < 3; ++c) colour[k][c] = ClampByte(base[c] + mods[k]);
        for (; i < 8 && error < best.error; ++i) {
          int least = 1 << 30;
          for (int k = 0; k < 4; ++k) {
            const int d0 = colour[k][0] - px[s][i][0], d1 = colour[k][1] - px[s][i][1], d2 = colour[k][2] - px[s][i][2];
            least = std::min(least, d0 * d0 + d1 * d1 + d2 * d2);
          }
          error += uint32_t(least);
        }
      }
      if (i == 8 && error < best.error) best = {t, error};
    }
    return best;
  }

  // Each pixel's nearest modifier of one table (0..3 in the order +small, +large, -small,
  // -large; the first of the least).
  void Modifiers(int s, const int base[3], int table, uint8_t index[8]) const {
    const int mods[4] = {kEtcModifiers[table][0], kEtcModifiers[table][1], -kEtcModifiers[table][0],
                         -kEtcModifiers[table][1]};
    for (int i = 0; i < 8; ++i) {
      int least = 1 << 30;
      for (int k = 0; k < 4; ++k) {
        int e = 0;
        for (int c = 0; c < 3; ++c) {
          const int d = ClampByte(base[c] + mods[k]) - px[s][i][c];
          e += d * d;
        }
        if (e < least) least = e, index[i] = uint8_t(k);
      }
    }
  }
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define MOX_ETC_VECTOR 1
#if !defined(__clang__)
// Vectors passed by value between the vector fitter's functions would change the calling
// convention without AVX; they are all inlined into one function built for AVX2, so there is
// no call to agree on.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

typedef float EtcLanes __attribute__((vector_size(32)));  // one float per table
#define MOX_ETC_INLINE inline __attribute__((always_inline))

MOX_ETC_INLINE EtcLanes Splat(float v) { return EtcLanes{v, v, v, v, v, v, v, v}; }
// The lesser or greater of each lane, one instruction each.
MOX_ETC_INLINE EtcLanes Min(EtcLanes a, EtcLanes b) { return a < b ? a : b; }
MOX_ETC_INLINE EtcLanes Max(EtcLanes a, EtcLanes b) { return a > b ? a : b; }

// The tables' small and large steps, table t in lane t.
constexpr EtcLanes kEtcSmall = {2, 5, 9, 13, 18, 24, 33, 47};
constexpr EtcLanes kEtcLarge = {8, 17, 29, 42, 60, 80, 106, 183};

// The four colours of every table around a base (+small, +large, -small, -large), clamped to
// 0..255, and their squared lengths.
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

// The vector fitter: per half its pixels one per lane, each channel times -2, and the sum of
// their squared lengths.
struct EtcVectorFitter {
  EtcLanes scaled[2][3];
  uint32_t norm[2];

  MOX_ETC_INLINE void Load(const EtcPlanes& planes, int flip, int mean[2][3]) {
    typedef uint8_t Bytes __attribute__((vector_size(8)));
    for (int s = 0; s < 2; ++s) {
      norm[s] = 0;
      for (int c = 0; c < 3; ++c) {
        const uint8_t* p = &planes[flip][c][s * 8];
        Bytes bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        scaled[s][c] = __builtin_convertvector(bytes, EtcLanes) * Splat(-2.0f);
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += p[i], norm[s] += uint32_t(p[i] * p[i]);
        mean[s][c] = (sum + 4) / 8;
      }
    }
  }

  // Per table the sum over the pixels of the least |v|^2 - 2 v.p of its colours: all tables
  // are measured whatever the limit.
  MOX_ETC_INLINE EtcFit Fit(int s, const int base[3], uint32_t limit) const {
    const EtcColours k = ColoursOf(base);
    EtcLanes error = Splat(0.0f);
    for (int i = 0; i < 8; ++i) {
      const EtcLanes p0 = Splat(scaled[s][0][i]), p1 = Splat(scaled[s][1][i]), p2 = Splat(scaled[s][2][i]);
      EtcLanes q[4];
      for (int m = 0; m < 4; ++m) q[m] = k.length[m] + k.colour[m][0] * p0 + k.colour[m][1] * p1 + k.colour[m][2] * p2;
      error += Min(Min(q[0], q[1]), Min(q[2], q[3]));
    }
    int table = 0;
    for (int t = 1; t < 8; ++t) table = error[t] < error[table] ? t : table;
    return {table, std::min(limit, uint32_t(int(error[table]) + int(norm[s])))};
  }

  // The same as the portable fitter's, pixel i in lane i.
  MOX_ETC_INLINE void Modifiers(int s, const int base[3], int table, uint8_t index[8]) const {
    const EtcColours k = ColoursOf(base);
    EtcLanes q[4];
    for (int m = 0; m < 4; ++m) {
      q[m] = Splat(k.length[m][table]) + Splat(k.colour[m][0][table]) * scaled[s][0] +
             Splat(k.colour[m][1][table]) * scaled[s][1] + Splat(k.colour[m][2][table]) * scaled[s][2];
    }
    const EtcLanes zero = Splat(0.0f), one = Splat(1.0f), two = Splat(2.0f), three = Splat(3.0f);
    const auto m01 = q[1] < q[0], m23 = q[3] < q[2];
    const EtcLanes q01 = m01 ? q[1] : q[0], q23 = m23 ? q[3] : q[2];
    const EtcLanes nearest = q23 < q01 ? (m23 ? three : two) : (m01 ? one : zero);
    for (int i = 0; i < 8; ++i) index[i] = uint8_t(nearest[i]);
  }
};
#else
#define MOX_ETC_INLINE inline
#endif

template <typename Fitter>
MOX_ETC_INLINE void EncodeEtcBlock(const EtcPlanes& planes, uint8_t* out) {
  Fitter fitter[2];  // per split
  // The best candidate so far.
  uint64_t bestError = ~uint64_t(0);
  int bestFlip = 0, bestTable[2] = {};
  EtcCandidate best = {};
  for (int flip = 0; flip < 2; ++flip) {
    int mean[2][3];
    fitter[flip].Load(planes, flip, mean);
    EtcCandidate candidates[2];
    const int count = CandidatesOf(mean, candidates);
    for (int n = 0; n < count; ++n) {
      const EtcCandidate& k = candidates[n];
      // Errors only count while they can still beat the best encoding so far.
      const uint32_t limit = uint32_t(std::min<uint64_t>(bestError, ~0u));
      const EtcFit first = fitter[flip].Fit(0, k.base[0], limit);
      if (first.error >= limit) continue;
      const EtcFit second = fitter[flip].Fit(1, k.base[1], limit - first.error);
      const uint64_t error = uint64_t(first.error) + second.error;
      if (error >= bestError) continue;
      bestError = error;
      bestFlip = flip, bestTable[0] = first.table, bestTable[1] = second.table;
      best = k;
    }
  }
  uint32_t hi = 0;
  for (int c = 0; c < 3; ++c) {
    if (best.diff) {
      hi |= uint32_t(best.code[0][c]) << (27 - 8 * c);
      hi |= uint32_t((best.code[1][c] - best.code[0][c]) & 7) << (24 - 8 * c);
    } else {
      hi |= uint32_t(best.code[0][c]) << (28 - 8 * c);
      hi |= uint32_t(best.code[1][c]) << (24 - 8 * c);
    }
  }
  hi |= uint32_t(bestTable[0]) << 5 | uint32_t(bestTable[1]) << 2;
  hi |= uint32_t(best.diff) << 1 | uint32_t(bestFlip);
  // Pixel (x, y) of the block is bit x * 4 + y of each index plane: its place in planes[0].
  uint32_t lo = 0;
  for (int s = 0; s < 2; ++s) {
    uint8_t index[8];
    fitter[bestFlip].Modifiers(s, best.base[s], bestTable[s], index);
    for (int i = 0; i < 8; ++i) {
      const int place = s * 8 + i, bit = bestFlip ? (place % 4) * 4 + place / 4 : place;
      lo |= uint32_t(index[i] >> 1) << (bit + 16) | uint32_t(index[i] & 1) << bit;
    }
  }
  PutBE32(out, hi);
  PutBE32(out + 4, lo);
}

// Encodes the block rows [firstRow, endRow) of the picture.
template <typename Fitter>
MOX_ETC_INLINE void EncodeEtcRowsWith(const uint8_t* rgba, uint32_t width, uint32_t height,
                                      uint32_t firstRow, uint32_t endRow, uint8_t* out) {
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
      EncodeEtcBlock<Fitter>(planes, out);
    }
  }
}

using EtcRowEncoder = void (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*);

void EncodeEtcRowsPortable(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t firstRow,
                           uint32_t endRow, uint8_t* out) {
  EncodeEtcRowsWith<EtcScalarFitter>(rgba, width, height, firstRow, endRow, out);
}

#if MOX_ETC_VECTOR
__attribute__((target("avx2,fma"))) void EncodeEtcRowsVector(const uint8_t* rgba, uint32_t width,
                                                             uint32_t height, uint32_t firstRow,
                                                             uint32_t endRow, uint8_t* out) {
  EncodeEtcRowsWith<EtcVectorFitter>(rgba, width, height, firstRow, endRow, out);
}
#endif

EtcRowEncoder RowEncoder(QORTEncoderCode code) {
#if MOX_ETC_VECTOR
  if (code == QORT_ENCODER_FASTEST && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return EncodeEtcRowsVector;
#endif
  (void)code;
  return EncodeEtcRowsPortable;
}

// Below this many blocks a picture is encoded on the calling thread alone.
constexpr uint32_t kEtcBlocksPerThread = 1024;
constexpr unsigned kEtcMaxThreads = 16;

}  // namespace

void QORTEncodeETC1(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out, QORTEncoderCode code) {
  const EtcRowEncoder encodeRows = RowEncoder(code);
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
      helpers.emplace_back(encodeRows, rgba, width, height, rowOf(t), rowOf(t + 1), out);
    } catch (const std::system_error&) {
      encodeRows(rgba, width, height, rowOf(t), rowOf(t + 1), out);
    }
  }
  encodeRows(rgba, width, height, 0, rowOf(1), out);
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
