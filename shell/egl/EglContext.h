// EglGraphicsLayer: the shell's graphics context half on EGL 1.4 with OpenGL ES 2.0.
//
// Purpose: InitAPI gets the display for the window layer's native display (else the default
// display), chooses a config from the preferences (or by id), creates an ES 2 context,
// relaxing pbuffer, then stencil, then antialiasing when none can be made, creates the window
// (or pixmap) surface and makes it current; it restarts when the context is lost at
// make-current. Swap presents each frame and tells the shell when the context was lost.
// ShutAPI releases everything. The information dump prints what was obtained.
//
// Offscreen mode (the graphics half of the offscreen pair, for recording): the display is
// Mesa's surfaceless platform (no display server; the default display where that is missing),
// the config asks for 8-bit red, green and blue unless a colour depth is given, and the
// surface is a pbuffer of the preferences' width and height. Swap presents nothing and the
// pixmap mode is not used.
//
// Use: one object per process, handed to ShellRunProcess beside a window layer.
//
// Does not: share contexts, support OpenVG (asking for it fails), or load extension entry
// points (the GL tools do that).
#pragma once

#include "shell/ShellPlatform.h"

class EglGraphicsLayer final : public ShellGraphicsLayer {
 public:
  enum class Target { Window, Offscreen };
  explicit EglGraphicsLayer(Target target = Target::Window);
  ~EglGraphicsLayer() override;

  bool SetUp(ShellPlatform& platform) override;
  SwapResult Swap(ShellPlatform& platform) override;
  void ShutAPI(ShellPlatform& platform) override;
  void PrintContextInfo(ShellPlatform& platform) override;
  bool ReadPixels(int width, int height, unsigned char* rgba) override;
  void* DisplayHandle() override;
  int ConfigId() override;
  int Major() override;
  int Minor() override;

 private:
  bool SetUpEgl(ShellPlatform& platform);   // display, config, context, surface, current
  void Release();                           // destroy, terminate; no swap

  const Target m_target;
  void* m_display = nullptr;
  void* m_surface = nullptr;
  void* m_context = nullptr;
  void* m_config = nullptr;
  unsigned char* m_pixmapFrame = nullptr;  // pixmap mode: the frame read back each swap
  int m_major = 0;
  int m_minor = 0;
};
