// The software decoders: hand-built QORTC and ETC1 blocks with known results, the twiddled
// block order, the size rules, and the fast QORTC decoder against a literal per-pixel one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "gltools/QORTDecompress.h"

namespace {

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A QORTC image in which every block has the same two words.
std::vector<uint8_t> UniformQortc(bool twoBpp, uint32_t w, uint32_t h, uint32_t modulation,
                                  uint32_t colours) {
  std::vector<uint8_t> data(QORTCompressedSize(twoBpp, w, h));
  for (size_t off = 0; off < data.size(); off += 8) {
    PutLE32(&data[off], modulation);
    PutLE32(&data[off + 4], colours);
  }
  return data;
}

std::array<int, 4> Pixel(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// ---- a literal QORTC decoder: per pixel, the four blocks, the 2 x 2 block modulation grid and
// the four-term interpolation exactly as the format describes them; slow and simple.
struct RefColour { int c[4]; };

RefColour RefUnpack(uint32_t c, bool isA) {
  RefColour o{};
  if (c & 0x8000) {
    o.c[0] = (c >> 10) & 31;
    o.c[1] = (c >> 5) & 31;
    o.c[2] = c & 31;
    if (isA) o.c[2] |= o.c[2] >> 4;
    o.c[3] = 15;
  } else {
    o.c[3] = ((c >> 12) & 7) * 2;
    int r = (c >> 8) & 15, g = (c >> 4) & 15;
    o.c[0] = (r << 1) | (r >> 3);
    o.c[1] = (g << 1) | (g >> 3);
    if (isA) {
      int b = (c >> 1) & 7;
      o.c[2] = (b << 2) | (b >> 1);
    } else {
      int b = c & 15;
      o.c[2] = (b << 1) | (b >> 3);
    }
  }
  return o;
}

std::vector<uint8_t> RefDecodeQortc(const std::vector<uint8_t>& data, bool two, uint32_t width,
                                    uint32_t height) {
  const int D[4] = {0, 3, 5, 8}, P[4] = {0, 4, 4, 8};
  const uint32_t bw = two ? 8 : 4;
  const uint32_t numX = std::max(2u, width / bw), numY = std::max(2u, height / 4);
  auto word = [&](uint32_t bx, uint32_t by, int k) {
    const uint8_t* b = &data[size_t(QORTCTwiddle(numY, numX, by, bx)) * 8 + 4 * k];
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t u = (x - bw / 2) & (width - 1), v = (y - 2) & (height - 1);
      uint32_t bx0 = u / bw, by0 = v / 4, bx1 = (bx0 + 1) & (numX - 1), by1 = (by0 + 1) & (numY - 1);
      uint32_t bxs[4] = {bx0, bx1, bx0, bx1}, bys[4] = {by0, by0, by1, by1};
      RefColour A[4], B[4];
      int val[8][16], mode[8][16];
      for (int q = 0; q < 4; ++q) {
        uint32_t w0 = word(bxs[q], bys[q], 0), w1 = word(bxs[q], bys[q], 1);
        A[q] = RefUnpack(w1 & 0xFFFE, true);
        B[q] = RefUnpack(w1 >> 16, false);
        int ox = (q & 1) ? int(bw) : 0, oy = (q & 2) ? 4 : 0, bit = 0;
        for (int r = 0; r < 4; ++r) {
          for (int c = 0; c < int(bw); ++c) {
            int value = 0;
            if (!two) {
              value = (w0 >> bit) & 3;
              bit += 2;
            } else if (!(w1 & 1)) {
              value = ((w0 >> bit) & 1) ? 3 : 0;
              bit += 1;
            } else if (((r + c) & 1) == 0) {
              value = (w0 >> bit) & 3;
              bit += 2;
            }
            val[oy + r][ox + c] = value;
            mode[oy + r][ox + c] = int(w1 & 1);
          }
        }
      }
      int fx = int((x + bw / 2) % bw), fy = int((y + 2) % 4), res[2][4];
      for (int which = 0; which < 2; ++which) {
        RefColour* C = which ? B : A;
        for (int k = 0; k < 4; ++k) {
          int top = C[0].c[k] * int(bw) + (C[1].c[k] - C[0].c[k]) * fx;
          int bottom = C[2].c[k] * int(bw) + (C[3].c[k] - C[2].c[k]) * fx;
          int c = (bottom - top) * fy + top * 4;
          if (k < 3) {
            c = two ? c >> 2 : c >> 1;
            res[which][k] = c + (c >> 5);
          } else {
            c = two ? c >> 1 : c;
            res[which][k] = c + (c >> 4);
          }
        }
      }
      int gx = int(x % bw) < int(bw / 2) ? int(x % bw + bw) : int(x % bw);
      int gy = int(y % 4) < 2 ? int(y % 4 + 4) : int(y % 4);
      int m = 0;
      bool punch = false;
      if (mode[gy][gx] == 0) {
        m = D[val[gy][gx]];
      } else if (!two) {
        m = P[val[gy][gx]];
        punch = val[gy][gx] == 2;
      } else if (((gx + gy) & 1) == 0) {
        m = D[val[gy][gx]];
      } else {
        m = (D[val[gy - 1][gx]] + D[val[gy + 1][gx]] + D[val[gy][gx - 1]] + D[val[gy][gx + 1]] + 2) / 4;
      }
      uint8_t* o = &out[(size_t(y) * width + x) * 4];
      for (int k = 0; k < 4; ++k) o[k] = uint8_t((res[0][k] * 8 + (res[1][k] - res[0][k]) * m) >> 3);
      if (punch) o[3] = 0;
    }
  }
  return out;
}

}  // namespace

