// WebWindowLayer: the shell's window half in a web page.
//
// Purpose: the window is the page's canvas (id "canvas"). Its drawing buffer follows the size
// the page gives the canvas times the device pixel ratio, or stays at the size "-width" and
// "-height" ask for (the page then shows it scaled to fit, keeping its shape). Keys, pointer
// and wheel come from the page's events, queued by the page script (web/page/mox-page.js) and
// handled on the next frame, and map to the shell's input as on the other window layers. Full
// screen (F, a double click) is the page's: browsers grant it only inside the input event.
// An exit message shows on the page and in the console; screenshots become PNG downloads.
//
// Use: one object per page, handed to the run with a WebGraphicsLayer (WebMain.cpp).
//
// Does not: open windows of its own, pixmaps (the pixmap mode fails), or move the canvas.
#pragma once

#include "shell/ShellPlatform.h"

class WebWindowLayer final : public ShellWindowLayer {
 public:
  bool InitOS(ShellPlatform& platform) override;
  void ShutOS(ShellPlatform& platform) override;
  void PumpEvents(ShellPlatform& platform) override;
  bool CreatePixmap(ShellPlatform& platform) override;
  void SelectPixmap(ShellPlatform&) override {}
  bool CopyPixmapToWindow(ShellPlatform&) override { return false; }
  void FillPixmap(const unsigned char*) override {}
  void ReleasePixmap(ShellPlatform&) override {}
  void BringToForeground(ShellPlatform&) override {}
  void ShowExitMessage(const char* text, const char* caption) override;
  void ShowCursor(bool show) override;
  void* NativeDisplay() override { return nullptr; }
  void* NativeWindow() override { return nullptr; }
  void* NativePixmap() override { return nullptr; }
  void* InstanceHandle() override { return nullptr; }
  bool SaveScreenshot(const char* prefix, const unsigned char* bgr, int width, int height) override;

 private:
  // Sets the drawing buffer to the canvas's shown size (unless the size is fixed); true when
  // it changed.
  bool FollowPageSize(ShellPlatform& platform);

  bool m_fixedSize = false;   // -width or -height given
  bool m_open = false;
  int m_bufferWidth = 0;      // the drawing buffer's size as last set
  int m_bufferHeight = 0;
};
