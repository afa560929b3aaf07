// WaylandWindowLayer: the shell's window system half on Wayland (wayland-client, xdg-shell).
//
// Purpose: creates the one window as an xdg-shell top-level of the asked size (halved until it
// fits the first output) or full screen at the size the compositor gives, asks for server-side
// decorations where the compositor offers them, turns close requests, keys (libxkbcommon and
// the keysym table the X11 layer uses, repeated at the seat's rate while held), pointer events
// and the wheel (the vertical axis, in notches) into the shell's state, paces frames by the
// compositor's frame callbacks, hides and shows the cursor, and writes the exit message to
// standard error (Wayland has no message box).
//
// Use: one object per process, handed to ShellRunProcess beside the EGL layer. The connection
// (WAYLAND_DISPLAY) is made by the first InitOS and kept, with the seat, the output and the
// keymap, until the object is destroyed; each bring-up makes a new surface. The native display
// given to EGL is the wl_display, the native window a wl_egl_window.
//
// Frame pacing: after each presented frame the layer waits for the compositor's frame callback
// of that frame, at most kFrameWaitMs, so a window the compositor stops drawing (hidden,
// minimised, on no output) still runs, slowly, instead of blocking forever. SwapInterval 0
// waits for nothing.
//
// Does not: place the window (Wayland clients cannot; PosX and PosY are left as they were), draw
// decorations of its own when the compositor offers none, offer pixmaps (the pixmap mode fails
// with a message), follow outputs other than the first one, or draw at the output's scale.
#pragma once

#include <cstdint>

#include "shell/ShellPlatform.h"

struct wl_callback;
struct wl_compositor;
struct wl_cursor_theme;
struct wl_display;
struct wl_egl_window;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;
struct xkb_context;
struct xkb_keymap;
struct zxdg_decoration_manager_v1;
struct zxdg_toplevel_decoration_v1;

// The wheel from a pointer's vertical axis, one pointer frame at a time. A wheel sends its
// notches (axis_discrete) with the axis values; a touchpad or a smooth-scrolling wheel sends
// values only, of which every kAxisPerNotch units (a notch as libinput and Weston count it)
// make one notch, the rest kept until the scroll stops or the pointer leaves. Wayland's
// positive axis points towards the user; Frame gives the shell's steps, positive away.
class WaylandWheel {
 public:
  static constexpr double kAxisPerNotch = 10.0;

  void Axis(double value) { m_value += value; }
  void Discrete(int32_t notches) {
    m_notches += notches;
    m_discrete = true;
  }
  void Stop() { m_rest = 0; }
  // The steps of the frame that ended, at most a million either way.
  int Frame();

 private:
  double m_value = 0;       // this frame's axis values
  int64_t m_notches = 0;    // and notches
  bool m_discrete = false;  // whether the frame had notches
  double m_rest = 0;        // the value short of a notch from the frames before
};

class WaylandWindowLayer final : public ShellWindowLayer {
 public:
  // Longest wait for a frame callback, and for any answer of the compositor (the first
  // configure of a new window, a round trip).
  static constexpr int kFrameWaitMs = 100;
  static constexpr int kConfigureWaitMs = 5000;

  WaylandWindowLayer();
  ~WaylandWindowLayer() override;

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
  ShellWindowSystem WindowSystem() override;
  bool PacesFrames() override;
  void FramePresented(ShellPlatform& platform) override;

 private:
  struct Events;  // the protocol listeners (WaylandWindow.cpp)

  bool Connect(ShellPlatform& platform);
  // Reads and handles events until `*done` (when given) or until `timeoutMs` have passed; 0
  // handles what is pending without waiting. False when the connection is broken.
  bool Dispatch(int timeoutMs, const bool* done);
  // wl_display_roundtrip with a bound of kConfigureWaitMs: false when the compositor did not
  // answer, `broken` when the connection broke.
  bool Roundtrip(bool& broken);
  void ConnectionLost(ShellPlatform& platform);
  void DestroyWindow();
  void ApplyCursor();

  ShellPlatform* m_platform = nullptr;  // the platform of the last call, for the listeners
  bool m_lost = false;

  // Connection and globals, kept across bring-ups.
  wl_display* m_display = nullptr;
  wl_registry* m_registry = nullptr;
  wl_compositor* m_compositor = nullptr;
  xdg_wm_base* m_wmBase = nullptr;
  zxdg_decoration_manager_v1* m_decorationManager = nullptr;
  wl_shm* m_shm = nullptr;
  wl_seat* m_seat = nullptr;
  uint32_t m_seatName = 0;
  wl_keyboard* m_keyboard = nullptr;
  wl_pointer* m_pointer = nullptr;
  wl_output* m_output = nullptr;
  uint32_t m_outputName = 0;
  int m_outputWidth = 0;   // current mode in pixels, 0 while unknown
  int m_outputHeight = 0;
  int m_outputScale = 1;
  xkb_context* m_xkb = nullptr;
  xkb_keymap* m_keymap = nullptr;

  // The window of this bring-up.
  wl_surface* m_surface = nullptr;
  xdg_surface* m_xdgSurface = nullptr;
  xdg_toplevel* m_toplevel = nullptr;
  zxdg_toplevel_decoration_v1* m_decoration = nullptr;
  wl_egl_window* m_eglWindow = nullptr;
  bool m_configured = false;
  int m_configureWidth = 0;  // the size the compositor last asked for, 0 when it leaves it to us
  int m_configureHeight = 0;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  wl_callback* m_frameCallback = nullptr;
  bool m_frameDone = false;

  // Pointer and cursor.
  uint32_t m_enterSerial = 0;
  bool m_pointerInside = false;
  int m_pointerX = 0;
  int m_pointerY = 0;
  bool m_cursorHidden = false;
  WaylandWheel m_wheel;
  wl_cursor_theme* m_cursorTheme = nullptr;
  wl_surface* m_cursorSurface = nullptr;

  // Key repeat: the held key (XKB key code, 0 for none), when it next repeats, and the rate.
  uint32_t m_repeatCode = 0;
  HostKey m_repeatKey = HostKey::Other;
  uint32_t m_repeatAt = 0;
  int32_t m_repeatRate = 25;   // per second; 0 disables repeat
  int32_t m_repeatDelay = 600;  // milliseconds
};