TEST(QortcTwiddle, InterleavesBitsAndAppendsTheRestOfTheLongerSide) {
  struct Case { uint32_t numY, numX, by, bx, expected; };
  for (const Case& c : {Case{4, 4, 0, 1, 2}, Case{4, 4, 1, 0, 1}, Case{4, 4, 1, 1, 3},
                        Case{4, 4, 0, 2, 8}, Case{4, 4, 3, 3, 15}, Case{2, 8, 1, 5, 11},
                        Case{8, 2, 5, 1, 11}, Case{2, 2, 1, 0, 1}, Case{2, 4, 0, 3, 6}}) {
    EXPECT_EQ(QORTCTwiddle(c.numY, c.numX, c.by, c.bx), c.expected)
        << c.numY << "x" << c.numX << " block (" << c.bx << ", " << c.by << ")";
  }
  // Every shape numbers its blocks 0 .. n-1 exactly once.
  for (uint32_t numX : {2u, 4u, 16u}) {
    for (uint32_t numY : {2u, 8u, 32u}) {
      std::set<uint32_t> seen;
      for (uint32_t by = 0; by < numY; ++by) {
        for (uint32_t bx = 0; bx < numX; ++bx) seen.insert(QORTCTwiddle(numY, numX, by, bx));
      }
      EXPECT_EQ(seen.size(), size_t(numX) * numY);
      EXPECT_EQ(*seen.rbegin(), numX * numY - 1);
    }
  }
}

TEST(QortcDecode, OpaqueWhiteBlocksGiveWhiteWhateverTheModulation) {
  // Colour A 0xFFFE (its blue widens from 11110 to 11111), colour B 0xFFFF, mode 0.
  for (bool two : {false, true}) {
    for (uint32_t modulation : {0u, 0xFFFFFFFFu, 0x1B1B1B1Bu}) {
      std::vector<uint8_t> data = UniformQortc(two, 16, 8, modulation, 0xFFFFFFFEu);
      std::vector<uint8_t> out(16 * 8 * 4, 7);
      ASSERT_TRUE(QORTDecompressQORTC(data.data(), two, 16, 8, out.data()));
      for (uint8_t b : out) ASSERT_EQ(b, 255) << "two=" << two << " mod=" << modulation;
    }
  }
}

