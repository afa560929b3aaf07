// WebGraphicsLayer: the shell's graphics half in a web page: a WebGL 1 context on the page's
// canvas, through Emscripten's html5 API.
//
// Purpose: SetUp makes the context from the preferences (depth, stencil, antialiasing when an
// antialiasing mode is asked for; no alpha, so the page behind never shows through) with the
// browser's extensions enabled, and makes it current. The browser shows a frame when the
// animation-frame callback that drew it returns, so Swap presents nothing itself: it hands a
// frame the page asked for (Module.moxPage.capture) to the page while the drawn buffer is still
// there, and reports a lost context.
//
// ShutAPI leaves the context current (a canvas keeps its one context; the application still
// releases its GL objects afterwards) and a later SetUp takes it up again.
//
// Use: one object per page, handed to the run beside a WebWindowLayer (WebMain.cpp).
//
// Does not: choose configs (ConfigId is 0), or give pbuffers or pixmaps.
#pragma once

#include "shell/ShellPlatform.h"

class WebGraphicsLayer final : public ShellGraphicsLayer {
 public:
  ~WebGraphicsLayer() override;

  bool SetUp(ShellPlatform& platform) override;
  SwapResult Swap(ShellPlatform& platform) override;
  void ShutAPI(ShellPlatform& platform) override;
  void PrintContextInfo(ShellPlatform& platform) override;
  bool ReadPixels(int width, int height, unsigned char* rgba) override;
  void* DisplayHandle() override { return nullptr; }
  int ConfigId() override { return 0; }
  int Major() override { return 1; }
  int Minor() override { return 0; }

 private:
  // Hands the frame just drawn to the page when it asked for one.
  void HandCaptureToPage(ShellPlatform& platform);

  int m_context = 0;  // EMSCRIPTEN_WEBGL_CONTEXT_HANDLE; 0 when none
};
