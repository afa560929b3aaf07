// The shared GL test context: a context comes up, draws, reads back; the image compare counts
// differences against its tolerances.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include "testsupport/GLTestContext.h"

TEST(GLTestContext, ClearsAndReadsBackTheRequestedSize) {
  GLTestContext gl({.width = 40, .height = 24});
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A scissored clear in the bottom-left corner shows rows come back bottom-up.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 2, 1);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  std::vector<uint8_t> px = ReadPixelsRGBA(0, 0, 40, 24);
  ASSERT_EQ(px.size(), 40u * 24u * 4u);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[4 * 2 + 0], 255);   // third pixel of the bottom row: red
  EXPECT_EQ(px[(40 * 23 + 39) * 4 + 0], 255);  // top right: red
  EXPECT_EQ(px[(40 * 23 + 39) * 4 + 3], 255);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GLTestContext, OffersFourSampleMultisampling) {
  GLTestContext gl({.width = 16, .height = 16, .samples = 4});
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  EXPECT_GE(gl.Samples(), 4);
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  EXPECT_GE(samples, 4);
}

TEST(GLTestContext, TwoContextsOneAfterAnother) {
  for (int i = 0; i < 2; ++i) {
    GLTestContext gl({.width = 8, .height = 8});
    ASSERT_TRUE(gl.Ok()) << gl.Error();
    EXPECT_TRUE(GLTestContext::HasGLExtension("GL_OES_compressed_ETC1_RGB8_texture") ||
                GLTestContext::HasGLExtension("GL_OES_mapbuffer"));
    EXPECT_FALSE(GLTestContext::HasGLExtension("GL_OES"));  // whole words only
  }
}

TEST(CompareImages, CountsPixelsBeyondTheChannelTolerance) {
  const int w = 4, h = 1;
  std::vector<uint8_t> a(w * h * 4, 100), b = a;
  b[1] = 103;   // pixel 0, green off by 3
  b[12] = 90;   // pixel 3, red off by 10
  struct Case { int max_diff; double share; bool ok; size_t differing; int first_x; };
  for (const Case& c : {Case{0, 0.0, false, 2, 0}, Case{3, 0.0, false, 1, 3},
                        Case{3, 0.25, true, 1, 3}, Case{10, 0.0, true, 0, -1},
                        Case{0, 0.5, true, 2, 0}}) {
    ImageCompareResult r = CompareImages(a, b, w, h, {c.max_diff, c.share});
    EXPECT_EQ(r.ok, c.ok) << c.max_diff << " " << c.share;
    EXPECT_EQ(r.differing, c.differing) << c.max_diff;
    EXPECT_EQ(r.first_x, c.first_x) << c.max_diff;
    EXPECT_EQ(r.worst_diff, 10);
  }
  EXPECT_FALSE(CompareImages(a, std::vector<uint8_t>(8), w, h).ok);  // size mismatch
}
