// The texture loader on the real driver: every pixel type drawn and read back, cube maps, mip
// chains, the old header, refusals with their messages, filters, the first level to load, and
// the compressed types through whichever path this run's driver leaves (this program also runs
// with the ETC1 extension removed).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DrawTexture.h"
#include "foundation/QORTResourceFile.h"
#include "gltools/QORTDecompress.h"
#include "gltools/QORTExtensions.h"
#include "gltools/QORTTexture.h"
#include "gltools/QORTextureWriter.h"

namespace {

// Prefix of the refusals that concern the file itself. A compressed type refused because decoding
// is not allowed prints "error:" instead, so those rows spell out their whole message.
const std::string kFailed = "QORTTextureLoadFromPointer failed: ";

// Asks the driver, so a GL context must already exist: each test that calls it checks
// TestGL().Ok() first.
bool HasEtc() { return QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture"); }

// The result starts at -1, which is neither the 0 of a load nor the 1 of a refusal, and tex at 0,
// so a check after a refusal notices any texture name handed out.
struct Loaded {
  int result = -1;
  GLuint tex = 0;
  QORTextureHeader header{};
  std::string messages;  // what the loader printed
};

// Runs the loader with stderr captured, so tests can compare its messages exactly, including that
// there are none. GoogleTest allows one stderr capture at a time, so don't call this while another
// is open. A texture that comes back belongs to the caller.
Loaded Load(const std::vector<uint8_t>& file, bool allowDecompress = true, int firstLevel = 0,
            bool decodeCompressed = false) {
  Loaded l;
  testing::internal::CaptureStderr();
  l.result = QORTTextureLoadFromPointer(file.data(), &l.tex, &l.header, allowDecompress,
                                        firstLevel, nullptr, file.size(), decodeCompressed);
  l.messages = testing::internal::GetCapturedStderr();
  return l;
}

// Four random bytes per pixel, alpha included. The standard fixes the output of mt19937, so a seed
// gives the same picture on every platform and a failure can be repeated.
std::vector<uint8_t> RandomPicture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (uint8_t& b : p) b = uint8_t(rng());
  return p;
}

// Makes a file with a single surface, since only one face pointer is passed. A failed encoding is
// reported with EXPECT because ASSERT can't be used in a function that returns a value; the caller
// then carries on with whatever the vector holds.
std::vector<uint8_t> Encode(uint32_t type, uint32_t w, uint32_t h, const std::vector<uint8_t>& picture,
                            bool mipmaps = false) {
  QORTextureWriterDesc desc;
  desc.pixelType = type;
  desc.width = w;
  desc.height = h;
  desc.mipmaps = mipmaps;
  const uint8_t* faces[1] = {picture.data()};
  std::vector<uint8_t> file;
  CQORTString error;
  EXPECT_TRUE(QORTEncodeTexture(desc, faces, &file, &error)) << error.c_str();
  return file;
}

// Joins the bytes by hand, so neither the host's byte order nor the alignment of p matters: 0x34,
// 0x12 gives 0x1234.
uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Scales 0..max to 0..255, and adding max / 2 makes the division round to nearest. For the 5-bit
// value 16: (16 * 255 + 15) / 31 = 132, where the exact value is 131.6.
uint8_t Unorm(uint32_t v, uint32_t max) { return uint8_t((v * 255 + max / 2) / max); }

// What GL shows for one level's stored pixels, worked out from the bytes themselves.
std::vector<uint8_t> Expected(uint32_t type, const uint8_t* data, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  bool twoBpp = false;
  // For compressed types the software decoder is the reference, so these comparisons show that the
  // loader passed on the right bytes and sizes, not that the decoder itself is right. The old and
  // new QORTC type numbers share this path.
  if (QORTIsQORTCType(type, &twoBpp)) {
    QORTDecompressQORTC(data, twoBpp, w, h, out.data());
    return out;
  }
  if (type == QORT_PIXEL_ETC) {
    QORTDecompressETC(data, w, h, out.data());
    return out;
  }
  // Pixels are read as tightly packed, with no padding at the end of a row: a 2-pixel RGB888 row
  // takes 6 bytes, not 8.
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint8_t* o = &out[i * 4];
    uint32_t v = 0;
    switch (type) {
      case QORT_PIXEL_RGBA4444:
        v = LE16(data + i * 2);
        // Red sits in the top four bits and alpha in the lowest. 0xF08F gives red 255, green 0,
        // blue 136 and alpha 255.
        o[0] = Unorm(v >> 12, 15), o[1] = Unorm((v >> 8) & 15, 15), o[2] = Unorm((v >> 4) & 15, 15), o[3] = Unorm(v & 15, 15);
        break;
      case QORT_PIXEL_RGBA5551:
        v = LE16(data + i * 2);
        // Five bits per colour from the top down, and a single alpha bit that can only mean 0 or
        // 255.
        o[0] = Unorm(v >> 11, 31), o[1] = Unorm((v >> 6) & 31, 31), o[2] = Unorm((v >> 1) & 31, 31), o[3] = (v & 1) ? 255 : 0;
        break;
      case QORT_PIXEL_RGBA8888: std::copy(data + i * 4, data + i * 4 + 4, o); break;
      case QORT_PIXEL_RGB565:
        v = LE16(data + i * 2);
        // Green has six bits, hence its own maximum of 63. The format stores no alpha, so the
        // pixel must read back opaque.
        o[0] = Unorm(v >> 11, 31), o[1] = Unorm((v >> 5) & 63, 63), o[2] = Unorm(v & 31, 31), o[3] = 255;
        break;
      case QORT_PIXEL_RGB888: std::copy(data + i * 3, data + i * 3 + 3, o); o[3] = 255; break;
      case QORT_PIXEL_I8: o[0] = o[1] = o[2] = data[i]; o[3] = 255; break;
      // The intensity byte comes first and is repeated in red, green and blue; the second byte is
      // alpha.
      case QORT_PIXEL_IA88: o[0] = o[1] = o[2] = data[i * 2]; o[3] = data[i * 2 + 1]; break;
    }
  }
  return out;
}

}  // namespace

