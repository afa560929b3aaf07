// The Wayland window layer: connection and globals, the xdg-shell window, input, frame pacing
// and cursor.
//
//   Events      the protocol listeners: registry, output, xdg-shell, seat, keyboard, pointer
//   Connect     the connection, its globals, and what the compositor must offer
//   InitOS      the window of one bring-up, up to its first configure
//   Dispatch    reading events with a bounded wait; frame pacing and the event pump on top
#include "WaylandWindow.h"

#include <linux/input-event-codes.h>  // BTN_LEFT and the other pointer button codes
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <wayland-cursor.h>  // the cursor image shown while the cursor is not hidden
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/KeysymMap.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

int ButtonBit(uint32_t button) {
  switch (button) {
    case BTN_LEFT: return kPointerLeft;
    case BTN_RIGHT: return kPointerRight;
    case BTN_MIDDLE: return kPointerMiddle;
    default: return 0;  // side and extra buttons
  }
}

// A pointer position as the shell reads it: negative positions (left of or above a window the
// pointer was dragged out of) read as large unsigned values, as on every window system.
uint16_t Coordinate(int value) { return static_cast<uint16_t>(value); }

// Release requests exist from version 3 of the seat on.
void Release(wl_keyboard* keyboard) {
  if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
}
void Release(wl_pointer* pointer) {
  if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
    wl_pointer_release(pointer);
  } else {
    wl_pointer_destroy(pointer);
  }
}

}  // namespace

int WaylandWheel::Frame() {
  double notches = static_cast<double>(m_notches);
  if (m_discrete) {
    m_rest = 0;
  } else {
    m_rest += m_value;
    notches = std::trunc(m_rest / kAxisPerNotch);
    m_rest -= notches * kAxisPerNotch;
  }
  m_value = 0;
  m_notches = 0;
  m_discrete = false;
  return static_cast<int>(std::clamp(-notches, -1e6, 1e6));
}

// ---------------------------------------------------------------------------------------------
// Events

struct WaylandWindowLayer::Events {
  static WaylandWindowLayer& Self(void* data) { return *static_cast<WaylandWindowLayer*>(data); }

