// The extension table on the real driver and on given extension strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DrawTexture.h"
#include "gltools/QORTExtensions.h"

TEST(ExtensionTable, LoadsTheEntryPointsTheDriverOffers) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  QORTExtensionTable& ext = QORTExtensionTable::Instance();
  ASSERT_TRUE(QORTHasExtension("GL_OES_mapbuffer"));
  ext.Load();
  EXPECT_NE(ext.glMapBufferOES, nullptr);
  EXPECT_NE(ext.glUnmapBufferOES, nullptr);
  EXPECT_NE(ext.glGetBufferPointervOES, nullptr);
  const bool multiDraw = QORTHasExtension("GL_EXT_multi_draw_arrays");
  EXPECT_EQ(ext.glMultiDrawArraysEXT != nullptr, multiDraw);
  EXPECT_EQ(ext.glMultiDrawElementsEXT != nullptr, multiDraw);

  // The mapping entry points work: write through a mapped buffer, read it back mapped.
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
  void* p = ext.glMapBufferOES(GL_ARRAY_BUFFER, GL_WRITE_ONLY_OES);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);
  void* where = nullptr;
  ext.glGetBufferPointervOES(GL_ARRAY_BUFFER, GL_BUFFER_MAP_POINTER_OES, &where);
  EXPECT_EQ(where, p);
  EXPECT_EQ(ext.glUnmapBufferOES(GL_ARRAY_BUFFER), GL_TRUE);
  glDeleteBuffers(1, &buffer);

  // Loading again gives the same table.
  const auto map = ext.glMapBufferOES;
  const auto multi = ext.glMultiDrawArraysEXT;
  ext.Load();
  EXPECT_EQ(ext.glMapBufferOES, map);
  EXPECT_EQ(ext.glMultiDrawArraysEXT, multi);
}

TEST(ExtensionTable, SubstringsCountForTheTableButNotForTheNameTest) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  QORTExtensionTable& ext = QORTExtensionTable::Instance();
  ext.LoadFrom("GL_OES_mapbufferXYZ");
  EXPECT_NE(ext.glMapBufferOES, nullptr);
  EXPECT_NE(ext.glUnmapBufferOES, nullptr);
  EXPECT_NE(ext.glGetBufferPointervOES, nullptr);
  EXPECT_EQ(ext.glMultiDrawArraysEXT, nullptr);  // missing extension: entries stay null
  EXPECT_EQ(ext.glMultiDrawElementsEXT, nullptr);
  EXPECT_FALSE(QORTHasExtensionIn("GL_OES_mapbufferXYZ", "GL_OES_mapbuffer"));
  ext.LoadFrom(nullptr);
  EXPECT_EQ(ext.glMapBufferOES, nullptr);
  ext.Load();
}

TEST(ExtensionTable, EtcExtensionFollowsTheDriverOverride) {
  // The second run of this program removes the extension; make sure it really is gone there
  // (and present otherwise), so that the texture tests below take the path they claim.
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const char* override = std::getenv("MESA_EXTENSION_OVERRIDE");
  const bool removed = override && std::strstr(override, "-GL_OES_compressed_ETC1_RGB8_texture");
  EXPECT_EQ(QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture"), !removed);
  EXPECT_FALSE(QORTHasExtension("GL_OES"));
}