TEST(TextureLoader, EveryPixelTypeDrawsWhatItsDataHold) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  // An empty warning means the type must load silently; otherwise it is the format's name as the
  // loader prints it.
  struct Case { uint32_t type; const char* warning; };
  const std::string convert = " not supported. Converting to RGBA8888 instead.\n";
  // The QORTC rows expect conversion on every driver; only the ETC row depends on the extensions
  // of this run.
  const Case cases[] = {
      {QORT_PIXEL_RGBA4444, ""}, {QORT_PIXEL_RGBA5551, ""}, {QORT_PIXEL_RGBA8888, ""},
      {QORT_PIXEL_RGB565, ""},   {QORT_PIXEL_RGB888, ""},   {QORT_PIXEL_I8, ""},
      {QORT_PIXEL_IA88, ""},     {QORT_PIXEL_QORTC2, "QORTC2"}, {QORT_PIXEL_QORTC4, "QORTC4"},
      {QORT_PIXEL_QORTC2_OLD, "QORTC2"}, {QORT_PIXEL_QORTC4_OLD, "QORTC4"},
      {QORT_PIXEL_ETC, HasEtc() ? "" : "ETC"},
  };
  // Powers of two, because the QORTC encoder refuses other sizes, and not square, so that mixing
  // up width and height shows.
  const uint32_t w = 16, h = 8;
  const std::vector<uint8_t> picture = RandomPicture(w, h, 99);
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = Encode(c.type, w, h, picture);
    const Loaded l = Load(file);
    ASSERT_EQ(l.result, 0) << c.type << ": " << l.messages;
    const std::string warning =
        *c.warning ? "QORTTextureLoadFromPointer warning: " + std::string(c.warning) + convert : "";
    EXPECT_EQ(l.messages, warning) << c.type;
    ASSERT_NE(l.tex, 0u);
    const std::vector<uint8_t> drawn = DrawTexture2D(l.tex, w, h);
    // The pixels start right after the 52-byte header. With no mipmaps, the base level is all that
    // follows.
    const ImageCompareResult r = CompareImages(drawn, Expected(c.type, file.data() + 52, w, h), w, h, {1, 0});
    EXPECT_TRUE(r.ok) << "type " << c.type << ": " << r.Describe();
    glDeleteTextures(1, &l.tex);
  }
}