  // Registry: the globals this layer uses, at the versions whose events it handles.
  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    WaylandWindowLayer& w = Self(data);
    auto bind = [&](const wl_interface* type, uint32_t highest) {
      return wl_registry_bind(registry, name, type, std::min(version, highest));
    };
    if (strcmp(interface, wl_compositor_interface.name) == 0 && !w.m_compositor) {
      w.m_compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0 && !w.m_wmBase) {
      w.m_wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
      xdg_wm_base_add_listener(w.m_wmBase, &kWmBase, data);
    } else if (strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0 && !w.m_decorationManager) {
      w.m_decorationManager =
          static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
    } else if (strcmp(interface, wl_shm_interface.name) == 0 && !w.m_shm) {
      w.m_shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !w.m_seat) {
      w.m_seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      w.m_seatName = name;
      wl_seat_add_listener(w.m_seat, &kSeat, data);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && !w.m_output) {
      w.m_output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
      w.m_outputName = name;
      wl_output_add_listener(w.m_output, &kOutput, data);
    }
  }
  static void GlobalRemove(void* data, wl_registry*, uint32_t name) {
    WaylandWindowLayer& w = Self(data);
    if (w.m_output && name == w.m_outputName) {
      wl_output_destroy(w.m_output);
      w.m_output = nullptr;
      w.m_outputWidth = w.m_outputHeight = 0;
    } else if (w.m_seat && name == w.m_seatName) {
      SeatCapabilities(data, w.m_seat, 0);
      wl_seat_destroy(w.m_seat);
      w.m_seat = nullptr;
    }
  }

  // Output: its current mode and scale give the monitor size in window units.
  static void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                             const char*, int32_t) {}
  static void OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    Self(data).m_outputWidth = width;
    Self(data).m_outputHeight = height;
  }
  static void OutputDone(void*, wl_output*) {}
  static void OutputScale(void* data, wl_output*, int32_t factor) { Self(data).m_outputScale = std::max(factor, 1); }

  // xdg-shell: answer pings, acknowledge every configure, remember the asked size, quit on close.
  static void Ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
  static void SurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    Self(data).m_configured = true;
  }
  static void ToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    Self(data).m_configureWidth = width;
    Self(data).m_configureHeight = height;
  }
  static void ToplevelClose(void* data, xdg_toplevel*) {
    if (Self(data).m_platform) Self(data).m_platform->quit = true;
  }
  static void SyncDone(void* data, wl_callback* callback, uint32_t) {
    wl_callback_destroy(callback);
    *static_cast<bool*>(data) = true;
  }
  static void FrameDone(void* data, wl_callback* callback, uint32_t) {
    WaylandWindowLayer& w = Self(data);
    if (callback != w.m_frameCallback) return;
    wl_callback_destroy(callback);
    w.m_frameCallback = nullptr;
    w.m_frameDone = true;
  }

  // Seat: a keyboard and a pointer while the seat has them.
  static void SeatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
    WaylandWindowLayer& w = Self(data);
    const bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool pointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !w.m_keyboard) {
      w.m_keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(w.m_keyboard, &kKeyboard, data);
    } else if (!keyboard && w.m_keyboard) {
      Release(w.m_keyboard);
      w.m_keyboard = nullptr;
      w.m_repeatCode = 0;
    }
    if (pointer && !w.m_pointer) {
      w.m_pointer = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(w.m_pointer, &kPointer, data);
    } else if (!pointer && w.m_pointer) {
      Release(w.m_pointer);
      w.m_pointer = nullptr;
      w.m_pointerInside = false;
    }
  }
  static void SeatName(void*, wl_seat*, const char*) {}

  // Keyboard: the compositor's keymap; keys by their unshifted keysym of the first layout.
  static void Keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    WaylandWindowLayer& w = Self(data);
    void* text = MAP_FAILED;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && w.m_xkb)
      text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(w.m_xkb, static_cast<const char*>(text),
                                                    strnlen(static_cast<const char*>(text), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap) return;  // keys stay unmapped rather than wrongly mapped
    xkb_keymap_unref(w.m_keymap);
    w.m_keymap = keymap;
  }
  static void KeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void KeyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface*) { Self(data).m_repeatCode = 0; }
  static void Key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    WaylandWindowLayer& w = Self(data);
    const uint32_t code = key + 8;  // evdev to XKB key code
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED) {
      if (code == w.m_repeatCode) w.m_repeatCode = 0;
      return;
    }
    if (!w.m_keymap || !w.m_platform || !w.m_surface) return;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(w.m_keymap, code, 0, 0, &syms);
    const HostKey host = count > 0 ? HostKeyFromKeysym(syms[0]) : HostKey::Other;
    ShellInputKey(*w.m_platform, host);
    w.m_repeatCode = 0;
    if (host != HostKey::Other && w.m_repeatRate > 0 && xkb_keymap_key_repeats(w.m_keymap, code)) {
      w.m_repeatCode = code;
      w.m_repeatKey = host;
      w.m_repeatAt = ShellTicks() + static_cast<uint32_t>(w.m_repeatDelay);
    }
  }
  static void Modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void RepeatInfo(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
    Self(data).m_repeatRate = std::max(rate, 0);
    Self(data).m_repeatDelay = std::max(delay, 0);
  }

  // Pointer: positions in surface pixels; while a button is held the compositor keeps sending
  // motion, outside the window too (Wayland's implicit grab is the pointer capture).
  static void PointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                           wl_fixed_t y) {
    WaylandWindowLayer& w = Self(data);
    if (!surface || surface != w.m_surface) return;
    w.m_enterSerial = serial;
    w.m_pointerInside = true;
    w.ApplyCursor();
    PointerMotion(data, nullptr, 0, x, y);
  }
  static void PointerLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
    WaylandWindowLayer& w = Self(data);
    w.m_pointerInside = false;
    w.m_wheel.Stop();
    if (w.m_platform && w.m_platform->buttons == 0) w.m_platform->pointerValid = false;
  }
  static void PointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    WaylandWindowLayer& w = Self(data);
    w.m_pointerX = wl_fixed_to_int(x);
    w.m_pointerY = wl_fixed_to_int(y);
    if (!w.m_platform || !w.m_surface) return;
    ShellInputPointerMoved(*w.m_platform, Coordinate(w.m_pointerX), Coordinate(w.m_pointerY), w.m_clientWidth,
                           w.m_clientHeight);
  }
  static void PointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
    WaylandWindowLayer& w = Self(data);
    const int bit = ButtonBit(button);
    if (!bit || !w.m_platform || !w.m_surface) return;
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
      ShellInputButtonPressed(*w.m_platform, bit, Coordinate(w.m_pointerX), Coordinate(w.m_pointerY),
                              w.m_clientWidth, w.m_clientHeight);
    } else {
      ShellInputButtonReleased(*w.m_platform, bit);
    }
  }

  // Wheel: the vertical axis; horizontal scrolling has no use in the shell.
  static void PointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) Self(data).m_wheel.Axis(wl_fixed_to_double(value));
  }
  static void PointerAxisDiscrete(void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) Self(data).m_wheel.Discrete(discrete);
  }
  static void PointerAxisStop(void* data, wl_pointer*, uint32_t, uint32_t axis) {
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) Self(data).m_wheel.Stop();
  }
  static void PointerFrame(void* data, wl_pointer*) {
    WaylandWindowLayer& w = Self(data);
    const int steps = w.m_wheel.Frame();
    if (steps != 0 && w.m_platform && w.m_surface) ShellInputWheel(*w.m_platform, steps);
  }
  static void PointerAxisSource(void*, wl_pointer*, uint32_t) {}

  static const wl_registry_listener kRegistry;
  static const wl_output_listener kOutput;
  static const xdg_wm_base_listener kWmBase;
  static const xdg_surface_listener kSurface;
  static const xdg_toplevel_listener kToplevel;
  static const wl_callback_listener kFrame;
  static const wl_callback_listener kSync;
  static const wl_seat_listener kSeat;
  static const wl_keyboard_listener kKeyboard;
  static const wl_pointer_listener kPointer;
};

