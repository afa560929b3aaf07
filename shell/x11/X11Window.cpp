// The X11 window layer: window creation, events, pixmap mode and cursor.
#include "X11Window.h"

// The shell's headers come first: Xlib defines None, Bool and Status as macros.
#include "X11Identity.h"
#include "X11MessageBox.h"
#include "input/KeysymMap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPixmapWidth = kShellPixmapWidth;
constexpr int kPixmapHeight = kShellPixmapHeight;
constexpr long kEventMask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            LeaveWindowMask | StructureNotifyMask | ExposureMask | FocusChangeMask;

// X numbers the middle button 2 and the right one 3. A result of 0 tells the callers to ignore the
// button.
int ButtonBit(unsigned int button) {
  switch (button) {
    case Button1: return kPointerLeft;
    case Button3: return kPointerRight;
    case Button2: return kPointerMiddle;
    default: return 0;  // wheel and extra buttons
  }
}

// Lets XIfEvent pick out the map event of the window whose id arg points to.
Bool IsMapNotify(Display*, XEvent* event, XPointer arg) {
  return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window*>(arg);
}

// Takes at most 4 names, the size of atoms. It replaces the whole state list, and is meant for a
// window not yet mapped: once mapped, state changes are requested from the window manager by
// message.
void SetAtomState(Display* dpy, Window win, const char* const* names, int count) {
  Atom atoms[4];
  for (int i = 0; i < count; ++i) atoms[i] = XInternAtom(dpy, names[i], False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms), count);
}

}  // namespace

X11WindowLayer::X11WindowLayer() = default;

// The cursor needs the connection, so it is freed first. Closing the connection makes the server
// drop the window and pixmap if they still exist.
X11WindowLayer::~X11WindowLayer() {
  if (!m_display) return;
  if (m_blankCursor) XFreeCursor(m_display, m_blankCursor);
  XCloseDisplay(m_display);
}

