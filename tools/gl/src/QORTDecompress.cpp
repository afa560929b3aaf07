// Software decoders for QORTC and ETC1 data; see gltools/QORTDecompress.h.
//
// QORTC: every pixel blends two colours (A and B) by a modulation weight. A and B are each
// interpolated bilinearly from the four blocks around the pixel (P top left, Q top right,
// R bottom left, S bottom right, offset by half a block), so that neighbouring blocks blend
// smoothly. The interpolation is separable: per pixel row we first blend every block column
// vertically (P and R, Q and S), then per pixel horizontally; the integer result is identical
// to the four-term form because every step is exact integer arithmetic.
//
// Only two block rows are ever touched by one pixel row (the rows of P and R), so the decoder
// keeps those two rows unpacked in a small cache and does not look at the twiddled data again
// until the pixel rows move on.
#include "gltools/QORTDecompress.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kModD[4] = {0, 3, 5, 8};  // weights of values 0..3
constexpr int kModP[4] = {0, 4, 4, 8};  // weights in punch-through mode (value 2: alpha 0)

inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline bool IsPow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// One 16-bit colour to 5-bit R, G, B and 4-bit alpha. Colour A has its lowest bit taken by
// the mode flag, which changes how its blue channel is widened.
inline void UnpackColour(uint32_t c, bool isA, int16_t out[4]) {
  if (c & 0x8000) {
    out[0] = int16_t((c >> 10) & 31);
    out[1] = int16_t((c >> 5) & 31);
    int b = int(c & 31);
    if (isA) b |= b >> 4;
    out[2] = int16_t(b);
    out[3] = 15;
  } else {
    out[3] = int16_t(((c >> 12) & 7) * 2);
    const int r = int((c >> 8) & 15), g = int((c >> 4) & 15);
    out[0] = int16_t((r << 1) | (r >> 3));
    out[1] = int16_t((g << 1) | (g >> 3));
    if (isA) {
      const int b = int((c >> 1) & 7);
      out[2] = int16_t((b << 2) | (b >> 1));
    } else {
      const int b = int(c & 15);
      out[2] = int16_t((b << 1) | (b >> 3));
    }
  }
}

// One row of blocks, unpacked: modulation word, mode bit and both colours per block column.
struct BlockRow {
  uint32_t by = 0xFFFFFFFFu;
  std::vector<uint32_t> modulation;
  std::vector<uint8_t> mode;
  std::vector<int16_t> colours;  // per block: A r, g, b, a, B r, g, b, a
  // The same colours laid out for two pixels at a time: per block A r, g, b, 2a twice, then
  // B r, g, b, 2a twice (see DecodeRowsInPairs).
  std::vector<int16_t> pairs;
};

struct QortcDecoder {
  const uint8_t* src;
  bool twoBpp;
  uint32_t width, height, bw, numX, numY, spaceW, spaceH;
  BlockRow rows[2];

  void Fill(BlockRow& r, uint32_t by) {
    r.by = by;
    for (uint32_t bx = 0; bx < numX; ++bx) {
      const uint8_t* block = src + size_t(QORTCTwiddle(numY, numX, by, bx)) * 8;
      const uint32_t word0 = LoadLE32(block), word1 = LoadLE32(block + 4);
      r.modulation[bx] = word0;
      r.mode[bx] = uint8_t(word1 & 1);
      int16_t* c = &r.colours[bx * 8];
      UnpackColour(word1 & 0xFFFE, true, c);
      UnpackColour(word1 >> 16, false, c + 4);
      int16_t* p = &r.pairs[bx * 16];
      for (int k = 0; k < 4; ++k) {
        const int16_t scale = k == 3 ? 2 : 1;
        p[k] = p[4 + k] = int16_t(c[k] * scale);
        p[8 + k] = p[12 + k] = int16_t(c[4 + k] * scale);
      }
    }
  }