// Listener tables are filled by name; entries of protocol versions this layer does not bind
// stay null and are never called.
const wl_registry_listener WaylandWindowLayer::Events::kRegistry = [] {
  wl_registry_listener l{};
  l.global = Global;
  l.global_remove = GlobalRemove;
  return l;
}();
const wl_output_listener WaylandWindowLayer::Events::kOutput = [] {
  wl_output_listener l{};
  l.geometry = OutputGeometry;
  l.mode = OutputMode;
  l.done = OutputDone;
  l.scale = OutputScale;
  return l;
}();
const xdg_wm_base_listener WaylandWindowLayer::Events::kWmBase = [] {
  xdg_wm_base_listener l{};
  l.ping = Ping;
  return l;
}();
const xdg_surface_listener WaylandWindowLayer::Events::kSurface = [] {
  xdg_surface_listener l{};
  l.configure = SurfaceConfigure;
  return l;
}();
const xdg_toplevel_listener WaylandWindowLayer::Events::kToplevel = [] {
  xdg_toplevel_listener l{};
  l.configure = ToplevelConfigure;
  l.close = ToplevelClose;
  return l;
}();
const wl_callback_listener WaylandWindowLayer::Events::kFrame = [] {
  wl_callback_listener l{};
  l.done = FrameDone;
  return l;
}();
const wl_callback_listener WaylandWindowLayer::Events::kSync = [] {
  wl_callback_listener l{};
  l.done = SyncDone;
  return l;
}();
const wl_seat_listener WaylandWindowLayer::Events::kSeat = [] {
  wl_seat_listener l{};
  l.capabilities = SeatCapabilities;
  l.name = SeatName;
  return l;
}();
const wl_keyboard_listener WaylandWindowLayer::Events::kKeyboard = [] {
  wl_keyboard_listener l{};
  l.keymap = Keymap;
  l.enter = KeyboardEnter;
  l.leave = KeyboardLeave;
  l.key = Key;
  l.modifiers = Modifiers;
  l.repeat_info = RepeatInfo;
  return l;
}();
const wl_pointer_listener WaylandWindowLayer::Events::kPointer = [] {
  wl_pointer_listener l{};
  l.enter = PointerEnter;
  l.leave = PointerLeave;
  l.motion = PointerMotion;
  l.button = PointerButton;
  l.axis = PointerAxis;
  l.frame = PointerFrame;
  l.axis_source = PointerAxisSource;
  l.axis_stop = PointerAxisStop;
  l.axis_discrete = PointerAxisDiscrete;
  return l;
}();

// ---------------------------------------------------------------------------------------------
// Connect

namespace {
// Sets the exit message from a format with one string.
void SetExitMessage(QORShell& shell, const char* format, const char* text) {
  char message[256];
  snprintf(message, sizeof message, format, text);
  shell.SetText(TextPref::ExitMessage, message);
}
}  // namespace

WaylandWindowLayer::WaylandWindowLayer() = default;

