/*
 * Each draw function puts the caller's texture on unit 0, sets its filters, makes the viewport as
 * large as the wanted result and hands over to one shared quad routine before ReadPixelsRGBA
 * fetches the pixels. The two programs are built on the first call and kept in function statics,
 * so TestGL()'s context must be current before that call. Texture parameters, program, viewport
 * and clear colour stay changed afterwards.
 */
#include "DrawTexture.h"

#include "gltools/QORTShader.h"
#include "testsupport/GLTestContext.h"

namespace {

const char* kVertex =
    "attribute vec2 aPos;\n"
    "varying vec2 vUv;\n"
    "void main() { vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }\n";
const char* kFragment2D =
    "precision mediump float;\n"
    "uniform sampler2D uTex;\n"
    "varying vec2 vUv;\n"
    "void main() { gl_FragColor = texture2D(uTex, vUv); }\n";
const char* kFragmentCube =
    "precision mediump float;\n"
    "uniform samplerCube uTex;\n"
    "uniform vec3 uDir;\n"
    "varying vec2 vUv;\n"
    "void main() { gl_FragColor = textureCube(uTex, uDir); }\n";

GLuint Program(const char* fragment) {
  GLuint vs = 0, fs = 0, prog = 0;
  CQORTString error;
  // Index 0 in this list binds aPos to location 0, the one DrawQuad feeds.
  const char* attribs[] = {"aPos"};
  if (QORTCompileShaderSource(kVertex, GL_VERTEX_SHADER, &vs, &error) ||
      QORTCompileShaderSource(fragment, GL_FRAGMENT_SHADER, &fs, &error) ||
      QORTLinkProgram(&prog, vs, fs, attribs, 1, &error)) {
    return 0;
  }
  return prog;
}

void DrawQuad(GLuint prog) {
  static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glUseProgram(prog);
  glUniform1i(glGetUniformLocation(prog, "uTex"), 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
  glEnableVertexAttribArray(0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  // The quad covers this colour completely; if nothing is drawn, the readback shows about 128, 64,
  // 191, 32 instead of pixels left by an earlier draw.
  glClearColor(0.5f, 0.25f, 0.75f, 0.125f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

GLTestContext& TestGL() {
  // Never deleted, so the context outlives the programs kept in statics.
  static GLTestContext* gl = new GLTestContext(GLTestContextDesc{128, 128});
  return *gl;
}

std::vector<uint8_t> DrawTexture2D(GLuint texture, int w, int h, bool mipmapped) {
  static GLuint prog = Program(kFragment2D);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glViewport(0, 0, w, h);
  DrawQuad(prog);
  return ReadPixelsRGBA(0, 0, w, h);
}

std::vector<uint8_t> DrawCubeFaceCentre(GLuint texture, int face) {
  static GLuint prog = Program(kFragmentCube);
  static const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // glUniform3fv writes to the program in use, so this has to come before it even though DrawQuad
  // makes the same call.
  glUseProgram(prog);
  glUniform3fv(glGetUniformLocation(prog, "uDir"), 1, dirs[face]);
  glViewport(0, 0, 1, 1);
  DrawQuad(prog);
  return ReadPixelsRGBA(0, 0, 1, 1);
}
