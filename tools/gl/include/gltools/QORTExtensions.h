// Optional OpenGL ES 2.0 extensions: a process-wide table of entry points fetched once through
// EGL, and an exact test whether the driver names an extension.
//
// Use (with a current GL context):
//     QORTExtensionTable& ext = QORTExtensionTable::Instance();
//     ext.Load();
//     if (ext.glMapBufferOES) { void* p = ext.glMapBufferOES(GL_ARRAY_BUFFER, GL_WRITE_ONLY_OES); ... }
//     if (QORTHasExtension("GL_OES_compressed_ETC1_RGB8_texture")) ...
//
// Load looks for GL_EXT_multi_draw_arrays and GL_OES_mapbuffer as plain substrings of the
// extension string (a longer name that contains one counts too); QORTHasExtension matches whole
// blank-separated names only. The *In variants take the extension string as an argument, so the
// rules can be checked on strings no driver offers.
//
// What it does not do: nothing is logged, nothing is cached between contexts (call Load again
// for a new context), no other extensions are fetched, no thread safety.
#ifndef GLTOOLS_QORTEXTENSIONS_H
#define GLTOOLS_QORTEXTENSIONS_H

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

class QORTExtensionTable {
public:
  static QORTExtensionTable& Instance();  // the one table of the process

  // Fills the table for the current context (all entries null when there is none).
  void Load();
  // The same against a given extension string (null counts as empty).
  void LoadFrom(const char* extensions);

  // GL_EXT_multi_draw_arrays
  PFNGLMULTIDRAWELEMENTSEXTPROC glMultiDrawElementsEXT = nullptr;
  PFNGLMULTIDRAWARRAYSEXTPROC glMultiDrawArraysEXT = nullptr;
  // GL_OES_mapbuffer
  PFNGLMAPBUFFEROESPROC glMapBufferOES = nullptr;
  PFNGLUNMAPBUFFEROESPROC glUnmapBufferOES = nullptr;
  PFNGLGETBUFFERPOINTERVOESPROC glGetBufferPointervOES = nullptr;
};

// True when name is one of the whole, blank-separated names of the current context's extension
// string. An empty name or one containing a blank is never found.
bool QORTHasExtension(const char* name);
bool QORTHasExtensionIn(const char* extensions, const char* name);

#endif  // GLTOOLS_QORTEXTENSIONS_H
