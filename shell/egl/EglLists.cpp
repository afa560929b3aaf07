// Attribute lists, the extension word test and the error names of the EGL layer.
#include "EglLists.h"

#include <cstring>

namespace {

// EGL constants, spelled out so this file needs no EGL header.
enum : int32_t {
  kNone = 0x3038,
  kBufferSize = 0x3020,
  kBlueSize = 0x3022,
  kGreenSize = 0x3023,
  kRedSize = 0x3024,
  kDepthSize = 0x3025,
  kStencilSize = 0x3026,
  kConfigId = 0x3028,
  kLevel = 0x3029,
  kSamples = 0x3031,
  kSampleBuffers = 0x3032,
  kSurfaceType = 0x3033,
  kRenderableType = 0x3040,
  kClientVersion = 0x3098,
  kPriorityLevel = 0x3100,
  kPriorityHigh = 0x3101,
  kPriorityMedium = 0x3102,
  kPriorityLow = 0x3103,
  kPbufferBit = 0x1,
  kPixmapBit = 0x2,
  kWindowBit = 0x4,
  kOpenGLES2Bit = 0x4,
};

// Indexed by the code minus 0x3000, so the order must follow the EGL error numbers and the last
// entry is 0x300D.
const char* const kErrorNames[] = {
    "EGL_SUCCESS",          "EGL_NOT_INITIALIZED",   "EGL_BAD_ACCESS",          "EGL_BAD_ALLOC",
    "EGL_BAD_ATTRIBUTE",    "EGL_BAD_CONFIG",        "EGL_BAD_CONTEXT",         "EGL_BAD_CURRENT_SURFACE",
    "EGL_BAD_DISPLAY",      "EGL_BAD_MATCH",         "EGL_BAD_NATIVE_PIXMAP",   "EGL_BAD_NATIVE_WINDOW",
    "EGL_BAD_PARAMETER",    "EGL_BAD_SURFACE",
};

}  // namespace

// The longest list is an offscreen one with depth, stencil and antialiasing: eleven pairs and the
// terminator, 23 ints, so `out` needs room for kEglMaxAttribs; a new pair means raising that
// limit.
int ShellEglConfigAttribs(const ShellPrefs& p, int32_t configId, int32_t* out, bool offscreen) {
  int n = 0;
  // EGL ignores every other attribute once a config id is given, so the preferences are left out.
  if (configId > 0) {
    out[n++] = kConfigId;
    out[n++] = configId;
    out[n++] = kNone;
    return n;
  }
  out[n++] = kLevel;
  out[n++] = 0;
  out[n++] = kBufferSize;
  out[n++] = p.colourBits;
  if (offscreen && p.colourBits == 0) {
    for (int32_t channel : {kRedSize, kGreenSize, kBlueSize}) {
      out[n++] = channel;
      out[n++] = 8;
    }
  }
  if (p.zbufferRequested) {
    out[n++] = kDepthSize;
    out[n++] = 16;
  }
  if (p.stencilRequested) {
    out[n++] = kStencilSize;
    out[n++] = 8;
  }
  // The pixmap mode draws into a pixmap surface, which needs a config that supports one.
  out[n++] = kSurfaceType;
  out[n++] = offscreen ? kPbufferBit
                       : kWindowBit | (p.pbufferRequested ? kPbufferBit : 0) | (p.usePixmaps ? kPixmapBit : 0);
  out[n++] = kRenderableType;
  out[n++] = kOpenGLES2Bit;
  out[n++] = kSampleBuffers;
  // Modes 1 and 2 ask for one sample buffer with 2 or 4 samples; any other mode asks for none and
  // leaves the sample count out.
  out[n++] = (p.fsaaMode == 1 || p.fsaaMode == 2) ? 1 : 0;
  if (p.fsaaMode == 1 || p.fsaaMode == 2) {
    out[n++] = kSamples;
    out[n++] = p.fsaaMode == 1 ? 2 : 4;
  }
  out[n++] = kNone;
  return n;
}

int ShellEglContextAttribs(const ShellPrefs& p, bool hasPriorityExtension, int32_t* out) {
  int n = 0;
  out[n++] = kClientVersion;
  out[n++] = 2;
  // Without the extension the priority attribute is unknown to EGL, and context creation would
  // fail with EGL_BAD_ATTRIBUTE.
  if (hasPriorityExtension) {
    out[n++] = kPriorityLevel;
    out[n++] = p.priority == 0 ? kPriorityLow : p.priority == 1 ? kPriorityMedium : kPriorityHigh;
  }
  out[n++] = kNone;
  return n;
}

bool ShellEglHasWord(const char* list, const char* name) {
  if (!list || !name || !*name || strchr(name, ' ')) return false;
  const size_t len = strlen(name);
  const char* start = list;
  for (;;) {
    const char* at = strstr(start, name);
    if (!at) return false;
    const char* end = at + len;
    // The test for the list's start comes first, so at[-1] is never read before the string.
    if ((at == list || at[-1] == ' ') && (*end == ' ' || *end == 0)) return true;
    // Skipping the whole partial match loses nothing: `name` holds no space, so no word can begin
    // inside it. Looking for "EGL_a" in "EGL_ab EGL_a" rejects the first hit and accepts the
    // second.
    start = end;
  }
}

const char* ShellEglErrorName(int code) {
  if (code >= 0x3000 && code <= 0x300D) return kErrorNames[code - 0x3000];
  return "unknown";
}
