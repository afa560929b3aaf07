// GL test support: a real OpenGL ES 2.0 context for tests, frame read-back and image compare.
//
// Use:
//   GLTestContext gl;                      // or GLTestContext gl({.width = 64, .height = 64, .samples = 4});
//   ASSERT_TRUE(gl.Ok()) << gl.Error();    // window + EGL context on $DISPLAY, made current
//   ... draw with GLES2 calls ...
//   std::vector<uint8_t> rgba = ReadPixelsRGBA(0, 0, gl.Width(), gl.Height());
//   ImageCompareResult r = CompareImages(rgba, expected, gl.Width(), gl.Height(), {2, 0.001});
//   EXPECT_TRUE(r.ok) << r.Describe();
//
// The context draws into an X11 window of the requested size (the test runs under scripts/with-xvfb
// through mox_add_test(... DISPLAY), so $DISPLAY is a private Xvfb and Mesa renders on the CPU).
// MSAA is asked for with `samples` (0 = none); when no such config exists, Ok() is false.
// Read-back returns rows bottom-up as GL gives them (row 0 is the bottom of the framebuffer),
// 4 bytes per pixel, no padding.
//
// One X connection and EGL display serve the whole process and are never terminated (so that
// the driver stays loaded and its own leaks stay attributable to it for the leak checker).
//
// What it does not do: no event handling, no swap of buffers unless asked (Swap()), no resizing,
// no GL error checking on the caller's behalf, no more than one context per object. Contexts
// are not shared between objects; destroying the object releases the context, surface and
// window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GLTestContextDesc {
  int width = 64;     // window and surface size in pixels
  int height = 64;
  int samples = 0;    // 0: no multisampling; otherwise the EGL_SAMPLES asked for
  bool depth = true;  // a 24-bit depth buffer (16 when 24 is not offered)
  bool stencil = false;
};

class GLTestContext {
 public:
  GLTestContext() : GLTestContext(GLTestContextDesc{}) {}
  explicit GLTestContext(const GLTestContextDesc& desc);
  ~GLTestContext();
  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;

  bool Ok() const { return ok_; }                   // context made current
  const std::string& Error() const { return error_; }  // why not, when !Ok()
  int Width() const { return desc_.width; }
  int Height() const { return desc_.height; }
  int Samples() const { return samples_; }           // EGL_SAMPLES of the chosen config
  bool MakeCurrent();
  void Swap();

  // Whole-word test against the GL_EXTENSIONS string of the current context.
  static bool HasGLExtension(const char* name);

 private:
  GLTestContextDesc desc_;
  bool ok_ = false;
  std::string error_;
  int samples_ = 0;
  void* x_display_ = nullptr;  // Display*
  unsigned long x_window_ = 0; // Window
  void* egl_display_ = nullptr;
  void* egl_surface_ = nullptr;
  void* egl_context_ = nullptr;
};

// glReadPixels of the given rectangle of the bound framebuffer as tightly packed RGBA8.
std::vector<uint8_t> ReadPixelsRGBA(int x, int y, int width, int height);

struct ImageTolerance {
  int max_channel_diff = 0;       // a pixel differs when any channel differs by more than this
  double max_differing_share = 0; // share of pixels (0..1) allowed to differ
};

struct ImageCompareResult {
  bool ok = false;
  size_t differing = 0;   // pixels beyond max_channel_diff
  int worst_diff = 0;     // largest channel difference seen
  int first_x = -1, first_y = -1;  // first differing pixel
  std::string Describe() const;
};

// Compares two RGBA8 images of width x height pixels (sizes must match width * height * 4).
ImageCompareResult CompareImages(const std::vector<uint8_t>& actual,
                                 const std::vector<uint8_t>& expected, int width, int height,
                                 const ImageTolerance& tolerance = {});