// Besides creating the window, this writes the size and position actually used back into the
// preferences. It returns only after the window is mapped.
bool X11WindowLayer::InitOS(ShellPlatform& platform) {
  QORShell& shell = *platform.shell;
  ShellPrefs& p = *shell.Prefs();
  if (!m_display) m_display = XOpenDisplay(nullptr);
  if (!m_display) {
    shell.SetText(TextPref::ExitMessage, "QORShell: Unable to open the X display\n");
    return false;
  }
  Display* dpy = m_display;
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);

  // Title: application name, " - Build ", version.
  const char* name = p.appName ? p.appName : "";
  const char* version = shell.GetText(TextPref::Version);
  // " - Build " and the terminator take 10 bytes, so 16 is enough. If the allocation fails the
  // window simply gets no title.
  size_t titleSize = strlen(name) + strlen(version) + 16;
  char* title = static_cast<char*>(malloc(titleSize));
  if (title) snprintf(title, titleSize, "%s - Build %s", name, version);

  // The monitor is the X screen. Halve both sides until the window fits.
  const int monitorWidth = DisplayWidth(dpy, screen);
  const int monitorHeight = DisplayHeight(dpy, screen);
  // Halving both sides keeps the proportions: 1280 x 960 on a 1024 x 768 screen becomes 640 x 480.
  while (p.width > monitorWidth || p.height > monitorHeight) {
    p.width /= 2;
    p.height /= 2;
  }
  // X refuses a window with a zero side, which a zero preference or repeated halving could give.
  if (p.width < 1) p.width = 1;
  if (p.height < 1) p.height = 1;

  int x = 0, y = 0;
  // Full screen overrides the halved size and keeps the origin at 0, 0.
  if (p.fullscreen) {
    p.width = monitorWidth;
    p.height = monitorHeight;
  } else if (!p.defaultPlacement) {
    x = p.posX;
    y = p.posY;
  }

  XSetWindowAttributes attrs;
  memset(&attrs, 0, sizeof attrs);
  attrs.background_pixel = WhitePixel(dpy, screen);
  attrs.event_mask = kEventMask;
  attrs.border_pixel = 0;
  m_window = XCreateWindow(dpy, root, x, y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask | CWBorderPixel,
                           &attrs);
  if (!m_window) {
    free(title);
    return false;
  }
  m_clientWidth = p.width;
  m_clientHeight = p.height;

  if (title) {
    // The title is stored twice: XStoreName sets the older WM_NAME, and _NET_WM_NAME carries the
    // same bytes marked as UTF-8.
    XStoreName(dpy, m_window, title);
    XChangeProperty(dpy, m_window, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<unsigned char*>(title), static_cast<int>(strlen(title)));
  }
  free(title);
  X11SetIdentity(dpy, m_window, p.appName);

  // A fixed size (no sizing border), and the asked-for position unless the system chooses.
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    hints->flags = PMinSize | PMaxSize | PSize;
    hints->min_width = hints->max_width = hints->width = p.width;
    hints->min_height = hints->max_height = hints->height = p.height;
    // Without these flags the window manager is free to ignore x and y.
    if (p.fullscreen || !p.defaultPlacement) {
      hints->flags |= USPosition | PPosition;
      hints->x = x;
      hints->y = y;
    }
    XSetWMNormalHints(dpy, m_window, hints);
    XFree(hints);
  }
  // Kept in a member because HandleEvent compares close requests with it.
  m_deleteAtom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  Atom protocols[1] = {m_deleteAtom};
  XSetWMProtocols(dpy, m_window, protocols, 1);

  if (p.fullscreen) {
    // No caption or border, above other windows, covering the screen.
    struct {
      // Xlib takes format 32 data as an array of longs, so all five fields are long-sized, and the
      // 5 passed below counts fields, not bytes.
      unsigned long flags, functions, decorations;
      long inputMode;
      unsigned long status;
    } motif = {2, 0, 0, 0, 0};
    Atom motifAtom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, m_window, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&motif), 5);
    const char* const states[2] = {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE"};
    SetAtomState(dpy, m_window, states, 2);
  }

  XMapRaised(dpy, m_window);
  XEvent ev;
  Window waitFor = m_window;
  // Blocks until the server reports the map, leaving other events queued for PumpEvents.
  XIfEvent(dpy, &ev, IsMapNotify, reinterpret_cast<XPointer>(&waitFor));
  // Asks for the place and size again, since a window manager may have chosen others while
  // mapping.
  if (p.fullscreen) XMoveResizeWindow(dpy, m_window, 0, 0, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
  XSync(dpy, False);

  // The client area's screen position.
  Window child;
  int sx = 0, sy = 0;
  // Translates the window's own corner into root coordinates. If that fails, the preferences keep
  // their earlier position.
  if (XTranslateCoordinates(dpy, m_window, root, 0, 0, &sx, &sy, &child)) {
    p.posX = sx;
    p.posY = sy;
  }
  return true;
}

// Ends the grab while the window still exists, then clears the id so that later calls return
// early. The connection and the blank cursor stay for the next InitOS.
void X11WindowLayer::ShutOS(ShellPlatform&) {
  if (!m_display || !m_window) return;
  Capture(false);
  XDestroyWindow(m_display, m_window);
  XSync(m_display, False);
  m_window = 0;
  m_cursorHidden = false;
}

