// OffscreenWindowLayer: the window half of the offscreen layer pair, for drawing without a
// window (recording). Paired with EglGraphicsLayer in its offscreen mode, which draws into a
// pbuffer on Mesa's surfaceless platform: no display server is needed at all.
//
// Use: one object per process, in the ShellRecordingKit given to ShellRunProcess.
//
// Does not: show anything, take input (no keys, no pointer), or make pixmaps. The exit message
// goes to standard error under its caption.
#pragma once

#include "shell/ShellPlatform.h"

class OffscreenWindowLayer final : public ShellWindowLayer {
 public:
  bool InitOS(ShellPlatform&) override;
  void ShutOS(ShellPlatform&) override {}
  void PumpEvents(ShellPlatform&) override {}
  bool CreatePixmap(ShellPlatform&) override { return false; }
  void SelectPixmap(ShellPlatform&) override {}
  bool CopyPixmapToWindow(ShellPlatform&) override { return false; }
  void FillPixmap(const unsigned char*) override {}
  void ReleasePixmap(ShellPlatform&) override {}
  void BringToForeground(ShellPlatform&) override {}
  void ShowExitMessage(const char* text, const char* caption) override;
  void ShowCursor(bool) override {}
  void* NativeDisplay() override { return nullptr; }
  void* NativeWindow() override { return nullptr; }
  void* NativePixmap() override { return nullptr; }
  void* InstanceHandle() override { return nullptr; }
};
