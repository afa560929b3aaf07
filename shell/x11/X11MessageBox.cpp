// The exit-message box: a small modal X window with the text and an OK button.
#include "X11MessageBox.h"

#include "X11Identity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstring>

namespace {

constexpr int kMargin = 16;
constexpr int kIcon = 28;            // the information sign: a circle with an "i"
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kMaxLines = 64;        // longer texts are cut in the box
constexpr int kMaxLineChars = 200;   // so are longer lines

struct Line {
  const char* start;
  int length;
};

// The lines point into text without copying, so text must outlive them. "a\n\nb" gives lengths 1,
// 0 and 1; "a\n" gives one line, because the loop stops at the terminator; an empty text gives
// none.
int SplitLines(const char* text, Line* lines) {
  int count = 0;
  const char* at = text;
  while (*at && count < kMaxLines) {
    const char* end = strchr(at, '\n');
    size_t len = end ? static_cast<size_t>(end - at) : strlen(at);
    lines[count].start = at;
    lines[count].length = len > kMaxLineChars ? kMaxLineChars : static_cast<int>(len);
    ++count;
    if (!end) break;
    at = end + 1;
  }
  return count;
}

// Predicate for XIfEvent; arg points to the id of the awaited window.
Bool IsMapped(Display*, XEvent* event, XPointer arg) {
  return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window*>(arg);
}

}  // namespace

bool X11ShowMessageBox(const char* text, const char* caption) {
  // A connection of its own keeps the event loop below from taking events that belong to the
  // program's other windows.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int screen = DefaultScreen(dpy);
  XFontStruct* font = XLoadQueryFont(dpy, "fixed");
  // Without the font, fixed metrics stand in: 11 above the baseline, 13 per line and, below, 6 per
  // character.
  const int ascent = font ? font->ascent : 11;
  const int lineHeight = font ? font->ascent + font->descent : 13;

  Line lines[kMaxLines];
  int count = SplitLines(text ? text : "", lines);
  int textWidth = 0;
  for (int i = 0; i < count; ++i) {
    int w = font ? XTextWidth(font, lines[i].start, lines[i].length) : lines[i].length * 6;
    if (w > textWidth) textWidth = w;
  }
  // Twenty characters without the font: textX is 60 and width 60 + 120 + 16 = 196, raised to 240.
  // One line is 13 high, raised to the sign's 28, so height is 16 + 28 + 16 + 26 + 16 = 102 and
  // the button starts at (80, 60).
  const int textX = kMargin + kIcon + kMargin;
  int width = textX + textWidth + kMargin;
  if (width < kButtonWidth + 2 * kMargin) width = kButtonWidth + 2 * kMargin;
  if (width < 240) width = 240;
  int textHeight = count * lineHeight;
  if (textHeight < kIcon) textHeight = kIcon;
  int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  int x = (DisplayWidth(dpy, screen) - width) / 2;
  int y = (DisplayHeight(dpy, screen) - height) / 2;
  const int buttonX = (width - kButtonWidth) / 2;
  const int buttonY = height - kMargin - kButtonHeight;

  XSetWindowAttributes attrs;
  memset(&attrs, 0, sizeof attrs);
  attrs.background_pixel = WhitePixel(dpy, screen);
  // StructureNotifyMask delivers the MapNotify awaited below; without it XIfEvent would block
  // forever.
  attrs.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
  // A box larger than the screen would get a negative origin, so it starts at 0 instead.
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x < 0 ? 0 : x, y < 0 ? 0 : y,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, caption ? caption : "");
  X11SetIdentity(dpy, win, caption);
  Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&above), 1);
  Atom deleteAtom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // With this protocol set, the close button arrives as a ClientMessage that the loop can handle.
  XSetWMProtocols(dpy, win, &deleteAtom, 1);

  GC gc = XCreateGC(dpy, win, 0, nullptr);
  XSetForeground(dpy, gc, BlackPixel(dpy, screen));
  if (font) XSetFont(dpy, gc, font->fid);

  XMapRaised(dpy, win);
  XEvent ev;
  // Focusing a window that is not yet viewable is an X error, so wait for the map first. XIfEvent
  // leaves the events it passes over in the queue, and the first Expose still reaches the loop.
  XIfEvent(dpy, &ev, IsMapped, reinterpret_cast<XPointer>(&win));
  XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);

  bool open = true;
  while (open) {
    XNextEvent(dpy, &ev);
    switch (ev.type) {
      case Expose:
        // count tells how many Expose events are still to follow. The whole box is redrawn once,
        // on the last of them.
        if (ev.xexpose.count != 0) break;
        // Xlib measures arcs in 1/64 degree, so this is a full circle.
        XDrawArc(dpy, win, gc, kMargin, kMargin, kIcon, kIcon, 0, 360 * 64);
        XDrawString(dpy, win, gc, kMargin + kIcon / 2 - 2, kMargin + (kIcon + ascent) / 2, "i", 1);
        // y is a baseline, not a top edge: with ascent 11 and line height 13 the lines sit at 27,
        // 40 and so on.
        for (int i = 0; i < count; ++i)
          XDrawString(dpy, win, gc, textX, kMargin + ascent + i * lineHeight, lines[i].start, lines[i].length);
        XDrawRectangle(dpy, win, gc, buttonX, buttonY, kButtonWidth, kButtonHeight);
        {
          int okWidth = font ? XTextWidth(font, "OK", 2) : 12;
          XDrawString(dpy, win, gc, buttonX + (kButtonWidth - okWidth) / 2,
                      buttonY + (kButtonHeight + ascent) / 2, "OK", 2);
        }
        break;
      case KeyPress: {
        // Index 0 is the unshifted symbol, so Shift or Caps Lock makes no difference.
        KeySym sym = XLookupKeysym(&ev.xkey, 0);
        if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_Escape) open = false;
        break;
      }
      case ButtonPress:
        // The right and bottom edges are exclusive: a button at x 80 takes clicks from 80 to 159.
        if (ev.xbutton.button == Button1 && ev.xbutton.x >= buttonX && ev.xbutton.x < buttonX + kButtonWidth &&
            ev.xbutton.y >= buttonY && ev.xbutton.y < buttonY + kButtonHeight)
          open = false;
        break;
      case ClientMessage:
        if (static_cast<Atom>(ev.xclient.data.l[0]) == deleteAtom) open = false;
        break;
      case DestroyNotify:
        open = false;
        break;
      default:
        break;
    }
  }
  // The context, font and window belong to this connection, so they go before it is closed.
  XFreeGC(dpy, gc);
  if (font) XFreeFont(dpy, font);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return true;
}