TEST(QortcDecode, SmallLevelsReadTwoByTwoBlocks) {
  EXPECT_EQ(QORTCompressedSize(true, 16, 8), 32u);
  EXPECT_EQ(QORTCompressedSize(true, 8, 4), 32u);
  EXPECT_EQ(QORTCompressedSize(true, 1, 1), 32u);
  EXPECT_EQ(QORTCompressedSize(false, 4, 4), 32u);
  EXPECT_EQ(QORTCompressedSize(false, 32, 32), 512u);
  EXPECT_EQ(QORTCompressedSize(false, 32, 8), 128u);
  EXPECT_EQ(QORTCompressedSize(true, 12, 8), 0u);  // not a power of two

  // An 8 x 4 level at 2 bpp blends all four blocks: colour A red in block 0 only, the rest black;
  // the decoded red falls off from the pixels nearest block 0. The buffer is exactly 32 bytes so
  // that any read past it is caught under the address sanitizer.
  std::vector<uint8_t> data = UniformQortc(true, 8, 4, 0, 0x80008000u);
  PutLE32(&data[QORTCTwiddle(2, 2, 0, 0) * 8 + 4], 0x8000FC00u);
  std::vector<uint8_t> out(8 * 4 * 4);
  ASSERT_TRUE(QORTDecompressQORTC(data.data(), 1, 8, 4, out.data()));
  EXPECT_EQ(out, RefDecodeQortc(data, true, 8, 4));
  EXPECT_GT(Pixel(out, 8, 4, 2)[0], Pixel(out, 8, 0, 0)[0]);
  EXPECT_GT(Pixel(out, 8, 0, 0)[0], 0);
}

TEST(QortcDecode, PunchThroughValueClearsAlphaAtFourBpp) {
  // Mode 1; A opaque red, B opaque blue; value 2 only at pixel (1, 1) of every block.
  const uint32_t colours = 0x801Fu << 16 | 0xFC00u | 1u;
  std::vector<uint8_t> data = UniformQortc(false, 8, 8, 2u << 10, colours);
  std::vector<uint8_t> out(8 * 8 * 4);
  ASSERT_TRUE(QORTDecompressQORTC(data.data(), 0, 8, 8, out.data()));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool punched = x % 4 == 1 && y % 4 == 1;
      const std::array<int, 4> expected =
          punched ? std::array<int, 4>{127, 0, 127, 0} : std::array<int, 4>{255, 0, 0, 255};
      EXPECT_EQ(Pixel(out, 8, x, y), expected) << x << "," << y;
    }
  }
}

TEST(QortcDecode, TwoBppModeOneAveragesTheFourNeighbours) {
  // A black, B white, mode 1; only the even position (0, 0) of every block has value 3.
  std::vector<uint8_t> data = UniformQortc(true, 16, 8, 3u, 0xFFFFu << 16 | 0x8000u | 1u);
  std::vector<uint8_t> out(16 * 8 * 4);
  ASSERT_TRUE(QORTDecompressQORTC(data.data(), 1, 16, 8, out.data()));
  EXPECT_EQ(Pixel(out, 16, 0, 0)[0], 255);  // its own value: weight 8
  EXPECT_EQ(Pixel(out, 16, 1, 0)[0], 63);   // (8 + 0 + 0 + 0 + 2) / 4 = 2
  EXPECT_EQ(Pixel(out, 16, 7, 0)[0], 63);   // right neighbour is (0, 0) of the next block
  EXPECT_EQ(Pixel(out, 16, 0, 1)[0], 63);   // upper neighbour (0, 0)
  EXPECT_EQ(Pixel(out, 16, 3, 0)[0], 0);
  EXPECT_EQ(Pixel(out, 16, 2, 0)[0], 0);
}

