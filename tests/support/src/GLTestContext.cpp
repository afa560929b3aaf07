// A GLES 2.0 context on an X11 window for tests; see testsupport/GLTestContext.h.
#include "testsupport/GLTestContext.h"

#include <EGL/egl.h>        // display, config, surface, context
#include <GLES2/gl2.h>      // glReadPixels, glGetString
#include <X11/Xlib.h>       // the window the surface draws into

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Call it straight after the failed EGL call: eglGetError tells of the latest call on this thread
// and resets the stored error.
std::string EglErrorText(const char* what) {
  std::ostringstream s;
  s << what << " failed (EGL error 0x" << std::hex << eglGetError() << ")";
  return s.str();
}

// The X connection and the EGL display are opened once per process and never closed: with
// eglTerminate the driver library is unloaded, and the leak checker can then no longer tell
// the driver's own leaks (which scripts/lsan.supp silences by library name) from ours.
struct SharedDisplay {
  Display* x = nullptr;
  // Stays EGL_NO_DISPLAY when either opening step fails, which is what the GLTestContext
  // constructor tests; `error` then holds the reason.
  EGLDisplay egl = EGL_NO_DISPLAY;
  std::string error;
};

const SharedDisplay& GetSharedDisplay() {
  // The lambda runs on the first call and its result is kept, a failure included: later contexts
  // then report the same error without trying to open the display again.
  static SharedDisplay shared = [] {
    SharedDisplay s;
    s.x = XOpenDisplay(nullptr);
    if (!s.x) {
      const char* name = std::getenv("DISPLAY");
      s.error = std::string("cannot open X display ") + (name ? name : "(DISPLAY not set)");
      return s;
    }
    EGLDisplay edpy = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(s.x));
    if (edpy == EGL_NO_DISPLAY || !eglInitialize(edpy, nullptr, nullptr)) {
      s.error = EglErrorText("eglInitialize");
      return s;
    }
    s.egl = edpy;
    return s;
  }();
  return shared;
}

}  // namespace

// Each handle goes into its member as soon as it exists, so after an early return the destructor
// can release what was made so far. ok_ is set last, when the context is current.
GLTestContext::GLTestContext(const GLTestContextDesc& desc) : desc_(desc) {
  if (desc_.width <= 0 || desc_.height <= 0) {
    error_ = "window size must be positive";
    return;
  }
  const SharedDisplay& shared = GetSharedDisplay();
  if (shared.egl == EGL_NO_DISPLAY) {
    error_ = shared.error;
    return;
  }
  Display* dpy = shared.x;
  x_display_ = dpy;
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(dpy, screen);
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, desc_.width, desc_.height, 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attrs);
  x_window_ = win;
  XStoreName(dpy, win, "mox test");
  XMapWindow(dpy, win);
  // Waits until the server has handled the creation and mapping, so the window exists before EGL
  // makes a surface for it.
  XSync(dpy, False);

  EGLDisplay edpy = shared.egl;
  egl_display_ = edpy;
  eglBindAPI(EGL_OPENGL_ES_API);

  EGLConfig config = nullptr;
  EGLint found = 0;
  // EGL treats the requested sizes as minimums, so asking for 24 depth bits rules out configs with
  // 16; the second pass lets those in. Without desc_.depth both passes ask for 0.
  for (int depth : {24, 16}) {
    EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                        EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                        EGL_DEPTH_SIZE, desc_.depth ? depth : 0,
                        EGL_STENCIL_SIZE, desc_.stencil ? 8 : 0,
                        EGL_SAMPLE_BUFFERS, desc_.samples > 0 ? 1 : 0,
                        EGL_SAMPLES, desc_.samples > 0 ? desc_.samples : 0,
                        EGL_NONE};
    if (eglChooseConfig(edpy, attribs, &config, 1, &found) && found > 0) break;
  }
  if (found <= 0) {
    error_ = "no EGL config for RGBA8 GLES2";
    if (desc_.samples > 0) error_ += " with " + std::to_string(desc_.samples) + " samples";
    return;
  }
  // The sample count asked for is a minimum too, so the chosen config may have more; samples_
  // keeps the real number.
  eglGetConfigAttrib(edpy, config, EGL_SAMPLES, &samples_);

  EGLSurface surf = eglCreateWindowSurface(edpy, config, static_cast<EGLNativeWindowType>(win), nullptr);
  if (surf == EGL_NO_SURFACE) {
    error_ = EglErrorText("eglCreateWindowSurface");
    return;
  }
  egl_surface_ = surf;
  // Without this attribute EGL would make a context for OpenGL ES 1.
  const EGLint ctx_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext ctx = eglCreateContext(edpy, config, EGL_NO_CONTEXT, ctx_attribs);
  if (ctx == EGL_NO_CONTEXT) {
    error_ = EglErrorText("eglCreateContext");
    return;
  }
  egl_context_ = ctx;
  if (!MakeCurrent()) return;
  glViewport(0, 0, desc_.width, desc_.height);
  ok_ = true;
}