// Each bad file is a valid one with a single byte changed or removed, so just one check can be the
// cause of its refusal.
TEST(TextureLoader, RefusalsPrintTheirMessageAndReturnNoTexture) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const std::vector<uint8_t> picture = RandomPicture(4, 4, 1);
  std::vector<uint8_t> twiddled = Encode(QORT_PIXEL_RGB565, 4, 4, picture);
  // The flags are a little-endian field at byte 16, whose low byte is the pixel type. The twiddle
  // flag lies in the next byte up, hence the shift by 8.
  twiddled[17] |= QORT_FLAG_TWIDDLE >> 8;
  std::vector<uint8_t> rgb555 = Encode(QORT_PIXEL_RGB565, 4, 4, picture);
  // The writer refuses to encode RGB555, so the type byte of a 565 file is overwritten instead.
  rgb555[16] = QORT_PIXEL_RGB555;
  std::vector<uint8_t> unknown = Encode(QORT_PIXEL_RGBA8888, 4, 4, picture);
  unknown[16] = 77;
  std::vector<uint8_t> truncated = Encode(QORT_PIXEL_RGBA8888, 4, 4, picture);
  // 4 x 4 pixels of 4 bytes make 64 data bytes; dropping one leaves the 63 that the message
  // reports.
  truncated.pop_back();
  std::vector<uint8_t> badSize = Encode(QORT_PIXEL_RGBA8888, 4, 4, picture);
  // Byte 0 is the low byte of the header size. 53 matches neither the current 52 nor the old 44.
  badSize[0] = 53;
  struct Case { const char* what; std::vector<uint8_t> file; bool decode; std::string message; };
  const Case cases[] = {
      {"twiddled 565", twiddled, true, kFailed + "texture should be untwiddled.\n"},
      {"555", rgb555, true, kFailed + "pixel type OGL_RGB_555 not supported.\n"},
      {"type 77", unknown, true, kFailed + "pixel type not supported.\n"},
      {"one byte short", truncated, true,
       kFailed + "file too short for its surfaces and levels (64 data bytes needed, 63 present).\n"},
      {"header size 53", badSize, true, kFailed + "not a valid qor.\n"},
      {"qortc4 without decoding", Encode(QORT_PIXEL_QORTC4, 8, 8, RandomPicture(8, 8, 2)), false,
       "QORTTextureLoadFromPointer error: QORTC4 not supported.\n"},
      {"qortc2 without decoding", Encode(QORT_PIXEL_QORTC2, 8, 8, RandomPicture(8, 8, 2)), false,
       "QORTTextureLoadFromPointer error: QORTC2 not supported.\n"},
  };
  for (const Case& c : cases) {
    const Loaded l = Load(c.file, c.decode);
    EXPECT_EQ(l.result, 1) << c.what;
    EXPECT_EQ(l.tex, 0u) << c.what;
    EXPECT_EQ(l.messages, c.message) << c.what;
  }
}

