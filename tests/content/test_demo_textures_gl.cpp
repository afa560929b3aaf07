// Every texture of the generated content goes through the toolkit's real loader into a GL
// texture on Mesa, with every level and surface, no GL error and the header the file promised.
#include "content/DemoContent.h"
#include "foundation/QORTResourceFile.h"
#include "gltools/QORTTexture.h"
#include "testsupport/GLTestContext.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

using namespace MoxContent;

TEST(DemoTexturesOnGL, EveryGeneratedTextureLoadsThroughTheLoader) {
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok()) << gl.Error();
  CQORTResourceFile::SetReadPath((std::string(MOX_CONTENT_DIR) + "/skellington/").c_str());
  for (const DemoTexture& t : DemoTextures()) {
    GLuint name = 0;
    QORTextureHeader header;
    ASSERT_EQ(QORTLoadTextureFile(t.fileName.c_str(), &name, &header, true, 0), 0) << t.fileName;
    EXPECT_NE(name, 0u) << t.fileName;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << t.fileName;
    EXPECT_EQ(header.width, static_cast<uint32_t>(t.faces[0].width)) << t.fileName;
    EXPECT_EQ(header.surfaceCount, t.faces.size()) << t.fileName;
    EXPECT_EQ((header.flags & QORT_FLAG_MIPMAP) != 0, t.mipmaps) << t.fileName;
    glDeleteTextures(1, &name);
  }
  CQORTResourceFile::SetReadPath(nullptr);
}
