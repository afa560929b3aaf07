// ShellWindowChoice: the window layer of a shell program, chosen among the window systems.
//
// Purpose: the window system is chosen at the first bring-up, when the options (command line
// and options file) are known: the one "-platform=x11" or "-platform=wayland" names; else
// Wayland when WAYLAND_DISPLAY is set, falling back to X11 when the compositor cannot be
// reached; else X11. Every call then goes to the chosen layer, and both window systems share
// the one EGL layer. When no window system can be opened the exit message says so.
//
// Use: the process entry hands one ShellWindowChoice to ShellRunProcess as the window layer.
// Before the first bring-up (an application that fails in StartApp) calls go to the layer the
// environment suggests, so an early exit message goes where that window system shows it.
// ShellChooseWindowSystems is the pure rule, apart for tests.
//
// Does not: change the window system between bring-ups of one run, or look for a compositor
// or an X server that the environment does not name (wayland-0 is not tried unasked).
#pragma once

#include "shell/ShellPlatform.h"
#include "../wayland/WaylandWindow.h"
#include "../x11/X11Window.h"

// The window systems to try, in order.
struct ShellWindowSystems {
  ShellWindowSystem order[2];
  int count;
  bool optionIgnored;  // the -platform value named no window system
};

// From the value of the last "-platform" option (null when none) and the environment's
// WAYLAND_DISPLAY (null or empty when unset).
ShellWindowSystems ShellChooseWindowSystems(const char* option, const char* waylandDisplay);

class ShellWindowChoice final : public ShellWindowLayer {
 public:
  ShellWindowChoice();

  bool InitOS(ShellPlatform& platform) override;
  void ShutOS(ShellPlatform& platform) override { m_current->ShutOS(platform); }
  void PumpEvents(ShellPlatform& platform) override { m_current->PumpEvents(platform); }
  bool CreatePixmap(ShellPlatform& platform) override { return m_current->CreatePixmap(platform); }
  void SelectPixmap(ShellPlatform& platform) override { m_current->SelectPixmap(platform); }
  bool CopyPixmapToWindow(ShellPlatform& platform) override { return m_current->CopyPixmapToWindow(platform); }
  void FillPixmap(const unsigned char* rgba) override { m_current->FillPixmap(rgba); }
  void ReleasePixmap(ShellPlatform& platform) override { m_current->ReleasePixmap(platform); }
  void BringToForeground(ShellPlatform& platform) override { m_current->BringToForeground(platform); }
  void ShowExitMessage(const char* text, const char* caption) override { m_current->ShowExitMessage(text, caption); }
  void ShowCursor(bool show) override { m_current->ShowCursor(show); }
  void* NativeDisplay() override { return m_current->NativeDisplay(); }
  void* NativeWindow() override { return m_current->NativeWindow(); }
  void* NativePixmap() override { return m_current->NativePixmap(); }
  void* InstanceHandle() override { return m_current->InstanceHandle(); }
  ShellWindowSystem WindowSystem() override { return m_current->WindowSystem(); }
  bool PacesFrames() override { return m_current->PacesFrames(); }
  void FramePresented(ShellPlatform& platform) override { m_current->FramePresented(platform); }

 private:
  ShellWindowLayer* Layer(ShellWindowSystem system);

  X11WindowLayer m_x11;
  WaylandWindowLayer m_wayland;
  ShellWindowLayer* m_current;
  bool m_chosen = false;
};