TEST(TextureLoader, EtcTakesTheDriversPathOrIsDecodedInSoftware) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const std::vector<uint8_t> picture = RandomPicture(32, 32, 5);
  // The chain runs from 32 x 32 down to 1 x 1. ETC stores whole 4 x 4 blocks, so the 2 x 2 and 1 x
  // 1 levels still take 8 bytes each.
  const std::vector<uint8_t> file = Encode(QORT_PIXEL_ETC, 32, 32, picture, true);
  QORTextureLayout layout;
  ASSERT_EQ(QORTInspectTexture(file.data(), file.size(), nullptr, &layout, nullptr), 0);
  // Decoded on request (silently, even where GL takes ETC) or by need, or handed to GL.
  for (bool decode : {false, true}) {
    const Loaded l = Load(file, true, 0, decode);
    ASSERT_EQ(l.result, 0) << l.messages;
    // The || binds tighter than the ?:, so silence is expected if either holds; the warning is due
    // only when the driver lacks ETC and decoding wasn't asked for.
    EXPECT_EQ(l.messages, HasEtc() || decode ? "" : "QORTTextureLoadFromPointer warning: ETC not supported. "
                                                    "Converting to RGBA8888 instead.\n");
    // Every level, compressed or converted, shows the decoder's pixels.
    for (uint32_t j = 0; j < layout.levels; ++j) {
      const QORTextureLayout::Level& lv = layout.level[j];
      // The drawn size selects the level: a 32 x 32 texture drawn at 8 x 8 is reduced four times,
      // so GL samples level 2.
      const std::vector<uint8_t> drawn = DrawTexture2D(l.tex, int(lv.width), int(lv.height), true);
      const ImageCompareResult r = CompareImages(
          drawn, Expected(QORT_PIXEL_ETC, layout.data + lv.offset, lv.width, lv.height), lv.width, lv.height);
      EXPECT_TRUE(r.ok) << "level " << j << (decode ? " decoded: " : ": ") << r.Describe();
    }
  }
  // With decompression disallowed the load can succeed only through the driver's own ETC support.
  const Loaded refused = Load(file, false);
  if (HasEtc()) {
    EXPECT_EQ(refused.result, 0);
  } else {
    EXPECT_EQ(refused.result, 1);
    EXPECT_EQ(refused.messages, "QORTTextureLoadFromPointer error: ETC not supported.\n");
  }
}

TEST(TextureLoader, QortcMipChainsKeepTheirMinimumSizes) {
  // 32 x 32 with five levels below: the 4 bpp levels take 512, 128, 32, 32, 32 and 32 bytes, so
  // the last four all start 32 bytes apart; every level must show its own data.
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  for (uint32_t type : {QORT_PIXEL_QORTC4, QORT_PIXEL_QORTC2}) {
    const std::vector<uint8_t> file = Encode(type, 32, 32, RandomPicture(32, 32, type), true);
    QORTextureLayout layout;
    ASSERT_EQ(QORTInspectTexture(file.data(), file.size(), nullptr, &layout, nullptr), 0);
    ASSERT_EQ(layout.levels, 6u);
    const Loaded l = Load(file);
    ASSERT_EQ(l.result, 0) << l.messages;
    GLint minFilter = 0;
    // Reads the texture currently bound, so it relies on the loader leaving its new texture bound,
    // and it comes before any drawing.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_NEAREST);
    for (uint32_t j = 0; j < layout.levels; ++j) {
      const QORTextureLayout::Level& lv = layout.level[j];
      const std::vector<uint8_t> drawn = DrawTexture2D(l.tex, int(lv.width), int(lv.height), true);
      const ImageCompareResult r = CompareImages(
          drawn, Expected(type, layout.data + lv.offset, lv.width, lv.height), lv.width, lv.height);
      EXPECT_TRUE(r.ok) << "type " << type << " level " << j << ": " << r.Describe();
    }
    glDeleteTextures(1, &l.tex);
  }
}

namespace {

// An RGBA8888 file of 8 x 8 whose four levels are solid colours 10, 20, 30, 40 (red channel).
std::vector<uint8_t> SolidChain(uint32_t flags, uint32_t mipMapCount, uint32_t levelsWritten) {
  std::vector<uint8_t> data;
  uint32_t size = 8;
  // levelsWritten sets the data and mipMapCount only the header, so a caller can make the two
  // disagree. Four levels have sides 8, 4, 2 and 1 and take 256 + 64 + 16 + 4 = 340 bytes.
  for (uint32_t j = 0; j < levelsWritten; ++j, size /= 2) {
    for (uint32_t i = 0; i < size * size; ++i) {
      const uint8_t px[4] = {uint8_t(10 * (j + 1)), 0, 0, 255};
      data.insert(data.end(), px, px + 4);
    }
  }
  QORTextureHeader h{};
  h.headerSize = QORT_HEADER_SIZE;
  h.width = h.height = 8;
  // Counts the levels below the base, so 3 describes a chain of four.
  h.mipMapCount = mipMapCount;
  h.flags = QORT_PIXEL_RGBA8888 | flags;
  h.dataSize = uint32_t(data.size());
  h.bitCount = 32;
  h.magic = QORT_MAGIC;
  h.surfaceCount = 1;
  return QORTSerializeTexture(h, data.data(), data.size());
}

}  // namespace

