// The QOR writer and the encoders: files the checks accept with the sizes the loader steps
// over, and encoded data whose decoding resembles the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gltools/QORTDecompress.h"
#include "gltools/QORTTexture.h"
#include "gltools/QORTextureWriter.h"

namespace {

// A picture with smooth gradients, a hard edge at x = 16 and, when asked, varying alpha; the
// same pixels whatever its size, so that small pictures are nearly flat.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, bool alpha) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* o = &p[(size_t(y) * w + x) * 4];
      o[0] = uint8_t(std::min(255u, x * 4));
      o[1] = uint8_t(std::min(255u, 30 + y * 3));
      o[2] = x >= 16 ? 200 : 40;
      o[3] = alpha ? uint8_t(255 - std::min(200u, y * 3)) : 255;
    }
  }
  return p;
}

double MeanAbsError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels = 4) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    for (int c = 0; c < channels; ++c, ++n) sum += std::abs(int(a[i + c]) - int(b[i + c]));
  }
  return sum / double(n);
}

}  // namespace

TEST(Encoders, DecodedEtc1ResemblesThePicture) {
  for (auto [w, h] : {std::pair{64u, 32u}, {4u, 4u}, {2u, 2u}, {12u, 8u}}) {
    const std::vector<uint8_t> src = Picture(w, h, false);
    std::vector<uint8_t> data(QORTETCCompressedSize(w, h));
    QORTEncodeETC1(src.data(), w, h, data.data());
    std::vector<uint8_t> out(src.size());
    QORTDecompressETC(data.data(), w, h, out.data());
    EXPECT_LT(MeanAbsError(src, out, 3), 6.0) << w << "x" << h;
  }
  // A flat colour comes back within the step of the 4-bit base plus the nearest modifier.
  std::vector<uint8_t> flat(16 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 90, flat[i + 1] = 160, flat[i + 2] = 10, flat[i + 3] = 255;
  std::vector<uint8_t> data(8), out(16 * 4);
  QORTEncodeETC1(flat.data(), 4, 4, data.data());
  QORTDecompressETC(data.data(), 4, 4, out.data());
  EXPECT_LE(MeanAbsError(flat, out), 2.0);
}

namespace {

// Pictures that exercise the ETC1 search: smooth ramps, fine noise with hard edges, stars on
// near-black with a near-white corner (the large modifier tables clamp there), noise over the
// whole range, and flat patches of pure black, white and primaries (ties between tables).
std::vector<uint8_t> EtcPicture(uint32_t w, uint32_t h, int kind) {
  std::vector<uint8_t> p(size_t(w) * h * 4, 255);
  uint32_t state = 12345u + uint32_t(kind);
  auto next = [&state]() { state = state * 1664525u + 1013904223u; return state >> 24; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* o = &p[(size_t(y) * w + x) * 4];
      const uint32_t r = next();
      if (kind == 0) {
        o[0] = uint8_t(x * 255 / std::max(1u, w - 1)), o[1] = uint8_t(y * 255 / std::max(1u, h - 1)), o[2] = uint8_t((x + y) / 2);
      } else if (kind == 1) {
        o[0] = uint8_t(((x / 3) % 2 ? 180 : 60) + r / 8), o[1] = uint8_t(100 + r / 2), o[2] = uint8_t((y % 7 < 3 ? 20 : 230) - r / 16);
      } else if (kind == 3) {
        o[0] = uint8_t(next()), o[1] = uint8_t(next()), o[2] = uint8_t(next());
      } else if (kind == 4) {
        const uint32_t patch = (x / 2 + y / 2 * 3) % 5;
        o[0] = patch == 1 || patch == 4 ? 255 : 0, o[1] = patch == 2 || patch == 4 ? 255 : 0, o[2] = patch == 3 || patch == 4 ? 255 : 0;
      } else {
        const bool star = r > 250, corner = x > w / 2 && y > h / 2;
        o[0] = o[1] = o[2] = uint8_t(star ? 255 : (corner ? 250 - r % 8 : 3 + r % 6));
        o[2] = uint8_t(std::min(255, o[2] + 10));
      }
    }
  }
  return p;
}

uint32_t SquaredError(const uint8_t* a, const uint8_t* b) {
  uint32_t e = 0;
  for (int c = 0; c < 3; ++c) e += uint32_t((int(a[c]) - int(b[c])) * (int(a[c]) - int(b[c])));
  return e;
}

// The least error of the encoder's search for one block, by brute force: both splits, the
// individual and (where the codes are close enough) differential bases rounded from the
// halves' means, every table and every modifier.
uint32_t LeastEtcSearchError(const uint8_t block[16][4]) {
  static const int kMods[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
  uint32_t best = ~0u;
  for (int flip = 0; flip < 2; ++flip) {
    auto half = [flip](int i) { return flip ? (i / 4 >= 2) : (i % 4 >= 2); };
    int mean[2][3] = {};
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c) mean[half(i)][c] += block[i][c];
    for (int diff = 0; diff < 2; ++diff) {
      int base[2][3];
      bool usable = true;
      for (int c = 0; c < 3; ++c) {
        int code[2];
        for (int s = 0; s < 2; ++s) {
          const int m = (mean[s][c] + 4) / 8;
          code[s] = diff ? (m * 31 + 127) / 255 : (m * 15 + 127) / 255;
          base[s][c] = diff ? (code[s] << 3) | (code[s] >> 2) : code[s] * 17;
        }
        usable = usable && (!diff || (code[1] - code[0] >= -4 && code[1] - code[0] <= 3));
      }
      if (!usable) continue;
      uint32_t total = 0;
      for (int s = 0; s < 2; ++s) {
        uint32_t bestTable = ~0u;
        for (const auto& mods : kMods) {
          uint32_t e = 0;
          for (int i = 0; i < 16; ++i) {
            if (half(i) != s) continue;
            uint32_t nearest = ~0u;
            for (int m : {mods[0], mods[1], -mods[0], -mods[1]}) {
              uint8_t c[3];
              for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::clamp(base[s][k] + m, 0, 255));
              nearest = std::min(nearest, SquaredError(c, block[i]));
            }
            e += nearest;
          }
          bestTable = std::min(bestTable, e);
        }
        total += bestTable;
      }
      best = std::min(best, total);
    }
  }
  return best;
}