  // Makes the two cached rows hold block rows a and b (a != b), refilling only what is new.
  void Prepare(uint32_t a, uint32_t b) {
    const bool has0 = rows[0].by == a || rows[0].by == b;
    const bool has1 = rows[1].by == a || rows[1].by == b;
    if (has0 && has1) return;
    if (has0) {
      Fill(rows[1], rows[0].by == a ? b : a);
    } else if (has1) {
      Fill(rows[0], rows[1].by == a ? b : a);
    } else {
      Fill(rows[0], a);
      Fill(rows[1], b);
    }
  }

  // One of the two prepared rows.
  const BlockRow& Row(uint32_t by) const { return rows[0].by == by ? rows[0] : rows[1]; }

  // The modulation value (0..3) at block-space position (mx, my) of a position that has one.
  int Value(const BlockRow& row, uint32_t mx, uint32_t my) const {
    const uint32_t bx = mx / bw, c = mx & (bw - 1), r = my & 3;
    const uint32_t word = row.modulation[bx];
    if (!twoBpp) return int((word >> (2 * (r * 4 + c))) & 3);
    if (!row.mode[bx]) return (word >> (r * 8 + c)) & 1 ? 3 : 0;
    return int((word >> (2 * (r * 4 + c / 2))) & 3);
  }

  // Weight 0..8 at (mx, my); punch set for a 4 bpp punch-through pixel.
  int Weight(uint32_t mx, uint32_t my, bool* punch) const {
    const BlockRow& row = Row(my >> 2);
    const uint32_t bx = mx / bw;
    const bool mode = row.mode[bx] != 0;
    if (!mode) return kModD[Value(row, mx, my)];
    if (!twoBpp) {
      const int v = Value(row, mx, my);
      *punch = v == 2;
      return kModP[v];
    }
    if ((((mx & (bw - 1)) + (my & 3)) & 1) == 0) return kModD[Value(row, mx, my)];
    // No value of its own: the average of the four neighbours (which all have one).
    const uint32_t up = (my - 1) & (spaceH - 1), down = (my + 1) & (spaceH - 1);
    const uint32_t left = (mx - 1) & (spaceW - 1), right = (mx + 1) & (spaceW - 1);
    const int sum = kModD[Value(Row(up >> 2), mx, up)] + kModD[Value(Row(down >> 2), mx, down)] +
                    kModD[Value(row, left, my)] + kModD[Value(row, right, my)];
    return (sum + 2) / 4;
  }
};