// Does nothing when the state is already as asked. A refused grab leaves m_captured false, so the
// next button press tries again.
void X11WindowLayer::Capture(bool on) {
  if (!m_display || !m_window || on == m_captured) return;
  if (on) {
    // With owner_events False, grabbed events are reported relative to m_window even when the
    // pointer is outside it.
    m_captured = XGrabPointer(m_display, m_window, False,
                              ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                              GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
  } else {
    XUngrabPointer(m_display, CurrentTime);
    m_captured = false;
  }
}

void X11WindowLayer::HandleEvent(ShellPlatform& platform, const void* raw) {
  const XEvent& ev = *static_cast<const XEvent*>(raw);
  // Events for other windows on this connection are dropped.
  if (ev.xany.window != m_window) return;
  switch (ev.type) {
    case ClientMessage:
      if (static_cast<Atom>(ev.xclient.data.l[0]) == m_deleteAtom) platform.quit = true;
      break;
    case KeyPress: {
      // XLookupKeysym wants a non-const event, hence the copy. Index 0 gives the symbol without
      // modifiers.
      XKeyEvent key = ev.xkey;
      ShellInputKey(platform, HostKeyFromKeysym(static_cast<uint32_t>(XLookupKeysym(&key, 0))));
      break;
    }
    case MotionNotify:
      // During a grab the pointer may be left of or above the window. The cast wraps such values,
      // so -1 arrives as 65535, far outside the client size.
      if (ShellInputPointerMoved(platform, static_cast<uint16_t>(ev.xmotion.x), static_cast<uint16_t>(ev.xmotion.y),
                                 m_clientWidth, m_clientHeight))
        Capture(false);
      break;
    // Crossings caused by a grab starting or ending have another mode and are skipped. While a
    // button is held, the grab still delivers motion, so leaving is not a move outside.
    case LeaveNotify:
      // Without a grab no motion arrives once the pointer is outside: leaving counts as a
      // move outside.
      if (platform.buttons == 0 && ev.xcrossing.mode == NotifyNormal) {
        platform.pointerValid = false;
        Capture(false);
      }
      break;
    case ButtonPress: {
      // X reports each wheel notch as a press (and release) of button 4 (up) or 5 (down).
      if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) {
        // Only the press counts. The matching release gets 0 from ButtonBit and is ignored, so one
        // notch is one step.
        ShellInputWheel(platform, ev.xbutton.button == Button4 ? 1 : -1);
        break;
      }
      int bit = ButtonBit(ev.xbutton.button);
      if (!bit) break;
      ShellInputButtonPressed(platform, bit, static_cast<uint16_t>(ev.xbutton.x), static_cast<uint16_t>(ev.xbutton.y),
                              m_clientWidth, m_clientHeight);
      // The grab keeps motion and the release coming when the pointer is dragged out of the
      // window.
      Capture(true);
      break;
    }
    case ButtonRelease: {
      int bit = ButtonBit(ev.xbutton.button);
      if (bit && ShellInputButtonReleased(platform, bit)) Capture(false);
      break;
    }
    // The pointer calls above are given this size, so it must follow the real window.
    case ConfigureNotify:
      m_clientWidth = ev.xconfigure.width;
      m_clientHeight = ev.xconfigure.height;
      break;
    default:
      break;
  }
}

void X11WindowLayer::PumpEvents(ShellPlatform& platform) {
  if (!m_display) return;
  // XPending also flushes queued requests. XNextEvent would block on an empty queue, so it is
  // called only when something waits.
  while (XPending(m_display) > 0) {
    XEvent ev;
    XNextEvent(m_display, &ev);
    HandleEvent(platform, &ev);
  }
}

// On failure the parts already made stay in the members, and ReleasePixmap frees them. Needs the
// window from InitOS.
bool X11WindowLayer::CreatePixmap(ShellPlatform&) {
  if (!m_display || !m_window) return false;
  int depth = DefaultDepth(m_display, DefaultScreen(m_display));
  m_pixmap = XCreatePixmap(m_display, m_window, kPixmapWidth, kPixmapHeight, static_cast<unsigned>(depth));
  m_gc = XCreateGC(m_display, m_window, 0, nullptr);
  Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
  // Created without data because Xlib works out bytes_per_line here, and the allocation below
  // needs it: 640 pixels of 32 bits make 2560 bytes a row.
  m_image = XCreateImage(m_display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, kPixmapWidth,
                         kPixmapHeight, 32, 0);
  if (m_image) {
    XImage* image = static_cast<XImage*>(m_image);
    // Must come from the malloc family, because XDestroyImage frees it together with the image.
    image->data = static_cast<char*>(calloc(static_cast<size_t>(image->bytes_per_line), kPixmapHeight));
    if (!image->data) {
      XDestroyImage(image);
      m_image = nullptr;
    }
  }
  XSync(m_display, False);
  return m_pixmap != 0 && m_gc != nullptr && m_image != nullptr;
}

void X11WindowLayer::SelectPixmap(ShellPlatform&) {
  // An X pixmap is drawable as it is; nothing to select.
}

bool X11WindowLayer::CopyPixmapToWindow(ShellPlatform&) {
  if (!m_display || !m_pixmap || !m_gc) return false;
  // Copies one to one to the window's top left corner, without scaling.
  XCopyArea(m_display, m_pixmap, m_window, static_cast<GC>(m_gc), 0, 0, kPixmapWidth, kPixmapHeight, 0, 0);
  XFlush(m_display);
  return true;
}

