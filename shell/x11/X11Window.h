// X11WindowLayer: the shell's window system half on X11 (Xlib).
//
// Purpose: creates the one window from the preferences (title, monitor-size halving, full
// screen or a client area at PosX/PosY), turns key, pointer and close events into the shell's
// state, pumps events without blocking, keeps the 640 x 480 pixmap of the pixmap mode, hides
// and shows the cursor, and shows the exit message box.
//
// Use: one object per process, handed to ShellRunProcess beside a graphics layer. The X
// display connection is opened by the first InitOS and kept until the object is destroyed, so
// repeated bring-ups reuse it. The native display given to EGL is the Display*, the native
// window and pixmap are X ids.
//
// Does not: talk to a window manager beyond the usual hints (a title, fixed size, the close
// protocol, full-screen and above-others state), handle more than one screen's geometry (the
// monitor is the X screen), or map the two device keys of other keyboards.
//
// Xlib's headers are kept out of this header: they define macros (None, Bool, Status) that
// clash with ordinary names.
#pragma once

#include <cstdint>

#include "shell/ShellPlatform.h"

struct _XDisplay;

class X11WindowLayer final : public ShellWindowLayer {
 public:
  X11WindowLayer();
  ~X11WindowLayer() override;

  bool InitOS(ShellPlatform& platform) override;
  void ShutOS(ShellPlatform& platform) override;
  void PumpEvents(ShellPlatform& platform) override;
  bool CreatePixmap(ShellPlatform& platform) override;
  void SelectPixmap(ShellPlatform& platform) override;
  bool CopyPixmapToWindow(ShellPlatform& platform) override;
  void FillPixmap(const unsigned char* rgba) override;
  void ReleasePixmap(ShellPlatform& platform) override;
  void BringToForeground(ShellPlatform& platform) override;
  void ShowExitMessage(const char* text, const char* caption) override;
  void ShowCursor(bool show) override;
  void* NativeDisplay() override;
  void* NativeWindow() override;
  void* NativePixmap() override;
  void* InstanceHandle() override;

 private:
  void HandleEvent(ShellPlatform& platform, const void* event);
  void Capture(bool on);

  _XDisplay* m_display = nullptr;
  unsigned long m_window = 0;
  unsigned long m_pixmap = 0;
  void* m_gc = nullptr;              // GC used to copy the pixmap
  void* m_image = nullptr;           // XImage the size of the pixmap, for FillPixmap
  unsigned long m_blankCursor = 0;
  unsigned long m_deleteAtom = 0;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  bool m_captured = false;
  bool m_cursorHidden = false;
};
