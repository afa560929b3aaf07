// The QOR writer and the encoders: files the checks accept with the sizes the loader steps
// over, and encoded data whose decoding resembles the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