namespace {
// Shift that puts an 8-bit channel at the top of `mask`.
int ChannelShift(unsigned long mask) {
  // Finds the highest set bit: mask 0xFF0000 has top 23 and shift 16. A channel narrower than 8
  // bits can give a negative shift: 0x1F has top 4 and shift -3.
  int top = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1ul << bit)) top = bit;
  return top - 7;
}
}  // namespace

// Expects tightly packed rows of 4 bytes per pixel; the fourth byte is not used. It changes only
// the pixmap, and the window shows the result after CopyPixmapToWindow.
void X11WindowLayer::FillPixmap(const unsigned char* rgba) {
  if (!m_display || !m_pixmap || !m_image) return;
  XImage* image = static_cast<XImage*>(m_image);
  const int shifts[3] = {ChannelShift(image->red_mask), ChannelShift(image->green_mask), ChannelShift(image->blue_mask)};
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int y = 0; y < kPixmapHeight; ++y) {
    // GL rows run from the bottom, X rows from the top.
    const unsigned char* row = rgba + static_cast<size_t>(kPixmapHeight - 1 - y) * kPixmapWidth * 4;
    for (int x = 0; x < kPixmapWidth; ++x) {
      unsigned long pixel = 0;
      for (int c = 0; c < 3; ++c) {
        unsigned long v = row[x * 4 + c];
        // A negative shift moves right instead. In a 5-6-5 layout blue 255 becomes 255 >> 3 = 31,
        // and green 255 becomes 255 << 3 = 0x7F8, which the mask 0x7E0 cuts to its six bits.
        pixel |= (shifts[c] >= 0 ? v << shifts[c] : v >> -shifts[c]) & masks[c];
      }
      // XPutPixel follows the image's depth and byte order, so this loop need not know them.
      XPutPixel(image, x, y, pixel);
    }
  }
  XPutImage(m_display, m_pixmap, static_cast<GC>(m_gc), image, 0, 0, 0, 0, kPixmapWidth, kPixmapHeight);
}

// Each part is tested on its own, so this also clears up after a CreatePixmap that failed halfway,
// and a second call frees nothing twice.
void X11WindowLayer::ReleasePixmap(ShellPlatform&) {
  if (!m_display) return;
  if (m_image) XDestroyImage(static_cast<XImage*>(m_image));  // frees its data too
  m_image = nullptr;
  if (m_gc) XFreeGC(m_display, static_cast<GC>(m_gc));
  if (m_pixmap) XFreePixmap(m_display, m_pixmap);
  m_gc = nullptr;
  m_pixmap = 0;
}

void X11WindowLayer::BringToForeground(ShellPlatform&) {
  if (!m_display || !m_window) return;
  XRaiseWindow(m_display, m_window);
  // The window must be viewable here, or X raises an error; InitOS has waited for the map.
  XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
  XSync(m_display, False);
}

void X11WindowLayer::ShowExitMessage(const char* text, const char* caption) {
  // Without a display the message goes to standard error, under its caption.
  if (!X11ShowMessageBox(text, caption)) ShellPrintExitMessage(text, caption);
}

void X11WindowLayer::ShowCursor(bool show) {
  if (!m_display || !m_window) return;
  if (show) {
    XUndefineCursor(m_display, m_window);
  } else {
    // Made at the first hide and then reused until the destructor.
    if (!m_blankCursor) {
      // One bit per pixel, 8 x 8. Used as the mask too, so no pixel of the cursor is drawn.
      static const char kEmpty[8] = {0};
      Pixmap blank = XCreateBitmapFromData(m_display, m_window, kEmpty, 8, 8);
      XColor black;
      memset(&black, 0, sizeof black);
      m_blankCursor = XCreatePixmapCursor(m_display, blank, blank, &black, &black, 0, 0);
      // The cursor does not depend on the bitmap once created, so the bitmap can go at once.
      XFreePixmap(m_display, blank);
    }
    XDefineCursor(m_display, m_window, m_blankCursor);
  }
  m_cursorHidden = !show;
  // Sends the change now instead of at the next event pump.
  XFlush(m_display);
}

void* X11WindowLayer::NativeDisplay() { return m_display; }
// The id is a number carried in a pointer type. It must be cast back, not dereferenced; no window
// gives null.
void* X11WindowLayer::NativeWindow() { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_window)); }
void* X11WindowLayer::NativePixmap() { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_pixmap)); }
void* X11WindowLayer::InstanceHandle() { return m_display; }