GLTestContext::~GLTestContext() {
  if (egl_display_) {
    EGLDisplay edpy = egl_display_;
    // A context that is still current is not destroyed until it is released, so it is unbound
    // first. The surface goes before the window it draws into.
    eglMakeCurrent(edpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl_context_) eglDestroyContext(edpy, egl_context_);
    if (egl_surface_) eglDestroySurface(edpy, egl_surface_);
  }
  if (x_display_ && x_window_) {
    XDestroyWindow(static_cast<Display*>(x_display_), x_window_);
    XSync(static_cast<Display*>(x_display_), False);
  }
}

bool GLTestContext::MakeCurrent() {
  if (!eglMakeCurrent(egl_display_, egl_surface_, egl_surface_, egl_context_)) {
    error_ = EglErrorText("eglMakeCurrent");
    return false;
  }
  return true;
}

void GLTestContext::Swap() {
  if (egl_display_ && egl_surface_) eglSwapBuffers(egl_display_, egl_surface_);
}

bool GLTestContext::HasGLExtension(const char* name) {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all || !name || !*name) return false;
  const size_t len = std::strlen(name);
  // Accepts a match when a space or an end of the list stands on both sides. "GL_OES" inside
  // "GL_OES_mapbuffer" is followed by '_', so the search goes on behind it.
  for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += len) {
    // The test for the start of the list comes first, so p[-1] is not read in front of it.
    bool starts = p == all || p[-1] == ' ';
    bool ends = p[len] == ' ' || p[len] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  // Rows are packed without padding, as the size of `out` expects. An alignment of 8 left by a
  // test would stretch a row of 3 pixels from 12 to 16 bytes. The bottom row comes first.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

std::string ImageCompareResult::Describe() const {
  std::ostringstream s;
  // A failure with nothing counted means that CompareImages stopped at its size checks.
  if (first_x < 0 && differing == 0 && !ok) {
    s << "images have different sizes";
    return s.str();
  }
  s << differing << " pixels differ (worst channel difference " << worst_diff << ")";
  if (first_x >= 0) s << ", first at (" << first_x << ", " << first_y << ")";
  return s.str();
}

ImageCompareResult CompareImages(const std::vector<uint8_t>& actual,
                                 const std::vector<uint8_t>& expected, int width, int height,
                                 const ImageTolerance& tolerance) {
  ImageCompareResult r;
  if (width <= 0 || height <= 0) return r;
  const size_t pixels = static_cast<size_t>(width) * height;
  if (actual.size() != pixels * 4 || expected.size() != pixels * 4) return r;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      int d = std::abs(int(actual[i * 4 + c]) - int(expected[i * 4 + c]));
      if (d > worst) worst = d;
    }
    // worst_diff covers pixels within the tolerance as well, so it can be above 0 while
    // `differing` is 0.
    if (worst > r.worst_diff) r.worst_diff = worst;
    if (worst > tolerance.max_channel_diff) {
      if (r.differing == 0) {
        // Pixel 9 of an image 4 wide is at (1, 2), counted in the order the rows are stored.
        r.first_x = int(i % width);
        r.first_y = int(i / width);
      }
      ++r.differing;
    }
  }
  // The share is inclusive: with 4 pixels and a share of 0.25, one differing pixel passes and two
  // fail.
  r.ok = double(r.differing) <= tolerance.max_differing_share * double(pixels);
  return r;
}