// Two neighbouring pixels at a time, eight 16-bit lanes: R, G, B, A of pixel x, then of x + 1.
// Pairs start at even x, so both pixels of a pair always share their four blocks (a block span
// starts at x = bw / 2 + k * bw, which is even) and their block-space columns are mx, mx + 1.
typedef int16_t Lanes __attribute__((vector_size(16)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

inline Lanes LoadLanes(const int16_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// At 4 bpp the weights of a pair come straight from four bits of the block's modulation word
// (two values) and its mode: all 32 cases, with their punch-through alpha masks.
struct PairWeights {
  Lanes weight[2][16];
  Lanes keep[2][16];
  PairWeights() {
    for (int mode = 0; mode < 2; ++mode) {
      for (int bits = 0; bits < 16; ++bits) {
        for (int p = 0; p < 2; ++p) {
          const int value = (bits >> (2 * p)) & 3;
          const int16_t m = int16_t(mode ? kModP[value] : kModD[value]);
          const bool punch = mode && value == 2;
          for (int k = 0; k < 4; ++k) {
            weight[mode][bits][p * 4 + k] = m;
            keep[mode][bits][p * 4 + k] = (k == 3 && punch) ? 0 : -1;
          }
        }
      }
    }
  }
};

void DecodeRowsInPairs(QortcDecoder& d, uint8_t* outRGBA) {
  static const PairWeights kPairWeights;
  const uint32_t bw = d.bw, half = bw / 2, width = d.width;
  const int shift = d.twoBpp ? 2 : 1;
  // Per block column the vertical blend of colours A and B, each repeated for both pixels of
  // a pair; alpha is doubled so that one shift serves all lanes.
  std::vector<int16_t> columnA(size_t(d.numX) * 8), columnB(size_t(d.numX) * 8);
  // Per pair of block-space columns: the weights of both pixels, and a mask that clears alpha
  // where a pixel is punch-through.
  std::vector<int16_t> weights(size_t(d.spaceW) * 4), keep(size_t(d.spaceW) * 4);
  const Lanes widenRGB = {-1, -1, -1, 0, -1, -1, -1, 0};
  const Lanes widenAlpha = {0, 0, 0, -1, 0, 0, 0, -1};
  const Lanes fxStep = {0, 0, 0, 0, 1, 1, 1, 1};

  for (uint32_t y = 0; y < d.height; ++y) {
    const uint32_t v = (y - 2) & (d.height - 1);
    const uint32_t by0 = v / 4, by1 = (by0 + 1) & (d.numY - 1);
    const int fy = int((y + 2) & 3);
    d.Prepare(by0, by1);
    const int16_t* top = d.Row(by0).pairs.data();
    const int16_t* bottom = d.Row(by1).pairs.data();
    const int16_t wTop = int16_t(4 - fy), wBottom = int16_t(fy);
    for (uint32_t bx = 0; bx < d.numX; ++bx) {
      const Lanes a = LoadLanes(top + bx * 16) * wTop + LoadLanes(bottom + bx * 16) * wBottom;
      const Lanes b = LoadLanes(top + bx * 16 + 8) * wTop + LoadLanes(bottom + bx * 16 + 8) * wBottom;
      std::memcpy(&columnA[bx * 8], &a, sizeof a);
      std::memcpy(&columnB[bx * 8], &b, sizeof b);
    }
    const uint32_t ym = y & 3;
    const uint32_t my = (by0 * 4 + (ym < 2 ? ym + 4 : ym)) & (d.spaceH - 1);
    // The weights of this block-space row, block by block; only the 2 bpp positions without a
    // value of their own need their neighbours (Weight does that).
    const BlockRow& modRow = d.Row(my >> 2);
    const uint32_t r = my & 3;
    for (uint32_t bx = 0; d.twoBpp && bx < d.numX; ++bx) {
      const uint32_t word = modRow.modulation[bx];
      const bool mode = modRow.mode[bx] != 0;
      for (uint32_t c = 0; c < bw; ++c) {
        const uint32_t mx = bx * bw + c;
        int m = 0;
        bool punch = false;
        if (!d.twoBpp) {
          const int value = int((word >> (2 * (r * 4 + c))) & 3);
          m = mode ? kModP[value] : kModD[value];
          punch = mode && value == 2;
        } else if (!mode) {
          m = (word >> (r * 8 + c)) & 1 ? 8 : 0;
        } else if (((r + c) & 1) == 0) {
          m = kModD[(word >> (2 * (r * 4 + c / 2))) & 3];
        } else {
          m = d.Weight(mx, my, &punch);
        }
        int16_t* w = &weights[size_t(mx / 2) * 8 + (mx & 1) * 4];
        int16_t* k = &keep[size_t(mx / 2) * 8 + (mx & 1) * 4];
        w[0] = w[1] = w[2] = w[3] = int16_t(m);
        k[0] = k[1] = k[2] = -1;
        k[3] = punch ? 0 : -1;
      }
    }

    uint8_t* out = outRGBA + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; x += 2, out += 8) {
      const uint32_t u = (x - half) & (width - 1);
      const uint32_t bx0 = u / bw, bx1 = (bx0 + 1) & (d.numX - 1);
      const int16_t fx = int16_t((x + half) & (bw - 1));
      const Lanes fxv = fxStep + fx;
      const Lanes a0 = LoadLanes(&columnA[bx0 * 8]), a1 = LoadLanes(&columnA[bx1 * 8]);
      const Lanes b0 = LoadLanes(&columnB[bx0 * 8]), b1 = LoadLanes(&columnB[bx1 * 8]);
      Lanes a = (a0 * int16_t(bw) + (a1 - a0) * fxv) >> shift;
      Lanes b = (b0 * int16_t(bw) + (b1 - b0) * fxv) >> shift;
      a = a + ((a >> 5) & widenRGB) + ((a >> 4) & widenAlpha);
      b = b + ((b >> 5) & widenRGB) + ((b >> 4) & widenAlpha);
      const uint32_t xm = x & (bw - 1);
      const uint32_t mx = (bx0 * bw + (xm < half ? xm + bw : xm)) & (d.spaceW - 1);
      Lanes m, k;
      if (d.twoBpp) {
        m = LoadLanes(&weights[size_t(mx / 2) * 8]);
        k = LoadLanes(&keep[size_t(mx / 2) * 8]);
      } else {
        const uint32_t bxm = mx / 4, bits = (modRow.modulation[bxm] >> (2 * (r * 4 + (mx & 3)))) & 15;
        m = kPairWeights.weight[modRow.mode[bxm]][bits];
        k = kPairWeights.keep[modRow.mode[bxm]][bits];
      }
      const Lanes c = ((a * int16_t(8) + (b - a) * m) >> 3) & k;
      const Bytes8 bytes = __builtin_convertvector(c, Bytes8);
      std::memcpy(out, &bytes, 8);
    }
  }
}

}  // namespace

bool QORTIsPowerOfTwoSize(uint32_t width, uint32_t height) {
  return IsPow2(width) && IsPow2(height);
}

uint64_t QORTCompressedSize(bool twoBpp, uint32_t width, uint32_t height) {
  if (!QORTIsPowerOfTwoSize(width, height)) return 0;
  const uint64_t numX = std::max<uint32_t>(2, width / (twoBpp ? 8 : 4));
  const uint64_t numY = std::max<uint32_t>(2, height / 4);
  return numX * numY * 8;
}

uint64_t QORTETCCompressedSize(uint32_t width, uint32_t height) {
  const uint64_t bx = std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
  const uint64_t by = std::max<uint64_t>(1, (uint64_t(height) + 3) / 4);
  return bx * by * 8;
}

namespace {

// Bit k of v moved to bit 2k.
inline uint64_t SpreadBits(uint32_t v) {
  uint64_t x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  x = (x | x << 8) & 0x00FF00FF00FF00FFull;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | x << 2) & 0x3333333333333333ull;
  x = (x | x << 1) & 0x5555555555555555ull;
  return x;
}

}  // namespace

