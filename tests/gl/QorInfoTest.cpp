// qor-info run as a program on files made by the writer: the printed header, the PNGs of the
// base levels, and refusals with a non-zero status.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "gltools/QORTDecompress.h"
#include "gltools/QORTextureWriter.h"

namespace {

// status is the exit code, or -1 when popen fails or the process does not exit normally.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// popen hands the line to the shell, which splits args at blanks and joins stderr to stdout
// through 2>&1.
ToolRun QorInfo(const std::string& args) {
  ToolRun r;
  FILE* p = popen((std::string(QOR_INFO_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  // pclose gives a wait status and not the exit code itself, so it is unpacked before tests
  // compare it with 0 or 1.
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string TempPath(const std::string& name) { return testing::TempDir() + "qorinfo_" + name; }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the tool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool ReadPng(const std::string& path, std::vector<uint8_t>* rgba, uint32_t* w, uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set between begin and finish: it asks libpng to convert to four bytes a pixel, and
  // PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGBA;
  rgba->resize(PNG_IMAGE_SIZE(image));
  *w = image.width;
  *h = image.height;
  return png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
}

std::vector<uint8_t> Gradient(uint32_t w, uint32_t h, uint8_t blue) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    // The casts wrap at 256: pixel 127 of a 16x8 picture gets red 889 - 768 = 121 and alpha 128.
    // The constant blue tells pictures apart.
    p[i * 4] = uint8_t(i * 7), p[i * 4 + 1] = uint8_t(i * 3), p[i * 4 + 2] = blue, p[i * 4 + 3] = uint8_t(255 - i);
  }
  return p;
}

}  // namespace

TEST(QorInfo, PrintsTheHeaderAndWritesTheBaseLevelAsPng) {
  const std::vector<uint8_t> picture = Gradient(16, 8, 90);
  const uint8_t* faces[1] = {picture.data()};
  QORTextureWriterDesc desc;
  desc.width = 16;
  desc.height = 8;
  desc.mipmaps = true;
  const std::string file = TempPath("rgba.qor"), png = TempPath("rgba.png");
  ASSERT_TRUE(QORTWriteTextureFile(file.c_str(), desc, faces, nullptr));
  const ToolRun r = QorInfo(file + " --png " + png);
  ASSERT_EQ(r.status, 0) << r.output;
  // Flags 0x112 are the mipmap bit 0x100 with type 18, 0x12. Level 4 starts after 512 + 128 + 32 +
  // 8 = 680 bytes of larger levels.
  for (const char* line : {"size:        16 x 8\n", "pixel type:  18 (RGBA8888), 32 bits per pixel\n",
                           "levels:      5 (mipMapCount 4)\n", "surfaces:    1\n",
                           "flags:       0x00000112 mipmaps\n", "  level 4    1 x 1, 4 bytes at 680\n"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "in:\n" << r.output;
  }
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ReadPng(png, &rgba, &w, &h));
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(rgba, picture);
}

TEST(QorInfo, DecodesEveryFaceOfACompressedCubeMap) {
  std::vector<std::vector<uint8_t>> pictures;
  const uint8_t* faces[6];
  for (int f = 0; f < 6; ++f) {
    pictures.push_back(Gradient(8, 8, uint8_t(40 * f)));
    // These pointers stay good while pictures grows, because reallocation moves the inner vectors
    // and leaves their heap buffers in place.
    faces[f] = pictures.back().data();
  }
  QORTextureWriterDesc desc;
  desc.pixelType = QORT_PIXEL_ETC;
  desc.width = desc.height = 8;
  desc.cubeMap = true;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(QORTEncodeTexture(desc, faces, &bytes, nullptr));
  const std::string file = TempPath("cube.qor"), png = TempPath("cube.png");
  WriteFile(file, bytes);
  const ToolRun r = QorInfo(file + " --png " + png);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("surfaces:    6 (cube map)"), std::string::npos) << r.output;
  for (int f = 0; f < 6; ++f) {
    std::vector<uint8_t> rgba, expected(8 * 8 * 4);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ReadPng(TempPath("cube_" + std::to_string(f) + ".png"), &rgba, &w, &h)) << f;
    // ETC loses detail, so the PNG is held against our decoder's output and not the gradient. An
    // 8x8 face is four blocks of 8 bytes; face 2 starts at 52 + 2 * 32 = 116.
    QORTDecompressETC(bytes.data() + 52 + f * 32, 8, 8, expected.data());
    EXPECT_EQ(rgba, expected) << "face " << f;
  }
}

TEST(QorInfo, RefusedFilesGiveTheReasonAndAFailingStatus) {
  const std::vector<uint8_t> picture = Gradient(4, 4, 0);
  const uint8_t* faces[1] = {picture.data()};
  QORTextureWriterDesc desc;
  desc.width = desc.height = 4;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(QORTEncodeTexture(desc, faces, &bytes, nullptr));
  // A 4x4 RGBA picture has 64 data bytes; cutting ten leaves 54, the numbers the message must
  // name.
  bytes.resize(bytes.size() - 10);
  const std::string file = TempPath("short.qor");
  WriteFile(file, bytes);
  ToolRun r = QorInfo(file);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("file too short for its surfaces and levels (64 data bytes needed, 54 present)"),
            std::string::npos) << r.output;
  r = QorInfo(TempPath("does-not-exist.qor"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
  EXPECT_EQ(QorInfo("").status, 1);
  EXPECT_EQ(QorInfo(file + " --png").status, 1);
}