// Block (bx, by) of a picture, pixels past the edge repeating the last row or column.
void EtcBlockOf(const std::vector<uint8_t>& p, uint32_t w, uint32_t h, uint32_t bx, uint32_t by, uint8_t out[16][4]) {
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t x = std::min(bx * 4 + i % 4, w - 1), y = std::min(by * 4 + i / 4, h - 1);
    std::memcpy(out[i], &p[(size_t(y) * w + x) * 4], 4);
  }
}

}  // namespace

// Every block gets the least-error encoding of the search (so the quality is that of trying
// every table and modifier), and its decoding shows that error: with the fastest code of this
// processor and with the portable code.
TEST(Encoders, Etc1BlocksTakeTheLeastErrorOfTheSearch) {
  constexpr uint32_t w = 64, h = 32;
  for (QORTEncoderCode code : {QORT_ENCODER_FASTEST, QORT_ENCODER_PORTABLE}) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::vector<uint8_t> src = EtcPicture(w, h, kind);
      std::vector<uint8_t> data(QORTETCCompressedSize(w, h)), out(src.size());
      QORTEncodeETC1(src.data(), w, h, data.data(), code);
      QORTDecompressETC(data.data(), w, h, out.data());
      for (uint32_t by = 0; by < h / 4; ++by) {
        for (uint32_t bx = 0; bx < w / 4; ++bx) {
          uint8_t want[16][4], got[16][4];
          EtcBlockOf(src, w, h, bx, by, want);
          EtcBlockOf(out, w, h, bx, by, got);
          uint32_t error = 0;
          for (int i = 0; i < 16; ++i) error += SquaredError(want[i], got[i]);
          ASSERT_EQ(error, LeastEtcSearchError(want))
              << "code " << code << ", picture " << kind << ", block " << bx << ", " << by;
        }
      }
    }
  }
}

