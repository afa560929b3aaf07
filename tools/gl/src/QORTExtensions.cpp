// Extension table and whole-name extension test; see gltools/QORTExtensions.h.
#include "gltools/QORTExtensions.h"

#include <EGL/egl.h>  // eglGetProcAddress

#include <cstring>

QORTExtensionTable& QORTExtensionTable::Instance() {
  static QORTExtensionTable table;
  return table;
}

void QORTExtensionTable::Load() {
  LoadFrom(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
}

void QORTExtensionTable::LoadFrom(const char* extensions) {
  glMultiDrawElementsEXT = nullptr;
  glMultiDrawArraysEXT = nullptr;
  glMapBufferOES = nullptr;
  glUnmapBufferOES = nullptr;
  glGetBufferPointervOES = nullptr;
  if (!extensions) return;
  if (std::strstr(extensions, "GL_EXT_multi_draw_arrays")) {
    glMultiDrawElementsEXT = reinterpret_cast<PFNGLMULTIDRAWELEMENTSEXTPROC>(
        eglGetProcAddress("glMultiDrawElementsEXT"));
    glMultiDrawArraysEXT =
        reinterpret_cast<PFNGLMULTIDRAWARRAYSEXTPROC>(eglGetProcAddress("glMultiDrawArraysEXT"));
  }
  if (std::strstr(extensions, "GL_OES_mapbuffer")) {
    glMapBufferOES = reinterpret_cast<PFNGLMAPBUFFEROESPROC>(eglGetProcAddress("glMapBufferOES"));
    glUnmapBufferOES =
        reinterpret_cast<PFNGLUNMAPBUFFEROESPROC>(eglGetProcAddress("glUnmapBufferOES"));
    glGetBufferPointervOES = reinterpret_cast<PFNGLGETBUFFERPOINTERVOESPROC>(
        eglGetProcAddress("glGetBufferPointervOES"));
  }
}

bool QORTHasExtension(const char* name) {
  return QORTHasExtensionIn(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name);
}

bool QORTHasExtensionIn(const char* extensions, const char* name) {
  if (!name || !*name || std::strchr(name, ' ') || !extensions) return false;
  const size_t len = std::strlen(name);
  // A name begins at the very start of the string or right after a blank. (After a miss the
  // search goes on behind it; an occurrence right there is glued to the miss, not a name.)
  const char* start = extensions;
  while (const char* hit = std::strstr(start, name)) {
    const bool begins = hit == extensions || hit[-1] == ' ';
    const bool ends = hit[len] == ' ' || hit[len] == '\0';
    if (begins && ends) return true;
    start = hit + len;
  }
  return false;
}
