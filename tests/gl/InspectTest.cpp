// Checks a QOR image goes through before the loader touches GL: every refusal with its message,
// and the layout of images that pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gltools/QORTTexture.h"
#include "gltools/QORTextureWriter.h"

namespace {

// Fills a header for one base level, with mipMapCount and surfaceCount left at 0 by the empty
// braces. Tests that change bitCount, add levels or name surfaces set those fields afterwards;
// dataSize does not follow such changes.
QORTextureHeader Header(uint32_t type, uint32_t w, uint32_t h, uint32_t flags = 0) {
  QORTextureHeader hd{};
  hd.headerSize = QORT_HEADER_SIZE;
  hd.width = w;
  hd.height = h;
  hd.flags = type | flags;
  hd.bitCount = QORTBitsPerPixel(type);
  hd.dataSize = uint32_t(QORTLevelByteSize(type, hd.bitCount, w, h));
  hd.magic = QORT_MAGIC;
  return hd;
}

// Turns the result into one string, "ok" or the reason, so that a test can compare verdict and
// message together.
std::string Inspect(const std::vector<uint8_t>& file, QORTextureLayout* layout = nullptr) {
  CQORTString reason;
  if (QORTInspectTexture(file.data(), file.size(), nullptr, layout, &reason) == 0) return "ok";
  return reason.c_str();
}

// dataBytes is separate from h.dataSize, so a file can hold more or less than its header
// announces.
std::vector<uint8_t> File(const QORTextureHeader& h, size_t dataBytes) {
  std::vector<uint8_t> data(dataBytes, 0x11);
  return QORTSerializeTexture(h, data.data(), data.size());
}

}  // namespace

