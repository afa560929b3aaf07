// Shader compiling and linking on the real driver.
#include <gtest/gtest.h>

#include <string>

#include "DrawTexture.h"
#include "foundation/QORTResourceFile.h"
#include "gltools/QORTShader.h"

namespace {

const char* kVertex =
    "attribute vec2 aPos;\n"
    "void main() { gl_Position = vec4(aPos, 0.0, 1.0); }\n";

// Draws a full-viewport quad with `fragment` and returns the centre pixel.
std::vector<uint8_t> DrawWith(GLuint fs) {
  GLuint vs = 0, prog = 0;
  CQORTString error;
  const char* attribs[] = {"aPos"};
  EXPECT_EQ(QORTCompileShaderSource(kVertex, GL_VERTEX_SHADER, &vs, &error), 0) << error.c_str();
  EXPECT_EQ(QORTLinkProgram(&prog, vs, fs, attribs, 1, &error), 0) << error.c_str();
  static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glViewport(0, 0, 4, 4);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  return ReadPixelsRGBA(2, 2, 1, 1);
}

}  // namespace

TEST(CompileShaderSource, PutsTheDefinesInOrderBeforeTheSource) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  // The first source line reports its line number; the defines set red and green, the second
  // define's value depending on the first having come before it.
  const char* source =
      "precision mediump float; float line = float(__LINE__);\n"
      "void main() { gl_FragColor = vec4(RED, GREEN, line / 255.0, 1.0); }\n";
  const char* defines[] = {"RED 1.0", "GREEN (RED * 0.5)"};
  GLuint fs = 0;
  CQORTString error("untouched");
  ASSERT_EQ(QORTCompileShaderSource(source, GL_FRAGMENT_SHADER, &fs, &error, defines, 2), 0);
  EXPECT_STREQ(error.c_str(), "untouched");  // success leaves the error string alone
  std::vector<uint8_t> px = DrawWith(fs);
  EXPECT_EQ(px[0], 255);
  EXPECT_NEAR(px[1], 128, 1);
  EXPECT_EQ(px[2], 3);  // two define lines, then the source's first line

  // Without defines the text is the source itself: its first line is line 1.
  const char* plain =
      "precision mediump float; float line = float(__LINE__);\n"
      "void main() { gl_FragColor = vec4(0.0, 0.0, line / 255.0, 1.0); }\n";
  ASSERT_EQ(QORTCompileShaderSource(plain, GL_FRAGMENT_SHADER, &fs, &error, nullptr, 0), 0);
  EXPECT_EQ(DrawWith(fs)[2], 1);
}

TEST(CompileShaderSource, ACompileErrorCarriesTheDriversLogAndDeletesTheShader) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const char* broken = "void main() { gl_FragColor = undefinedThing; }\n";
  GLuint fs = 0;
  CQORTString error;
  ASSERT_EQ(QORTCompileShaderSource(broken, GL_FRAGMENT_SHADER, &fs, &error), 1);
  const std::string text = error.c_str();
  EXPECT_EQ(text.rfind("Failed to compile shader: ", 0), 0u) << text;
  EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;  // the driver's own words
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(glIsShader(fs));
}

TEST(LinkProgram, BindsAttributeLocationsByIndexAndMakesTheProgramCurrent) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  const char* vertex =
      "attribute vec4 waPosition; attribute vec3 waNormal; attribute vec2 waTexCoord0;\n"
      "attribute vec3 waTangent; attribute vec3 waBinormal; attribute vec4 waBoneIndices;\n"
      "attribute vec4 waBoneWeights;\n"
      "void main() { gl_Position = waPosition + vec4(waNormal + waTangent + waBinormal, 0.0)\n"
      "  + vec4(waTexCoord0, 0.0, 0.0) + waBoneIndices * waBoneWeights; }\n";
  const char* fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
  const char* names[] = {"waPosition", "waNormal",      "waTexCoord0",  "waTangent",
                         "waBinormal", "waBoneIndices", "waBoneWeights"};
  GLuint vs = 0, fs = 0, prog = 0;
  CQORTString error;
  ASSERT_EQ(QORTCompileShaderSource(vertex, GL_VERTEX_SHADER, &vs, &error), 0) << error.c_str();
  ASSERT_EQ(QORTCompileShaderSource(fragment, GL_FRAGMENT_SHADER, &fs, &error), 0);
  glUseProgram(0);
  ASSERT_EQ(QORTLinkProgram(&prog, vs, fs, names, 7, &error), 0) << error.c_str();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(glGetAttribLocation(prog, names[i]), i) << names[i];
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(GLuint(current), prog);
  EXPECT_TRUE(glIsShader(vs));  // the caller keeps its shaders
}