// The fastest code and the portable one make the same choices, ties included (flat blocks,
// clamping tables, extremes), so they write the same bytes.
TEST(Encoders, Etc1CodesWriteTheSameBytes) {
  for (auto [w, h] : {std::pair{256u, 128u}, {30u, 18u}}) {
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<uint8_t> src = EtcPicture(w, h, kind);
      std::vector<uint8_t> fastest(QORTETCCompressedSize(w, h)), portable(fastest.size());
      QORTEncodeETC1(src.data(), w, h, fastest.data(), QORT_ENCODER_FASTEST);
      QORTEncodeETC1(src.data(), w, h, portable.data(), QORT_ENCODER_PORTABLE);
      for (size_t b = 0; b < fastest.size(); b += 8) {
        ASSERT_EQ(std::memcmp(&fastest[b], &portable[b], 8), 0) << w << "x" << h << ", picture " << kind << ", block " << b / 8;
      }
    }
  }
}

// Pictures of any size, large ones shared out among threads: every block is encoded exactly as
// it is on its own.
TEST(Encoders, Etc1EncodesEveryBlockOfAnySizeAsOnItsOwn) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 5u}, {4u, 4u}, {1022u, 6u}, {6u, 1030u}, {258u, 130u}}) {
    const std::vector<uint8_t> src = EtcPicture(w, h, 1);
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    std::vector<uint8_t> data(QORTETCCompressedSize(w, h) + 8, 0xA5);
    ASSERT_EQ(QORTETCCompressedSize(w, h), size_t(bw) * bh * 8);
    QORTEncodeETC1(src.data(), w, h, data.data());
    EXPECT_EQ(data.back(), 0xA5) << w << "x" << h << ": written past the end";
    for (uint32_t by = 0; by < bh; ++by) {
      for (uint32_t bx = 0; bx < bw; ++bx) {
        uint8_t block[16][4];
        EtcBlockOf(src, w, h, bx, by, block);
        uint8_t alone[8];
        QORTEncodeETC1(&block[0][0], 4, 4, alone);
        ASSERT_EQ(std::memcmp(alone, &data[(size_t(by) * bw + bx) * 8], 8), 0)
            << w << "x" << h << ", block " << bx << ", " << by;
      }
    }
  }
}

TEST(Encoders, DecodedQortcResemblesThePicture) {
  for (bool two : {false, true}) {
    for (auto [w, h] : {std::pair{64u, 64u}, {32u, 8u}, {8u, 8u}, {4u, 4u}}) {
      for (bool alpha : {false, true}) {
        const std::vector<uint8_t> src = Picture(w, h, alpha);
        std::vector<uint8_t> data(QORTCompressedSize(two, w, h));
        ASSERT_TRUE(QORTEncodeQORTC(src.data(), w, h, two, alpha, data.data()));
        std::vector<uint8_t> out(src.size());
        ASSERT_TRUE(QORTDecompressQORTC(data.data(), two, w, h, out.data()));
        EXPECT_LT(MeanAbsError(src, out), two ? 14.0 : 9.0)
            << (two ? "2" : "4") << "bpp " << w << "x" << h << (alpha ? " alpha" : "");
      }
    }
  }
  std::vector<uint8_t> buffer(1024);
  EXPECT_FALSE(QORTEncodeQORTC(Picture(12, 8, false).data(), 12, 8, false, false, buffer.data()));
}

