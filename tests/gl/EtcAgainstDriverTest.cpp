// Our ETC1 decoder against the driver's own: the same blocks uploaded compressed through
// GL_OES_compressed_ETC1_RGB8_texture, drawn with nearest filtering and read back, must give
// exactly the pixels our decoder gives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "DrawTexture.h"
#include "gltools/QORTDecompress.h"
#include "gltools/QORTExtensions.h"

namespace {

void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Blocks chosen by hand: both modes, both flips, every table, extreme base colours (clamping
// at 0 and 255) and differential sums outside 0..31 in both directions.
std::vector<uint8_t> HandMadeBlocks() {
  std::vector<uint32_t> his;
  for (uint32_t table = 0; table < 8; ++table) {
    his.push_back(0xFFFFFF00u | table << 5 | (7 - table) << 2 | (table & 1));      // individual
    his.push_back(0x00000000u | table << 5 | table << 2 | 2 | (table & 1));        // diff, dark
    his.push_back(0xFBFBFB00u | table << 5 | table << 2 | 2);                      // 31 + 3
    his.push_back(0x04040400u | table << 5 | table << 2 | 3);                      // 0 - 4
    his.push_back(0x0F5A9600u | table << 5 | (table ^ 5) << 2 | 2 | (table & 1));  // mixed
  }
  const uint32_t los[] = {0x00000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0x0000FFFFu, 0x5A5AA5A5u};
  std::vector<uint8_t> data;
  for (size_t i = 0; i < his.size(); ++i) {
    uint8_t b[8];
    PutBE32(b, his[i]);
    PutBE32(b + 4, los[i % 5]);
    data.insert(data.end(), b, b + 8);
  }
  return data;
}

}  // namespace

TEST(EtcAgainstDriver, DecodesBitForBitLikeTheDriver) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  if (!QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture")) {
    GTEST_SKIP() << "the driver offers no ETC1 in this run";
  }
  const int w = 64, h = 64;
  std::mt19937 rng(20240601);
  for (int round = 0; round < 8; ++round) {
    std::vector<uint8_t> data(size_t(w) * h / 2);
    for (uint8_t& b : data) b = uint8_t(rng());
    if (round == 0) {
      const std::vector<uint8_t> hand = HandMadeBlocks();
      std::copy(hand.begin(), hand.end(), data.begin());
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_ETC1_RGB8_OES, w, h, 0, GLsizei(data.size()),
                           data.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> driver = DrawTexture2D(tex, w, h);
    glDeleteTextures(1, &tex);

    std::vector<uint8_t> ours(size_t(w) * h * 4);
    ASSERT_EQ(QORTDecompressETC(data.data(), w, h, ours.data()), data.size());
    const ImageCompareResult r = CompareImages(ours, driver, w, h);
    ASSERT_TRUE(r.ok) << "round " << round << ": " << r.Describe();
  }
}