WaylandWindowLayer::~WaylandWindowLayer() {
  DestroyWindow();
  if (m_cursorSurface) wl_surface_destroy(m_cursorSurface);
  if (m_cursorTheme) wl_cursor_theme_destroy(m_cursorTheme);
  if (m_keyboard) Release(m_keyboard);
  if (m_pointer) Release(m_pointer);
  if (m_seat) wl_seat_destroy(m_seat);
  if (m_output) wl_output_destroy(m_output);
  if (m_decorationManager) zxdg_decoration_manager_v1_destroy(m_decorationManager);
  if (m_wmBase) xdg_wm_base_destroy(m_wmBase);
  if (m_shm) wl_shm_destroy(m_shm);
  if (m_compositor) wl_compositor_destroy(m_compositor);
  if (m_registry) wl_registry_destroy(m_registry);
  xkb_keymap_unref(m_keymap);
  xkb_context_unref(m_xkb);
  if (m_display) wl_display_disconnect(m_display);
}

bool WaylandWindowLayer::Connect(ShellPlatform& platform) {
  QORShell& shell = *platform.shell;
  const char* name = getenv("WAYLAND_DISPLAY");
  m_display = wl_display_connect(nullptr);
  if (!m_display) {
    SetExitMessage(shell, "QORShell: Unable to connect to the Wayland display %s\n", name && *name ? name : "wayland-0");
    return false;
  }
  m_xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  m_registry = wl_display_get_registry(m_display);
  wl_registry_add_listener(m_registry, &Events::kRegistry, this);
  // The first round trip brings the globals, the second what they announce when bound (the
  // output's mode, the seat's capabilities).
  bool broken = false;
  if (!Roundtrip(broken) || !Roundtrip(broken)) {
    if (broken) {
      ConnectionLost(platform);
    } else {
      shell.SetText(TextPref::ExitMessage, "QORShell: The Wayland compositor does not answer\n");
      m_lost = true;
    }
    return false;
  }
  if (!m_compositor || !m_wmBase) {
    shell.SetText(TextPref::ExitMessage, "QORShell: The Wayland compositor offers no xdg-shell window\n");
    m_lost = true;  // nothing to open windows with on this connection
    return false;
  }
  return true;
}

void WaylandWindowLayer::ConnectionLost(ShellPlatform& platform) {
  if (m_lost) return;
  m_lost = true;
  platform.quit = true;
  // libwayland has printed what the compositor said of a protocol error.
  platform.shell->SetText(TextPref::ExitMessage, wl_display_get_error(m_display) == EPROTO
                                                     ? "QORShell: The Wayland compositor refused a request\n"
                                                     : "QORShell: Lost the connection to the Wayland compositor\n");
}

// ---------------------------------------------------------------------------------------------
// InitOS