TEST(QortcDecode, TranslucentColoursUnpackAsDescribed) {
  // Colour A translucent: alpha 3 -> 6, r 0xF -> 31, g 0 -> 0, b (3 bits) 7 -> 31.
  // Colour B translucent: alpha 7 -> 14, r 0, g 0x8 -> 17, b 0x1 -> 2.
  const uint32_t a = 3u << 12 | 0xFu << 8 | 0x0u << 4 | 7u << 1;
  const uint32_t b = 7u << 12 | 0x0u << 8 | 0x8u << 4 | 0x1u;
  for (bool two : {false, true}) {
    std::vector<uint8_t> data = UniformQortc(two, 16, 8, 0, b << 16 | a);
    std::vector<uint8_t> out(16 * 8 * 4);
    ASSERT_TRUE(QORTDecompressQORTC(data.data(), two, 16, 8, out.data()));
    // Weight 0 everywhere: colour A, widened: 31 -> 248 + 7, alpha 6 -> 96 + 6.
    EXPECT_EQ(Pixel(out, 16, 5, 3), (std::array<int, 4>{255, 0, 255, 102}));
    data = UniformQortc(two, 16, 8, 0xFFFFFFFFu, b << 16 | a);
    ASSERT_TRUE(QORTDecompressQORTC(data.data(), two, 16, 8, out.data()));
    // Weight 8: colour B: 17 -> 136 + 4, 2 -> 16, alpha 14 -> 224 + 14.
    EXPECT_EQ(Pixel(out, 16, 5, 3), (std::array<int, 4>{0, 140, 16, 238}));
  }
}

TEST(QortcDecode, MatchesTheLiteralDecoderOnRandomData) {
  std::mt19937 rng(1234);
  for (bool two : {false, true}) {
    for (uint32_t w : {1u, 2u, 4u, 8u, 16u, 64u}) {
      for (uint32_t h : {1u, 4u, 8u, 32u}) {
        std::vector<uint8_t> data(QORTCompressedSize(two, w, h));
        for (uint8_t& b : data) b = uint8_t(rng());
        std::vector<uint8_t> out(size_t(w) * h * 4);
        ASSERT_TRUE(QORTDecompressQORTC(data.data(), two, w, h, out.data()));
        ASSERT_EQ(out, RefDecodeQortc(data, two, w, h)) << (two ? "2" : "4") << "bpp " << w << "x" << h;
      }
    }
  }
}

TEST(QortcDecode, RefusesSizesThatAreNotPowersOfTwo) {
  std::vector<uint8_t> data(4096, 0xFF);
  std::vector<uint8_t> out(24 * 8 * 4, 0x5A);
  for (auto [w, h] : {std::pair{24u, 8u}, {8u, 12u}, {0u, 8u}, {8u, 0u}}) {
    EXPECT_FALSE(QORTDecompressQORTC(data.data(), 0, w, h, out.data())) << w << "x" << h;
  }
  for (uint8_t b : out) ASSERT_EQ(b, 0x5A);  // nothing written
}

// ---- ETC1 ---------------------------------------------------------------------------------

namespace {

// An individual-mode block: base colours per half (4 bits each), tables, flip, and the index
// of every pixel (row-major).
std::array<uint8_t, 8> EtcIndividual(const int c1[3], const int c2[3], int t1, int t2, bool flip,
                                     const int index[16]) {
  uint32_t hi = 0, lo = 0;
  for (int c = 0; c < 3; ++c) hi |= uint32_t(c1[c]) << (28 - 8 * c) | uint32_t(c2[c]) << (24 - 8 * c);
  hi |= uint32_t(t1) << 5 | uint32_t(t2) << 2 | (flip ? 1u : 0u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int i = x * 4 + y, v = index[y * 4 + x];
      lo |= uint32_t(v >> 1) << (i + 16) | uint32_t(v & 1) << i;
    }
  }
  std::array<uint8_t, 8> b;
  for (int i = 0; i < 4; ++i) {
    b[i] = uint8_t(hi >> (24 - 8 * i));
    b[4 + i] = uint8_t(lo >> (24 - 8 * i));
  }
  return b;
}

}  // namespace