TEST(TextureWriter, WritesFilesTheChecksAcceptForEveryType) {
  const uint32_t types[] = {QORT_PIXEL_RGBA4444, QORT_PIXEL_RGBA5551, QORT_PIXEL_RGBA8888,
                            QORT_PIXEL_RGB565,   QORT_PIXEL_RGB888,   QORT_PIXEL_I8,
                            QORT_PIXEL_IA88,     QORT_PIXEL_QORTC2,   QORT_PIXEL_QORTC4,
                            QORT_PIXEL_QORTC2_OLD, QORT_PIXEL_QORTC4_OLD, QORT_PIXEL_ETC};
  const std::vector<uint8_t> src = Picture(32, 16, true);
  const uint8_t* faces[6] = {src.data(), src.data(), src.data(), src.data(), src.data(), src.data()};
  for (uint32_t type : types) {
    for (bool cube : {false, true}) {
      QORTextureWriterDesc desc;
      desc.pixelType = type;
      desc.width = 32;
      desc.height = 16;
      desc.mipmaps = true;
      desc.cubeMap = cube;
      std::vector<uint8_t> file;
      CQORTString error;
      ASSERT_TRUE(QORTEncodeTexture(desc, faces, &file, &error)) << type << ": " << error.c_str();
      QORTextureLayout l;
      CQORTString reason;
      ASSERT_EQ(QORTInspectTexture(file.data(), file.size(), nullptr, &l, &reason), 0)
          << type << ": " << reason.c_str();
      EXPECT_EQ(l.pixelType, type);
      EXPECT_EQ(l.levels, 6u);  // 32 x 16 down to 1 x 1
      EXPECT_EQ(l.surfaces, cube ? 6u : 1u);
      EXPECT_EQ(l.header.bitCount, QORTBitsPerPixel(type));
      EXPECT_EQ(l.header.magic, QORT_MAGIC);
      // The file holds exactly the surfaces and their levels.
      const QORTextureLayout::Level& last = l.level[l.levels - 1];
      EXPECT_EQ(l.header.dataSize, last.offset + last.size) << type;
      EXPECT_EQ(file.size(), 52u + uint64_t(l.surfaces) * l.header.dataSize) << type;
    }
  }
}

TEST(TextureWriter, HeaderVariantsAndRefusals) {
  const std::vector<uint8_t> src = Picture(8, 8, false);
  const uint8_t* faces[1] = {src.data()};
  QORTextureWriterDesc desc;
  desc.width = 8;
  desc.height = 8;
  desc.oldHeader = true;
  std::vector<uint8_t> file;
  ASSERT_TRUE(QORTEncodeTexture(desc, faces, &file, nullptr));
  EXPECT_EQ(file.size(), 44u + 256u);
  EXPECT_EQ(file[0], 44);
  EXPECT_EQ(file[44], src[0]);
  desc.oldHeader = false;
  desc.writeSurfaceCount = false;
  ASSERT_TRUE(QORTEncodeTexture(desc, faces, &file, nullptr));
  EXPECT_EQ(file[48] | file[49] | file[50] | file[51], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[44]), 4), "QOR!");

  CQORTString error;
  desc.pixelType = QORT_PIXEL_QORTC4;
  desc.width = 12;
  EXPECT_FALSE(QORTEncodeTexture(desc, faces, &file, &error));
  EXPECT_STREQ(error.c_str(), "QORTC needs power-of-two sizes");
  desc.pixelType = QORT_PIXEL_RGB555;
  EXPECT_FALSE(QORTEncodeTexture(desc, faces, &file, &error));
  desc.pixelType = QORT_PIXEL_RGBA8888;
  desc.cubeMap = true;
  const uint8_t* fiveFaces[6] = {src.data(), src.data(), src.data(), src.data(), src.data(), nullptr};
  EXPECT_FALSE(QORTEncodeTexture(desc, fiveFaces, &file, &error));
  EXPECT_STREQ(error.c_str(), "a face's pixels are missing");
}