uint32_t QORTCTwiddle(uint32_t numY, uint32_t numX, uint32_t by, uint32_t bx) {
  const uint32_t minDim = std::min(numX, numY);
  const uint32_t rest = numY < numX ? bx : by;
  if (IsPow2(minDim)) {  // the usual case: the bit loop below in a few operations
    const uint32_t s = uint32_t(__builtin_ctz(minDim)), mask = minDim - 1;
    const uint64_t low = SpreadBits(by & mask) | SpreadBits(bx & mask) << 1;
    return uint32_t(low | uint64_t(rest >> s) << (2 * s));
  }
  uint64_t result = 0;
  uint32_t s = 0;
  for (uint32_t k = 0; (uint64_t(1) << k) < minDim; ++k) {
    result |= uint64_t((by >> k) & 1) << (2 * k);
    result |= uint64_t((bx >> k) & 1) << (2 * k + 1);
    ++s;
  }
  result |= (uint64_t(s < 32 ? rest >> s : 0)) << (2 * s);
  return uint32_t(result);
}

bool QORTDecompressQORTC(const void* data, int twoBpp, uint32_t width, uint32_t height,
                         uint8_t* outRGBA) {
  if (!QORTIsPowerOfTwoSize(width, height)) return false;
  QortcDecoder d;
  d.src = static_cast<const uint8_t*>(data);
  d.twoBpp = twoBpp != 0;
  d.width = width;
  d.height = height;
  d.bw = d.twoBpp ? 8 : 4;
  d.numX = std::max<uint32_t>(2, width / d.bw);
  d.numY = std::max<uint32_t>(2, height / 4);
  d.spaceW = d.numX * d.bw;
  d.spaceH = d.numY * 4;
  for (BlockRow& r : d.rows) {
    r.modulation.resize(d.numX);
    r.mode.resize(d.numX);
    r.colours.resize(size_t(d.numX) * 8);
    r.pairs.resize(size_t(d.numX) * 16);
  }
  const uint32_t bw = d.bw, half = bw / 2;
  if (width >= 2) {
    DecodeRowsInPairs(d, outRGBA);
    return true;
  }
  // A one-pixel-wide image: pixel by pixel.
  const int rgbShift = d.twoBpp ? 2 : 1, alphaShift = d.twoBpp ? 1 : 0;
  std::vector<int32_t> column(size_t(d.numX) * 8);  // vertical blend of each block column
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t v = (y - 2) & (height - 1);
    const uint32_t by0 = v / 4, by1 = (by0 + 1) & (d.numY - 1);
    const int fy = int((y + 2) & 3);
    d.Prepare(by0, by1);
    const int16_t* top = d.Row(by0).colours.data();
    const int16_t* bottom = d.Row(by1).colours.data();
    for (size_t i = 0; i < column.size(); ++i) column[i] = top[i] * (4 - fy) + bottom[i] * fy;
    const uint32_t ym = y & 3;
    const uint32_t my = (by0 * 4 + (ym < 2 ? ym + 4 : ym)) & (d.spaceH - 1);

    uint8_t* out = outRGBA + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const uint32_t u = (x - half) & (width - 1);
      const uint32_t bx0 = u / bw, bx1 = (bx0 + 1) & (d.numX - 1);
      const int fx = int((x + half) & (bw - 1));
      const int32_t* c0 = &column[size_t(bx0) * 8];
      const int32_t* c1 = &column[size_t(bx1) * 8];
      int ch[8];
      for (int k = 0; k < 8; ++k) ch[k] = int(bw) * c0[k] + fx * (c1[k] - c0[k]);
      for (int k : {0, 1, 2, 4, 5, 6}) {
        const int c = ch[k] >> rgbShift;
        ch[k] = c + (c >> 5);
      }
      for (int k : {3, 7}) {
        const int c = ch[k] >> alphaShift;
        ch[k] = c + (c >> 4);
      }
      const uint32_t xm = x & (bw - 1);
      const uint32_t mx = (bx0 * bw + (xm < half ? xm + bw : xm)) & (d.spaceW - 1);
      bool punch = false;
      const int m = d.Weight(mx, my, &punch);
      for (int k = 0; k < 4; ++k) out[k] = uint8_t((ch[k] * 8 + (ch[k + 4] - ch[k]) * m) >> 3);
      if (punch) out[3] = 0;
    }
  }
  return true;
}