TEST(EtcDecode, HandBuiltBlocksGiveTheirColours) {
  const int grey[3] = {8, 8, 8}, white[3] = {15, 15, 15}, dark[3] = {1, 2, 3};
  int index[16];
  for (int i = 0; i < 16; ++i) index[i] = i % 4;  // columns 0..3: +small, +large, -small, -large
  // No flip: left half grey (136) with table 0 (2, 8); right half white (255) with table 7.
  std::array<uint8_t, 8> block = EtcIndividual(grey, white, 0, 7, false, index);
  std::vector<uint8_t> out(16 * 4);
  EXPECT_EQ(QORTDecompressETC(block.data(), 4, 4, out.data()), 8u);
  EXPECT_EQ(Pixel(out, 4, 0, 0), (std::array<int, 4>{138, 138, 138, 255}));
  EXPECT_EQ(Pixel(out, 4, 1, 3), (std::array<int, 4>{144, 144, 144, 255}));
  EXPECT_EQ(Pixel(out, 4, 2, 1), (std::array<int, 4>{208, 208, 208, 255}));  // 255 - 47
  EXPECT_EQ(Pixel(out, 4, 3, 2), (std::array<int, 4>{72, 72, 72, 255}));     // 255 - 183
  // Flip: top half dark (17, 34, 51) with table 7, index 3 (-183) clamps to 0; +183 clamps
  // at 255 in the white bottom half.
  for (int i = 0; i < 16; ++i) index[i] = i < 8 ? 3 : 1;
  block = EtcIndividual(dark, white, 7, 7, true, index);
  QORTDecompressETC(block.data(), 4, 4, out.data());
  EXPECT_EQ(Pixel(out, 4, 3, 1), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(out, 4, 0, 2), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(EtcDecode, DifferentialBaseColours) {
  // R 16 with difference -4 -> 12; G 31 with +3 -> 34 (past 31: no range check, low 8 bits of
  // the widening); B 0 with -1 -> -1. Table 0, all indices 0 (+2), no flip.
  const uint32_t hi = 16u << 27 | 4u << 24 | 31u << 19 | 3u << 16 | 0u << 11 | 7u << 8 | 2u;
  uint8_t block[8] = {uint8_t(hi >> 24), uint8_t(hi >> 16), uint8_t(hi >> 8), uint8_t(hi), 0, 0, 0, 0};
  std::vector<uint8_t> out(16 * 4);
  QORTDecompressETC(block, 4, 4, out.data());
  // First half: (16<<3|16>>2) = 132, 255, 0 -> +2
  EXPECT_EQ(Pixel(out, 4, 0, 0), (std::array<int, 4>{134, 255, 2, 255}));
  // Second half: 12 -> 99; 34 -> (272 | 8) & 255 = 24; -1 -> 255 -> clamps.
  EXPECT_EQ(Pixel(out, 4, 3, 0), (std::array<int, 4>{101, 26, 255, 255}));
}

TEST(EtcDecode, ImagesSmallerThanABlockTakeItsTopLeftCorner) {
  std::mt19937 rng(7);
  std::vector<uint8_t> block(8);
  for (uint8_t& b : block) b = uint8_t(rng());
  std::vector<uint8_t> full(16 * 4);
  QORTDecompressETC(block.data(), 4, 4, full.data());
  for (auto [w, h] : {std::pair{2u, 2u}, {1u, 1u}, {4u, 2u}, {1u, 4u}, {3u, 3u}}) {
    std::vector<uint8_t> small(size_t(w) * h * 4 + 4, 0xEE);  // one guard pixel
    EXPECT_EQ(QORTDecompressETC(block.data(), w, h, small.data()), 8u);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(Pixel(small, w, x, y), Pixel(full, 4, x, y));
    }
    for (size_t i = size_t(w) * h * 4; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
  }
}

TEST(EtcDecode, EdgeTilesOfOtherSizesAreClippedToTheImage) {
  // 6 x 5 has 2 x 2 tiles; nothing may be written past 6 x 5 pixels.
  std::vector<uint8_t> data(4 * 8, 0x3C);
  std::vector<uint8_t> out(6 * 5 * 4 + 64, 0xEE);
  EXPECT_EQ(QORTDecompressETC(data.data(), 6, 5, out.data()), 32u);
  EXPECT_EQ(QORTETCCompressedSize(6, 5), 32u);
  for (size_t i = 6 * 5 * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  EXPECT_EQ(QORTETCCompressedSize(1024, 1024), 1024u * 1024u / 2);
  EXPECT_EQ(QORTETCCompressedSize(2, 2), 8u);
}