TEST(TextureLoader, LevelsGoToTheirGLLevelsFromTheFirstLevelToLoad) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const std::vector<uint8_t> file = SolidChain(QORT_FLAG_MIPMAP, 3, 4);
  struct Case { int first; int sizes[4]; int reds[4]; int count; };
  // Levels before the first are dropped and the rest move up: with first = 1 the file's 4 x 4
  // level, red 20, becomes GL level 0. Entries past count are zero and never read.
  for (const Case& c : {Case{0, {8, 4, 2, 1}, {10, 20, 30, 40}, 4}, Case{1, {4, 2, 1}, {20, 30, 40}, 3},
                        Case{3, {1}, {40}, 1}}) {
    const Loaded l = Load(file, true, c.first);
    ASSERT_EQ(l.result, 0) << l.messages;
    for (int k = 0; k < c.count; ++k) {
      const std::vector<uint8_t> px = DrawTexture2D(l.tex, c.sizes[k], c.sizes[k], c.count > 1);
      EXPECT_EQ(px[0], c.reds[k]) << "first " << c.first << " GL level " << k;
    }
    glDeleteTextures(1, &l.tex);
  }
}

// The filter is chosen by the header's mipMapCount, not by the mipmap bit; the last row sets the
// two against each other.
TEST(TextureLoader, FiltersFollowTheHeadersMipmapCount) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  struct Case { const char* what; std::vector<uint8_t> file; GLint minFilter; int red; };
  const std::vector<uint8_t> onePixel = Encode(QORT_PIXEL_RGBA8888, 1, 1, {200, 100, 50, 255});
  const Case cases[] = {
      {"1x1 no mipmaps", onePixel, GL_LINEAR, 200},
      {"chain", SolidChain(QORT_FLAG_MIPMAP, 3, 4), GL_LINEAR_MIPMAP_NEAREST, 10},
      // mipMapCount 3 with the mipmap bit clear: the base level only (the data hold nothing
      // more), yet a mipmap filter: the texture is incomplete and samples as black.
      {"count without bit", SolidChain(0, 3, 1), GL_LINEAR_MIPMAP_NEAREST, 0},
  };
  for (const Case& c : cases) {
    const Loaded l = Load(c.file);
    ASSERT_EQ(l.result, 0) << c.what << ": " << l.messages;
    GLint minFilter = 0, magFilter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(minFilter, c.minFilter) << c.what;
    EXPECT_EQ(magFilter, GL_LINEAR) << c.what;
    EXPECT_EQ(wrap, GL_REPEAT) << c.what;
    // Drawn at its own size; with a mipmap filter the texture must be mipmap-complete.
    const int size = int(c.file[8]);
    const std::vector<uint8_t> px = DrawTexture2D(l.tex, size, size, minFilter != GL_LINEAR);
    EXPECT_EQ(px[0], c.red) << c.what;
    glDeleteTextures(1, &l.tex);
  }
}