// --- ETC1 ---------------------------------------------------------------------------------

namespace {

constexpr int kEtcModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                     {18, 60}, {24, 80}, {33, 106}, {47, 183}};

// Clamping to 0..255 by table: a base colour (0..255) plus a modifier (-183..183).
struct ClampTable {
  static constexpr int kOffset = 192;
  uint32_t value[256 + 2 * kOffset];
  constexpr ClampTable() : value() {
    for (int i = 0; i < 256 + 2 * kOffset; ++i) {
      const int v = i - kOffset;
      value[i] = uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
};
constexpr ClampTable kClamp;

// 5-bit value (possibly out of range after a differential step) widened to 8 bits; only the
// low 8 bits are kept.
inline int Expand5(int v) {
  const unsigned t = unsigned(v) & 0xFF;
  return int(((t << 3) | (t >> 2)) & 0xFF);
}

inline int Expand4(int v) { return (v << 4) | v; }

// Decodes one block into 16 pixels, row-major, each packed as the four bytes R, G, B, A in
// memory order.
inline void DecodeEtcBlock(const uint8_t* block, uint32_t px[16]) {
  const uint32_t hi = LoadBE32(block), lo = LoadBE32(block + 4);
  int base[2][3];
  if (hi & 2) {
    for (int c = 0; c < 3; ++c) {
      const int shift = 27 - 8 * c;
      const int v = int((hi >> shift) & 31);
      int d = int((hi >> (shift - 3)) & 7);
      if (d >= 4) d -= 8;
      base[0][c] = Expand5(v);
      base[1][c] = Expand5(v + d);
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      base[0][c] = Expand4(int((hi >> (28 - 8 * c)) & 15));
      base[1][c] = Expand4(int((hi >> (24 - 8 * c)) & 15));
    }
  }
  const int table[2] = {int((hi >> 5) & 7), int((hi >> 2) & 7)};
  uint32_t palette[2][4];
  for (int s = 0; s < 2; ++s) {
    const int small = kEtcModifiers[table[s]][0], large = kEtcModifiers[table[s]][1];
    const int mods[4] = {small, large, -small, -large};
    const uint32_t* r = kClamp.value + ClampTable::kOffset + base[s][0];
    const uint32_t* g = kClamp.value + ClampTable::kOffset + base[s][1];
    const uint32_t* b = kClamp.value + ClampTable::kOffset + base[s][2];
    for (int i = 0; i < 4; ++i) {
      // Bytes R, G, B, A in memory order (little-endian words).
      const uint32_t rgba = r[mods[i]] | g[mods[i]] << 8 | b[mods[i]] << 16 | 0xFF000000u;
      uint8_t px[4];
      for (int k = 0; k < 4; ++k) px[k] = uint8_t(rgba >> (8 * k));
      std::memcpy(&palette[s][i], px, 4);
    }
  }
  // Pixel (x, y) has its index bits at x * 4 + y (low bit) and 16 above it (high bit).
  const uint32_t flip = hi & 1;
#pragma GCC unroll 16
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t x = i >> 2, y = i & 3;
    const uint32_t sub = flip ? (y >> 1) : (x >> 1);
    px[y * 4 + x] = palette[sub][((lo >> (i + 15)) & 2) | ((lo >> i) & 1)];
  }
}

}  // namespace

