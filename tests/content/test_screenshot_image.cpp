// BMP screenshots to PNG: decoding of the shell's BMP layout, refusal of bad files, PNG output
// read back with libpng and with our own reader (which refuses damaged files), and the
// mox-bmp2png tool itself.
#include "content/ScreenshotImage.h"
#include "foundation/Files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace MoxContent;

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// A BMP in the shell's layout: 24 bits, rows bottom-up padded to 4 bytes; pixel (x, y) counted
// from the top has the colour (10x + y, 100 + y, 200 - x).
std::vector<uint8_t> MakeBmp(int width, int height, int bits = 24, bool topDown = false) {
  const size_t bpp = bits / 8, stride = (width * bpp + 3) & ~size_t(3);
  std::vector<uint8_t> b(54 + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, width);
  Put32(b, 22, topDown ? -height : height);
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  Put32(b, 34, static_cast<uint32_t>(stride * height));
  for (int y = 0; y < height; ++y) {
    const int row = topDown ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.data() + 54 + row * stride + x * bpp;
      p[0] = static_cast<uint8_t>(200 - x);  // blue
      p[1] = static_cast<uint8_t>(100 + y);  // green
      p[2] = static_cast<uint8_t>(10 * x + y);  // red
    }
  }
  return b;
}

void ExpectPattern(const RgbImage& img, int width, int height) {
  ASSERT_EQ(img.width, width);
  ASSERT_EQ(img.height, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = img.rgb.data() + (y * width + x) * 3;
      ASSERT_EQ(p[0], 10 * x + y) << x << "," << y;
      ASSERT_EQ(p[1], 100 + y) << x << "," << y;
      ASSERT_EQ(p[2], 200 - x) << x << "," << y;
    }
}

}  // namespace

TEST(BmpDecoding, ReadsRowsInAnyOrderWithPaddingAndBothDepths) {
  struct Case { int width, height, bits; bool topDown; };
  for (const Case& c : {Case{3, 2, 24, false}, Case{2, 5, 24, false}, Case{4, 3, 24, true}, Case{3, 3, 32, false}}) {
    const std::vector<uint8_t> bmp = MakeBmp(c.width, c.height, c.bits, c.topDown);
    RgbImage img;
    std::string why;
    ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), img, &why)) << why;
    ExpectPattern(img, c.width, c.height);
  }
}

TEST(BmpDecoding, RefusesTruncatedHostileAndUnsupportedFiles) {
  struct Case { const char* name; size_t at; int width; uint32_t value; bool isShort; const char* reason; };
  const Case cases[] = {
      {"signature", 0, 0, 'X', true, "signature"},
      {"compression", 30, 4, 1, false, "uncompressed"},
      {"8-bit palette", 28, 2, 8, true, "uncompressed"},
      {"zero width", 18, 4, 0, false, "no pixels"},
      {"negative width", 18, 4, 0xFFFFFFF0u, false, "no pixels"},
      {"zero height", 22, 4, 0, false, "no pixels"},
      {"most negative height", 22, 4, 0x80000000u, false, "no pixels"},
      {"huge width", 18, 4, 100000, false, "larger"},
      {"pixel offset past the end", 10, 4, 0xFFFFFFF0u, false, "truncated"},
      {"header size past the end", 14, 4, 0xFFFFFFF0u, false, "information header"},
      {"height beyond the data", 22, 4, 9, false, "truncated"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bmp = MakeBmp(3, 4);
    if (c.isShort) Put16(bmp, c.at, static_cast<uint16_t>(c.value));
    else Put32(bmp, c.at, c.value);
    if (c.at == 0) bmp[0] = 'X';
    RgbImage img;
    std::string why;
    EXPECT_FALSE(DecodeBmp(bmp.data(), bmp.size(), img, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_TRUE(img.rgb.empty()) << c.name;
  }
  // Every cut of a valid file short of its end is refused.
  const std::vector<uint8_t> bmp = MakeBmp(3, 4);
  for (size_t n = 0; n < bmp.size(); ++n) {
    RgbImage img;
    EXPECT_FALSE(DecodeBmp(bmp.data(), n, img, nullptr)) << n;
  }
  RgbImage img;
  EXPECT_FALSE(DecodeBmp(nullptr, 100, img, nullptr));
}

TEST(PngFiles, WrittenImagesReadBackAndDamagedOnesAreRefused) {
  const std::vector<uint8_t> bmp = MakeBmp(5, 3);
  RgbImage img;
  ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), img, nullptr));
  char path[] = "/tmp/mox-png-XXXXXX";
  close(mkstemp(path));
  std::string why;
  ASSERT_TRUE(WritePng(path, img, &why)) << why;

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path));
  png.format = PNG_FORMAT_RGB;
  RgbImage back;
  back.width = static_cast<int>(png.width);
  back.height = static_cast<int>(png.height);
  back.rgb.resize(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.rgb.data(), 0, nullptr));
  ExpectPattern(back, 5, 3);

  // Our own reader gives the same picture.
  std::vector<uint8_t> file;
  ASSERT_TRUE(Files::ReadWholeFile(path, 1 << 20, &file, &why)) << why;
  unlink(path);
  ASSERT_TRUE(DecodePng(file.data(), file.size(), back, &why)) << why;
  ExpectPattern(back, 5, 3);
  // Every cut of the file before its closing 12-byte IEND chunk, a flipped byte in the pixel
  // data and no data at all are refused with a reason and leave an empty image. (A cut inside
  // IEND loses no pixel, and libpng reads such a file.)
  ASSERT_GT(file.size(), 12u);
  for (size_t cut = 0; cut < file.size() - 12; ++cut) {
    why.clear();
    EXPECT_FALSE(DecodePng(file.data(), cut, back, &why)) << cut;
    EXPECT_FALSE(why.empty()) << cut;
    EXPECT_TRUE(back.rgb.empty()) << cut;
  }
  std::vector<uint8_t> flipped = file;
  flipped[flipped.size() - 20] ^= 0xff;  // inside the last data chunk or its checksum
  EXPECT_FALSE(DecodePng(flipped.data(), flipped.size(), back, &why));
  EXPECT_FALSE(DecodePng(nullptr, 0, back, &why));

  EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", img, &why));
  EXPECT_NE(why.find("cannot write"), std::string::npos);
  RgbImage bad;
  bad.width = 2;
  bad.height = 2;
  bad.rgb.resize(3);
  EXPECT_FALSE(WritePng(path, bad, &why));
}

TEST(Bmp2PngTool, ConvertsEachFileBesideItAndFailsOnBadOnes) {
  char dir[] = "/tmp/mox-bmp2png-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/QORShell0000.bmp", bad = std::string(dir) + "/broken.bmp";
  const std::vector<uint8_t> bmp = MakeBmp(4, 4);
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
  std::ofstream(bad, std::ios::binary) << "BM not really";

  const std::string tool = MOX_BMP2PNG;
  EXPECT_EQ(std::system((tool + " " + good + " >/dev/null").c_str()), 0);
  EXPECT_EQ(access((std::string(dir) + "/QORShell0000.png").c_str(), R_OK), 0);
  const int status = std::system((tool + " " + bad + " 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(access((std::string(dir) + "/broken.png").c_str(), F_OK), 0);
  std::system((std::string("rm -rf ") + dir).c_str());
}