TEST(LinkProgram, ALinkErrorKeepsTheProgramAndDoesNotMakeItCurrent) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  // The fragment shader reads a varying the vertex shader never writes.
  const char* fragment =
      "precision mediump float; varying vec3 vMissing;\n"
      "void main() { gl_FragColor = vec4(vMissing, 1.0); }\n";
  GLuint vs = 0, fs = 0, prog = 0;
  CQORTString error;
  ASSERT_EQ(QORTCompileShaderSource(kVertex, GL_VERTEX_SHADER, &vs, &error), 0);
  ASSERT_EQ(QORTCompileShaderSource(fragment, GL_FRAGMENT_SHADER, &fs, &error), 0);
  glUseProgram(0);
  ASSERT_EQ(QORTLinkProgram(&prog, vs, fs, nullptr, 0, &error), 1);
  const std::string text = error.c_str();
  EXPECT_EQ(text.rfind("Failed to link: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("Failed to link: \n").size()) << "the driver's log is in it";
  EXPECT_TRUE(glIsProgram(prog));
  EXPECT_TRUE(glIsShader(vs) && glIsShader(fs));
  GLint current = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(current, 0);
}

TEST(LoadShaderFile, FallsBackFromTheBinaryToTheSourceAndNamesWhatFailed) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  static const char kSource[] = "void main() { gl_FragColor = vec4(1.0); }\n";
  static const char kBinary[] = "not a shader binary";
  CQORTResourceFile::RegisterMemoryFile("gltest_flat.fsh", kSource, sizeof kSource - 1, false);
  CQORTResourceFile::RegisterMemoryFile("gltest_flat.fbin", kBinary, sizeof kBinary, false);
  GLuint fs = 0;
  CQORTString error("old");
  const GLenum someFormat = 0x8B9A;  // no driver here offers binary formats for it

  // No binary asked for: the source compiles, the error string is emptied.
  EXPECT_EQ(QORTLoadShaderFile(nullptr, "gltest_flat.fsh", GL_FRAGMENT_SHADER, 0, &fs, &error), 0);
  EXPECT_STREQ(error.c_str(), "");
  EXPECT_TRUE(glIsShader(fs));

  // A binary the driver cannot take: its failure is noted, the source still compiles.
  EXPECT_EQ(QORTLoadShaderFile("gltest_flat.fbin", "gltest_flat.fsh", GL_FRAGMENT_SHADER,
                               someFormat, &fs, &error), 0);
  EXPECT_STREQ(error.c_str(), "Failed to load binary shader\nFailed to open shader gltest_flat.fbin\n");

  // With define names the binary is never tried.
  const char* defines[] = {"UNUSED 1"};
  EXPECT_EQ(QORTLoadShaderFile("gltest_flat.fbin", "gltest_flat.fsh", GL_FRAGMENT_SHADER,
                               someFormat, &fs, &error, defines, 1), 0);
  EXPECT_STREQ(error.c_str(), "");

  // A missing source file.
  EXPECT_EQ(QORTLoadShaderFile("gltest_none.fbin", "gltest_none.fsh", GL_FRAGMENT_SHADER,
                               someFormat, &fs, &error), 1);
  EXPECT_STREQ(error.c_str(),
               "Failed to open shader gltest_none.fbin\nFailed to open shader gltest_none.fsh\n");
}

TEST(LoadShaderBinary, RefusesAFormatTheDriverDoesNotList) {
  ASSERT_TRUE(TestGL().Ok()) << TestGL().Error();
  GLuint shader = 0;
  CQORTString error;
  const uint8_t bytes[16] = {};
  EXPECT_EQ(QORTLoadShaderBinary(bytes, sizeof bytes, GL_VERTEX_SHADER, 0x8B9A, &shader, &error), 1);
  EXPECT_STREQ(error.c_str(), "Failed to load binary shader\n");
  EXPECT_FALSE(glIsShader(shader));
}