uint32_t QORTDecompressETC(const void* data, uint32_t width, uint32_t height, uint8_t* outRGBA) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint32_t blocksX = std::max<uint32_t>(1, uint32_t((uint64_t(width) + 3) / 4));
  const uint32_t blocksY = std::max<uint32_t>(1, uint32_t((uint64_t(height) + 3) / 4));
  const size_t stride = size_t(width) * 4;
  for (uint32_t by = 0; by < blocksY; ++by) {
    const uint32_t rows = std::min<uint32_t>(4, height - std::min(height, by * 4));
    for (uint32_t bx = 0; bx < blocksX; ++bx, src += 8) {
      const uint32_t cols = std::min<uint32_t>(4, width - std::min(width, bx * 4));
      uint8_t* corner = outRGBA + size_t(by) * 4 * stride + size_t(bx) * 16;
      uint32_t px[16];
      DecodeEtcBlock(src, px);
      if (rows == 4 && cols == 4) {
        for (uint32_t y = 0; y < 4; ++y) std::memcpy(corner + y * stride, &px[y * 4], 16);
      } else {  // a tile cut by the image's edge
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(corner + y * stride, &px[y * 4], cols * 4);
      }
    }
  }
  return uint32_t(uint64_t(blocksX) * blocksY * 8);
}