TEST(InspectTexture, RefusesBrokenHeadersWithTheLoadersMessages) {
  const std::string failed = "QORTTextureLoadFromPointer failed: ";
  QORTextureHeader bad = Header(QORT_PIXEL_RGBA8888, 2, 2);
  bad.headerSize = 48;
  QORTextureHeader twiddled = Header(QORT_PIXEL_RGB565, 2, 2, QORT_FLAG_TWIDDLE);
  QORTextureHeader rgb555 = Header(QORT_PIXEL_RGB555, 2, 2);
  QORTextureHeader unknown = Header(99, 2, 2);
  unknown.bitCount = 32;
  QORTextureHeader mips = Header(QORT_PIXEL_RGBA8888, 2, 2, QORT_FLAG_MIPMAP);
  mips.mipMapCount = 32;
  QORTextureHeader surfaces = Header(QORT_PIXEL_RGBA8888, 2, 2);
  // The file below holds all seven surfaces of 16 bytes, so the refusal is about the count and not
  // about missing data.
  surfaces.surfaceCount = 7;
  QORTextureHeader npot = Header(QORT_PIXEL_QORTC4, 12, 8, QORT_FLAG_TWIDDLE);
  npot.bitCount = 4;
  QORTextureHeader npotOld = Header(QORT_PIXEL_QORTC2_OLD, 16, 6);
  npotOld.bitCount = 2;
  struct Case { const char* what; std::vector<uint8_t> file; std::string message; };
  const Case cases[] = {
      {"empty", {}, failed + "not a valid qor.\n"},
      {"three bytes", {52, 0, 0}, failed + "not a valid qor.\n"},
      {"header size 48", File(bad, 16), failed + "not a valid qor.\n"},
      {"header cut short", std::vector<uint8_t>{52, 0, 0, 0, 1, 0, 0, 0},
       failed + "file too short for its header (52 bytes needed, 8 present).\n"},
      {"twiddled 565", File(twiddled, 8), failed + "texture should be untwiddled.\n"},
      {"rgb 555", File(rgb555, 8), failed + "pixel type OGL_RGB_555 not supported.\n"},
      {"type 99", File(unknown, 16), failed + "pixel type not supported.\n"},
      {"32 mipmaps", File(mips, 1024), failed + "32 mipmap levels, at most 31.\n"},
      {"7 surfaces", File(surfaces, 7 * 16), failed + "7 surfaces, at most 6.\n"},
      {"qortc 12x8", File(npot, 4096), failed + "QORTC size 12x8 is not a power of two.\n"},
      {"old qortc 16x6", File(npotOld, 4096), failed + "QORTC size 16x6 is not a power of two.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Inspect(c.file), c.message) << c.what;
}

TEST(InspectTexture, RefusesDataShorterThanTheSurfacesAndLevelsSay) {
  // For each kind of data, the exact size passes and one byte less is refused. Also the
  // cases where the header's bit count understates what GL or a decoder will read.
  struct Case { const char* what; uint32_t type, w, h, bits, flags, mipCount, surfaceCount; size_t exact; };
  // exact is worked out by hand: the 565 chain is 4x4, 2x2 and 1x1 at two bytes a pixel, 32 + 8 +
  // 2 = 42. Block formats round up, so ETC 2x2 still takes one 8-byte block and QORTC2 8x4 counts
  // as 16x8, 128 * 2 / 8 = 32 bytes. The cube row has surfaceCount 0 and stands for six faces.
  const Case cases[] = {
      {"rgba8888 4x2", QORT_PIXEL_RGBA8888, 4, 2, 32, 0, 0, 1, 32},
      {"rgb888 3x3", QORT_PIXEL_RGB888, 3, 3, 24, 0, 0, 1, 27},
      {"i8 5x1", QORT_PIXEL_I8, 5, 1, 8, 0, 0, 1, 5},
      {"rgba8888 with bit count 0", QORT_PIXEL_RGBA8888, 4, 4, 0, 0, 0, 1, 64},
      {"565 chain 4x4", QORT_PIXEL_RGB565, 4, 4, 16, QORT_FLAG_MIPMAP, 2, 1, 32 + 8 + 2},
      {"etc 8x8", QORT_PIXEL_ETC, 8, 8, 4, 0, 0, 1, 32},
      {"etc 2x2", QORT_PIXEL_ETC, 2, 2, 4, 0, 0, 1, 8},
      {"etc with bit count 0", QORT_PIXEL_ETC, 8, 8, 0, 0, 0, 1, 32},
      {"qortc4 32x32 chain", QORT_PIXEL_QORTC4, 32, 32, 4, QORT_FLAG_MIPMAP | QORT_FLAG_TWIDDLE, 5, 1,
       512 + 128 + 32 * 4},
      {"qortc2 8x4", QORT_PIXEL_QORTC2, 8, 4, 2, 0, 0, 1, 32},
      {"qortc2 with bit count 1", QORT_PIXEL_QORTC2, 32, 32, 1, 0, 0, 1, 256},
      {"cube of 2x2 rgba", QORT_PIXEL_RGBA8888, 2, 2, 32, QORT_FLAG_CUBEMAP, 0, 0, 6 * 16},
  };
  for (const Case& c : cases) {
    QORTextureHeader h = Header(c.type, c.w, c.h, c.flags);
    h.bitCount = c.bits;
    h.mipMapCount = c.mipCount;
    h.surfaceCount = c.surfaceCount;
    // The stride between surfaces: what the levels take when stepped with the bit count.
    uint64_t stride = 0;
    uint32_t w = c.w, ht = c.h;
    // mipCount leaves out the base level, hence <=: a count of 2 gives three rounds.
    for (uint32_t j = 0; j <= (c.flags & QORT_FLAG_MIPMAP ? c.mipCount : 0); ++j) {
      stride += QORTLevelByteSize(c.type, c.bits, w, ht);
      w = std::max(1u, w / 2);
      ht = std::max(1u, ht / 2);
    }
    // With an understated bit count the stride may come out below what a surface really takes, so
    // the larger value is used. The cube row divides by six: 96 / 6 = 16 bytes a face.
    h.dataSize = uint32_t(std::max<uint64_t>(stride, c.exact / (c.surfaceCount ? c.surfaceCount : 6)));
    EXPECT_EQ(Inspect(File(h, c.exact)), "ok") << c.what;
    // The header is unchanged and only the bytes present shrink, so the refusal has to come from
    // the real file length.
    const std::string refusal = Inspect(File(h, c.exact - 1));
    EXPECT_NE(refusal.find("file too short for its surfaces and levels ("), std::string::npos)
        << c.what << ": " << refusal;
    EXPECT_NE(refusal.find(std::to_string(c.exact) + " data bytes needed, " +
                           std::to_string(c.exact - 1) + " present"),
              std::string::npos)
        << c.what << ": " << refusal;
  }
}

TEST(InspectTexture, HugeSizesAndCountsAreRefusedWithoutOverflow) {
  // About 2^64 pixels at four bytes each do not fit in 64 bits; a wrapped product could look small
  // enough for the 64 bytes given.
  QORTextureHeader h = Header(QORT_PIXEL_RGBA8888, 0xFFFFFFFFu, 0xFFFFFFFFu, QORT_FLAG_MIPMAP);
  h.bitCount = 0xFFFFFFFFu;
  h.mipMapCount = 31;
  h.surfaceCount = 6;
  h.dataSize = 0xFFFFFFFFu;
  EXPECT_NE(Inspect(File(h, 64)).find("file too short"), std::string::npos);
  // 2^31 is a power of two, so the QORTC size rule lets it through to the length check. In 32 bits
  // the pixel count 2^62 would wrap to 0.
  h = Header(QORT_PIXEL_QORTC2, 0x80000000u, 0x80000000u, QORT_FLAG_TWIDDLE);
  EXPECT_NE(Inspect(File(h, 64)).find("file too short"), std::string::npos);
}

TEST(InspectTexture, DescribesSurfacesAndLevels) {
  // A 52-byte header with surfaceCount 0 and the cube bit: six surfaces; with 1: one.
  QORTextureHeader h = Header(QORT_PIXEL_RGBA8888, 4, 2, QORT_FLAG_CUBEMAP | QORT_FLAG_MIPMAP);
  h.mipMapCount = 2;
  // One surface is 4x2, 2x1 and 1x1 pixels at four bytes, 44 in all. The offsets checked below are
  // the running sums 32 and 40, counted from the data and not from the file start.
  h.dataSize = 32 + 8 + 4;
  h.surfaceCount = 0;
  QORTextureLayout l;
  ASSERT_EQ(Inspect(File(h, 6 * 44), &l), "ok");
  EXPECT_EQ(l.surfaces, 6u);
  EXPECT_EQ(l.levels, 3u);
  EXPECT_TRUE(l.cubeMap);
  EXPECT_EQ(l.level[1].width, 2u);
  EXPECT_EQ(l.level[1].height, 1u);
  EXPECT_EQ(l.level[1].offset, 32u);
  EXPECT_EQ(l.level[2].width, 1u);
  EXPECT_EQ(l.level[2].offset, 40u);
  h.surfaceCount = 1;
  ASSERT_EQ(Inspect(File(h, 44), &l), "ok");
  EXPECT_EQ(l.surfaces, 1u);
  // The old header ignores what follows it: one surface, or six for a cube map.
  h.headerSize = QORT_HEADER_SIZE_OLD;
  h.surfaceCount = 1;
  // Kept in a variable because the layout's data pointer leads into these bytes and is compared
  // below. The other calls pass temporaries, and only numbers are read from their layouts.
  const std::vector<uint8_t> old = File(h, 6 * 44);
  ASSERT_EQ(Inspect(old, &l), "ok");
  EXPECT_TRUE(l.oldHeader);
  EXPECT_EQ(l.surfaces, 6u);
  EXPECT_EQ(l.data, old.data() + 44);
  // Mipmap bit clear: only the base level, whatever mipMapCount says.
  h = Header(QORT_PIXEL_I8, 8, 8);
  h.mipMapCount = 3;
  // 64 bytes are the 8x8 base alone; three more levels would need another 16 + 4 + 1 and the file
  // would be refused.
  ASSERT_EQ(Inspect(File(h, 64), &l), "ok");
  EXPECT_EQ(l.levels, 1u);
}

TEST(InspectTexture, QortcChainSizesKeepTheirMinimums) {
  // 32 x 32 at 4 bpp with five levels below: 512, 128, 32, 32, 32 and 32 bytes.
  QORTextureHeader h = Header(QORT_PIXEL_QORTC4, 32, 32, QORT_FLAG_MIPMAP | QORT_FLAG_TWIDDLE);
  h.mipMapCount = 5;
  h.dataSize = 768;
  QORTextureLayout l;
  ASSERT_EQ(Inspect(File(h, 768), &l), "ok");
  const uint64_t sizes[6] = {512, 128, 32, 32, 32, 32};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(l.level[j].size, sizes[j]) << "level " << j;
  // At 2 bpp the minimum is 16 x 8; types 12 and 13 follow 24 and 25.
  h = Header(QORT_PIXEL_QORTC2_OLD, 8, 8, QORT_FLAG_MIPMAP);
  h.mipMapCount = 3;
  h.bitCount = 2;
  // 8x8 at 2 bpp would be 16 bytes but is sized as 16x8, 32 bytes; the 4x4, 2x2 and 1x1 levels
  // take the same.
  ASSERT_EQ(Inspect(File(h, 4 * 32), &l), "ok");
  for (int j = 0; j < 4; ++j) EXPECT_EQ(l.level[j].size, 32u) << "level " << j;
}