bool WaylandWindowLayer::InitOS(ShellPlatform& platform) {
  QORShell& shell = *platform.shell;
  ShellPrefs& p = *shell.Prefs();
  m_platform = &platform;
  if (!m_display && !Connect(platform)) return false;
  if (m_lost) return false;

  // The monitor is the first output. Halve both sides until the window fits.
  const int monitorWidth = m_outputWidth / m_outputScale;
  const int monitorHeight = m_outputHeight / m_outputScale;
  if (monitorWidth > 0 && monitorHeight > 0) {
    while (p.width > monitorWidth || p.height > monitorHeight) {
      p.width /= 2;
      p.height /= 2;
    }
  }
  if (p.width < 1) p.width = 1;
  if (p.height < 1) p.height = 1;

  m_surface = wl_compositor_create_surface(m_compositor);
  m_xdgSurface = xdg_wm_base_get_xdg_surface(m_wmBase, m_surface);
  xdg_surface_add_listener(m_xdgSurface, &Events::kSurface, this);
  m_toplevel = xdg_surface_get_toplevel(m_xdgSurface);
  xdg_toplevel_add_listener(m_toplevel, &Events::kToplevel, this);

  // Title: application name, " - Build ", version; the application id is the program's name.
  const char* name = p.appName ? p.appName : "";
  char title[512];
  snprintf(title, sizeof title, "%s - Build %s", name, shell.GetText(TextPref::Version));
  xdg_toplevel_set_title(m_toplevel, title);
  if (*name) xdg_toplevel_set_app_id(m_toplevel, name);
  if (p.fullscreen) {
    xdg_toplevel_set_fullscreen(m_toplevel, nullptr);
  } else {
    // A fixed size, as the X11 window has.
    xdg_toplevel_set_min_size(m_toplevel, p.width, p.height);
    xdg_toplevel_set_max_size(m_toplevel, p.width, p.height);
  }
  if (m_decorationManager) {
    m_decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(m_decorationManager, m_toplevel);
    zxdg_toplevel_decoration_v1_set_mode(m_decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }

  // The first commit has no buffer; the compositor answers with the first configure, which
  // must be acknowledged before anything is drawn.
  m_configured = false;
  m_configureWidth = m_configureHeight = 0;
  wl_surface_commit(m_surface);
  if (!Dispatch(kConfigureWaitMs, &m_configured) || !m_configured) {
    if (!m_lost) shell.SetText(TextPref::ExitMessage, "QORShell: The Wayland compositor did not configure the window\n");
    DestroyWindow();
    return false;
  }
  if (p.fullscreen) {
    // The size the compositor gives, else the output's.
    if (m_configureWidth > 0 && m_configureHeight > 0) {
      p.width = m_configureWidth;
      p.height = m_configureHeight;
    } else if (monitorWidth > 0 && monitorHeight > 0) {
      p.width = monitorWidth;
      p.height = monitorHeight;
    }
  }
  m_clientWidth = p.width;
  m_clientHeight = p.height;
  m_eglWindow = wl_egl_window_create(m_surface, p.width, p.height);
  if (!m_eglWindow) {
    DestroyWindow();
    return false;
  }
  // The window is opaque whatever alpha its frames hold.
  wl_region* opaque = wl_compositor_create_region(m_compositor);
  wl_region_add(opaque, 0, 0, p.width, p.height);
  wl_surface_set_opaque_region(m_surface, opaque);
  wl_region_destroy(opaque);
  wl_display_flush(m_display);
  return true;
}

void WaylandWindowLayer::DestroyWindow() {
  if (m_frameCallback) wl_callback_destroy(m_frameCallback);
  if (m_eglWindow) wl_egl_window_destroy(m_eglWindow);
  if (m_decoration) zxdg_toplevel_decoration_v1_destroy(m_decoration);
  if (m_toplevel) xdg_toplevel_destroy(m_toplevel);
  if (m_xdgSurface) xdg_surface_destroy(m_xdgSurface);
  if (m_surface) wl_surface_destroy(m_surface);
  m_frameCallback = nullptr;
  m_eglWindow = nullptr;
  m_decoration = nullptr;
  m_toplevel = nullptr;
  m_xdgSurface = nullptr;
  m_surface = nullptr;
  m_pointerInside = false;
  m_wheel.Stop();
  m_repeatCode = 0;
  if (m_display) wl_display_flush(m_display);
}

void WaylandWindowLayer::ShutOS(ShellPlatform&) {
  DestroyWindow();
  m_cursorHidden = false;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

bool WaylandWindowLayer::Dispatch(int timeoutMs, const bool* done) {
  if (!m_display || m_lost) return false;
  const uint32_t start = ShellTicks();
  for (;;) {
    if (wl_display_dispatch_pending(m_display) < 0) return false;
    if (done && *done) return true;
    // Events another reader queued meanwhile are handled first.
    if (wl_display_prepare_read(m_display) != 0) continue;
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(m_display);
      return false;
    }
    const int32_t left = timeoutMs - static_cast<int32_t>(ShellTicks() - start);
    pollfd fd = {wl_display_get_fd(m_display), POLLIN, 0};
    const int ready = poll(&fd, 1, std::max(left, 0));
    if (ready > 0) {
      if (wl_display_read_events(m_display) < 0) return false;
      continue;
    }
    wl_display_cancel_read(m_display);
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && left <= 0) return wl_display_dispatch_pending(m_display) >= 0;
  }
}

bool WaylandWindowLayer::Roundtrip(bool& broken) {
  // wl_display_roundtrip, with a bound: a compositor that accepts the connection but never
  // answers must not hang the program.
  bool done = false;
  wl_callback* sync = wl_display_sync(m_display);
  wl_callback_add_listener(sync, &Events::kSync, &done);
  broken = !Dispatch(kConfigureWaitMs, &done);
  if (!done) wl_callback_destroy(sync);
  return done;
}

void WaylandWindowLayer::PumpEvents(ShellPlatform& platform) {
  m_platform = &platform;
  if (!Dispatch(0, nullptr)) {
    ConnectionLost(platform);
    return;
  }
  // A held key repeats once per pump at most: the shell keeps only the last key anyway.
  if (m_repeatCode && m_repeatRate > 0 && static_cast<int32_t>(ShellTicks() - m_repeatAt) >= 0) {
    ShellInputKey(platform, m_repeatKey);
    m_repeatAt = std::max(m_repeatAt + 1000u / static_cast<uint32_t>(m_repeatRate), ShellTicks());
  }
}

