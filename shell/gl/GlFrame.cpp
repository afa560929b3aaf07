/*
 * Reads pixels and prints driver strings through the GLES2 context current on the calling thread.
 */
#include "GlFrame.h"

#include <GLES2/gl2.h>

#include "shell/QORShell.h"

namespace GlFrame {

bool ReadPixels(int width, int height, unsigned char* rgba) {
  // The bound ends the loop even if glGetError never stops reporting an error.
  for (int guard = 0; guard < 64 && glGetError() != GL_NO_ERROR; ++guard) {
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return glGetError() == GL_NO_ERROR;
}

void PrintInfo(QORShell& s) {
  // glGetString returns null on failure, which %s must not receive.
  auto text = [](const GLubyte* t) { return t ? reinterpret_cast<const char*>(t) : ""; };
  s.DebugOutput("\n");
  s.DebugOutput("GL:\n");
  s.DebugOutput("  Vendor:   %s\n", text(glGetString(GL_VENDOR)));
  s.DebugOutput("  Renderer: %s\n", text(glGetString(GL_RENDERER)));
  s.DebugOutput("  Version:  %s\n", text(glGetString(GL_VERSION)));
}

}  // namespace GlFrame