TEST(TextureLoader, CubeMapsLoadSixFacesOrTheSurfacesTheHeaderNames) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  std::vector<std::vector<uint8_t>> faces(6);
  const uint8_t* pointers[6];
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 16; ++i) {
      // Every face gets its own colour, with red running from 5 to 205 and green from 255 down to
      // 55 without wrapping, so swapped or repeated faces are noticed.
      const uint8_t px[4] = {uint8_t(40 * f + 5), uint8_t(255 - 40 * f), uint8_t(f * 10), 255};
      faces[f].insert(faces[f].end(), px, px + 4);
    }
    pointers[f] = faces[f].data();
  }
  for (bool oldHeader : {false, true}) {
    // Without writeCount the file's surface count is 0, yet the header handed back must say 6,
    // worked out from the cube bit.
    for (bool writeCount : {true, false}) {
      QORTextureWriterDesc desc;
      desc.width = desc.height = 4;
      desc.cubeMap = true;
      desc.oldHeader = oldHeader;
      desc.writeSurfaceCount = writeCount;
      std::vector<uint8_t> file;
      ASSERT_TRUE(QORTEncodeTexture(desc, pointers, &file, nullptr));
      const Loaded l = Load(file);
      ASSERT_EQ(l.result, 0) << l.messages;
      EXPECT_EQ(l.messages, oldHeader ? "QORTTextureLoadFromPointer warning: this is an old qor - "
                                        "you can use QORTexTool to update its header.\n"
                                      : "");
      EXPECT_EQ(l.header.surfaceCount, 6u);
      EXPECT_EQ(l.header.magic, QORT_MAGIC);
      // The old header ends before the magic and the surface count. The loader fills in both in
      // the copy it returns, but headerSize keeps the file's own value.
      EXPECT_EQ(l.header.headerSize, oldHeader ? 44u : 52u);
      for (int f = 0; f < 6; ++f) {
        const std::vector<uint8_t> px = DrawCubeFaceCentre(l.tex, f);
        EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
                  std::vector<uint8_t>(faces[f].begin(), faces[f].begin() + 4))
            << "face " << f << (oldHeader ? " old header" : "");
      }
      glDeleteTextures(1, &l.tex);
    }
  }
  // surfaceCount 1 with the cube bit: one face (+X) only, and the data need hold no more.
  QORTextureWriterDesc desc;
  desc.width = desc.height = 4;
  std::vector<uint8_t> file;
  ASSERT_TRUE(QORTEncodeTexture(desc, pointers, &file, nullptr));
  // Turns a one-surface file into a cube map by setting the flag alone; its data still hold a
  // single face.
  file[17] |= QORT_FLAG_CUBEMAP >> 8;
  const Loaded l = Load(file);
  ASSERT_EQ(l.result, 0) << l.messages;
  EXPECT_EQ(l.header.surfaceCount, 1u);
  GLint bound = 0;
  // The cube bit decides the target even with one surface, so the texture must be bound as a cube
  // map.
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
  EXPECT_EQ(GLuint(bound), l.tex);
  // Five faces missing: the cube is incomplete and samples as black everywhere.
  EXPECT_EQ(DrawCubeFaceCentre(l.tex, 0)[0], 0);
  glDeleteTextures(1, &l.tex);
}

TEST(TextureLoader, OldHeaderLoadsAsOneSurfaceWithAFilledInCopy) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const std::vector<uint8_t> picture = RandomPicture(4, 4, 3);
  QORTextureWriterDesc desc;
  desc.width = desc.height = 4;
  desc.oldHeader = true;
  const uint8_t* faces[1] = {picture.data()};
  std::vector<uint8_t> file;
  ASSERT_TRUE(QORTEncodeTexture(desc, faces, &file, nullptr));
  const Loaded l = Load(file);
  ASSERT_EQ(l.result, 0) << l.messages;
  EXPECT_EQ(l.header.magic, QORT_MAGIC);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l.header.magic), 4), "QOR!");
  EXPECT_EQ(l.header.surfaceCount, 1u);
  // Compared without tolerance, since RGBA8888 is stored and drawn without loss. It also shows
  // that the data were taken from byte 44: an offset of 52 would shift the picture by two pixels.
  EXPECT_EQ(DrawTexture2D(l.tex, 4, 4), picture);
  glDeleteTextures(1, &l.tex);
}

TEST(LoadTextureFile, LoadsThroughTheReadPathAndIsSilentWhenMissing) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  // Static, so the bytes registered below outlive the test.
  static const std::vector<uint8_t> file = Encode(QORT_PIXEL_RGB888, 2, 2, RandomPicture(2, 2, 4));
  CQORTResourceFile::RegisterMemoryFile("gltest_wood.qor", file.data(), uint32_t(file.size()), false);
  GLuint tex = 0;
  QORTextureHeader header{};
  // One capture spans both calls, so neither the load nor the missing file may print anything; the
  // missing one is reported by its return value alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(QORTLoadTextureFile("gltest_wood.qor", &tex, &header, true, 0), 0);
  EXPECT_NE(tex, 0u);
  EXPECT_EQ(header.width, 2u);
  EXPECT_EQ(QORTLoadTextureFile("gltest_missing.qor", &tex, nullptr, true, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