bool WaylandWindowLayer::PacesFrames() { return true; }

void WaylandWindowLayer::FramePresented(ShellPlatform& platform) {
  m_platform = &platform;
  if (!m_surface || m_lost) return;
  if (platform.shell->Prefs()->swapInterval <= 0) {
    if (m_frameCallback) wl_callback_destroy(m_frameCallback);
    m_frameCallback = nullptr;
    return;
  }
  // The callback asked for before this frame's commit comes when the compositor has used the
  // frame and wants the next one. None comes for a window it does not draw: the wait is bounded.
  if (m_frameCallback && !Dispatch(kFrameWaitMs, &m_frameDone)) {
    ConnectionLost(platform);
    return;
  }
  if (m_frameCallback) wl_callback_destroy(m_frameCallback);
  // Asked for now, sent with the next frame's commit.
  m_frameDone = false;
  m_frameCallback = wl_surface_frame(m_surface);
  wl_callback_add_listener(m_frameCallback, &Events::kFrame, this);
}

// ---------------------------------------------------------------------------------------------
// Pixmaps, foreground, message, cursor, handles

bool WaylandWindowLayer::CreatePixmap(ShellPlatform& platform) {
  platform.shell->DebugOutput("QORShell: Wayland has no pixmaps; the pixmap mode needs -platform=x11\n");
  return false;
}

void WaylandWindowLayer::SelectPixmap(ShellPlatform&) {}
bool WaylandWindowLayer::CopyPixmapToWindow(ShellPlatform&) { return false; }
void WaylandWindowLayer::FillPixmap(const unsigned char*) {}
void WaylandWindowLayer::ReleasePixmap(ShellPlatform&) {}

void WaylandWindowLayer::BringToForeground(ShellPlatform&) {
  // A Wayland client cannot raise itself or take the focus; a new window gets it from the
  // compositor.
}

void WaylandWindowLayer::ShowExitMessage(const char* text, const char* caption) {
  ShellPrintExitMessage(text, caption);
}

void WaylandWindowLayer::ShowCursor(bool show) {
  m_cursorHidden = !show;
  ApplyCursor();
}

void WaylandWindowLayer::ApplyCursor() {
  if (!m_pointer || !m_pointerInside || m_lost) return;
  if (m_cursorHidden) {
    wl_pointer_set_cursor(m_pointer, m_enterSerial, nullptr, 0, 0);
  } else {
    // The cursor theme of the desktop session, else the library's built-in one.
    if (!m_cursorTheme && m_shm) {
      const char* size = getenv("XCURSOR_SIZE");
      const int pixels = size && atoi(size) > 0 ? atoi(size) : 24;
      m_cursorTheme = wl_cursor_theme_load(getenv("XCURSOR_THEME"), pixels, m_shm);
    }
    wl_cursor* cursor = m_cursorTheme ? wl_cursor_theme_get_cursor(m_cursorTheme, "left_ptr") : nullptr;
    wl_buffer* buffer = cursor && cursor->image_count > 0 ? wl_cursor_image_get_buffer(cursor->images[0]) : nullptr;
    if (!buffer) return;  // the compositor's cursor stays
    const wl_cursor_image* image = cursor->images[0];
    if (!m_cursorSurface) m_cursorSurface = wl_compositor_create_surface(m_compositor);
    wl_surface_attach(m_cursorSurface, buffer, 0, 0);
    wl_surface_damage(m_cursorSurface, 0, 0, static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
    wl_surface_commit(m_cursorSurface);
    wl_pointer_set_cursor(m_pointer, m_enterSerial, m_cursorSurface, static_cast<int32_t>(image->hotspot_x),
                          static_cast<int32_t>(image->hotspot_y));
  }
  wl_display_flush(m_display);
}

void* WaylandWindowLayer::NativeDisplay() { return m_display; }
void* WaylandWindowLayer::NativeWindow() { return m_eglWindow; }
void* WaylandWindowLayer::NativePixmap() { return nullptr; }
void* WaylandWindowLayer::InstanceHandle() { return m_display; }
ShellWindowSystem WaylandWindowLayer::WindowSystem() { return ShellWindowSystem::Wayland; }
