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
      UnpackColour(word1 & 0xFFFE, true, &r.colours[bx * 8]);
      UnpackColour(word1 >> 16, false, &r.colours[bx * 8 + 4]);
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

uint32_t QORTCTwiddle(uint32_t numY, uint32_t numX, uint32_t by, uint32_t bx) {
  const uint32_t minDim = std::min(numX, numY);
  const uint32_t rest = numY < numX ? bx : by;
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
  }
  const uint32_t bw = d.bw, half = bw / 2;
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

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// 5-bit value (possibly out of range after a differential step) widened to 8 bits; only the
// low 8 bits are kept.
inline int Expand5(int v) {
  const unsigned t = unsigned(v) & 0xFF;
  return int(((t << 3) | (t >> 2)) & 0xFF);
}

inline int Expand4(int v) { return (v << 4) | v; }

// Decodes one block into 16 RGBA pixels (4 bytes each), row-major.
void DecodeEtcBlock(const uint8_t* block, uint8_t px[16][4]) {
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
  uint8_t palette[2][4][4];
  for (int s = 0; s < 2; ++s) {
    const int small = kEtcModifiers[table[s]][0], large = kEtcModifiers[table[s]][1];
    const int mods[4] = {small, large, -small, -large};
    for (int i = 0; i < 4; ++i) {
      for (int c = 0; c < 3; ++c) palette[s][i][c] = Clamp255(base[s][c] + mods[i]);
      palette[s][i][3] = 255;
    }
  }
  const bool flip = (hi & 1) != 0;
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const int i = x * 4 + y;
      const int index = int(((lo >> (i + 16)) & 1) << 1 | ((lo >> i) & 1));
      const int sub = flip ? (y >= 2) : (x >= 2);
      std::memcpy(px[y * 4 + x], palette[sub][index], 4);
    }
  }
}

}  // namespace

uint32_t QORTDecompressETC(const void* data, uint32_t width, uint32_t height, uint8_t* outRGBA) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  const uint32_t blocksX = std::max<uint32_t>(1, uint32_t((uint64_t(width) + 3) / 4));
  const uint32_t blocksY = std::max<uint32_t>(1, uint32_t((uint64_t(height) + 3) / 4));
  uint8_t px[16][4];
  for (uint32_t by = 0; by < blocksY; ++by) {
    const uint32_t rows = std::min<uint32_t>(4, height - std::min(height, by * 4));
    for (uint32_t bx = 0; bx < blocksX; ++bx, src += 8) {
      DecodeEtcBlock(src, px);
      const uint32_t cols = std::min<uint32_t>(4, width - std::min(width, bx * 4));
      for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(outRGBA + (size_t(by * 4 + r) * width + bx * 4) * 4, px[r * 4], cols * 4);
      }
    }
  }
  return uint32_t(uint64_t(blocksX) * blocksY * 8);
}
