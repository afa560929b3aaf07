// The browser window layer: the canvas, the page's input queue, the page's messages and
// downloads. The page's half is web/page/mox-page.js (Module.moxPage).
#include "WebWindow.h"

#include <GLES2/gl2.h>
#include <emscripten/emscripten.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// What the page queues (mox-page.js keeps the same numbers).
enum WebEvent : int {
  kEventNone = 0,
  kEventKey = 1,       // code: KeyboardEvent.code
  kEventMove = 2,      // x, y: drawing-buffer pixels
  kEventPress = 3,     // x, y, button: 0 left, 1 middle, 2 right (MouseEvent.button)
  kEventRelease = 4,   // button
  kEventWheel = 5,     // steps: notches, positive away from the user
  kEventLeave = 6,     // the pointer left the canvas
  kEventClose = 7,     // the page is going away
};

// The next queued event; kEventNone when the queue is empty. `values` gets x, y and the
// button or wheel steps; `code` the key's code.
EM_JS(int, mox_web_next_event, (int* values, char* code, int codeSize), {
  const page = Module.moxPage;
  if (!page || page.events.length === 0) return 0;
  const e = page.events.shift();
  HEAP32[values >> 2] = e.x | 0;
  HEAP32[(values >> 2) + 1] = e.y | 0;
  HEAP32[(values >> 2) + 2] = e.value | 0;
  stringToUTF8(e.code || "", code, codeSize);
  return e.type;
});

// Starts listening on the canvas; `fixedWidth` x `fixedHeight` is the drawing buffer's fixed
// size (0: it follows the page).
EM_JS(void, mox_web_open_canvas, (int fixedWidth, int fixedHeight), {
  Module.moxPage.openCanvas(fixedWidth, fixedHeight);
});

EM_JS(void, mox_web_close_canvas, (), { Module.moxPage.closeCanvas(); });

// The canvas's shown size in device pixels, written to size[0], size[1].
EM_JS(void, mox_web_page_size, (int* size), {
  const s = Module.moxPage.deviceSize();
  HEAP32[size >> 2] = s[0];
  HEAP32[(size >> 2) + 1] = s[1];
});

EM_JS(void, mox_web_set_buffer_size, (int width, int height), {
  Module.moxPage.setBufferSize(width, height);
});

EM_JS(void, mox_web_show_message, (const char* text, const char* caption), {
  Module.moxPage.showMessage(UTF8ToString(text), UTF8ToString(caption));
});

EM_JS(void, mox_web_show_cursor, (int show), { Module.moxPage.showCursor(show !== 0); });

EM_JS(void, mox_web_download_png, (const char* prefix, const unsigned char* bgr, int width, int height), {
  Module.moxPage.downloadPng(UTF8ToString(prefix), bgr, width, height);
});

HostKey HostKeyFromCode(const char* code) {
  static const struct {
    const char* code;
    HostKey key;
  } kKeys[] = {
      {"Escape", HostKey::Escape},     {"Space", HostKey::Space},         {"F11", HostKey::F11},
      {"F23", HostKey::F23},           {"ArrowLeft", HostKey::ArrowLeft}, {"ArrowUp", HostKey::ArrowUp},
      {"ArrowRight", HostKey::ArrowRight}, {"ArrowDown", HostKey::ArrowDown},
      {"Digit0", HostKey::Digit0},     {"Digit1", HostKey::Digit1},       {"Digit2", HostKey::Digit2},
      {"Digit3", HostKey::Digit3},     {"Digit4", HostKey::Digit4},       {"Digit5", HostKey::Digit5},
      {"Digit6", HostKey::Digit6},     {"Digit7", HostKey::Digit7},       {"Digit8", HostKey::Digit8},
      {"Digit9", HostKey::Digit9},
  };
  for (const auto& k : kKeys)
    if (strcmp(code, k.code) == 0) return k.key;
  return HostKey::Other;
}

int ButtonBit(int button) {
  switch (button) {
    case 0: return kPointerLeft;
    case 1: return kPointerMiddle;
    case 2: return kPointerRight;
    default: return 0;
  }
}

bool HasOption(const ShellCommandLine& commandLine, const char* name) {
  for (int32_t i = 0; i < commandLine.count; ++i) {
    const ShellOption& option = commandLine.list[i];
    if (option.name && option.value && strcasecmp(option.name, name) == 0) return true;
  }
  return false;
}

uint16_t Coordinate(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

}  // namespace

bool WebWindowLayer::InitOS(ShellPlatform& platform) {
  ShellPrefs& p = *platform.shell->Prefs();
  if (p.usePixmaps) {
    platform.shell->SetText(TextPref::ExitMessage, "QORShell: A web page has no pixmaps\n");
    return false;
  }
  // The page decides the size unless the options do; full screen is the visitor's to ask for.
  m_fixedSize = HasOption(platform.commandLine, "-width") || HasOption(platform.commandLine, "-height");
  if (p.width < 1) p.width = 1;
  if (p.height < 1) p.height = 1;
  mox_web_open_canvas(m_fixedSize ? p.width : 0, m_fixedSize ? p.height : 0);
  m_open = true;
  m_bufferWidth = m_bufferHeight = 0;
  FollowPageSize(platform);
  return true;
}

void WebWindowLayer::ShutOS(ShellPlatform&) {
  if (!m_open) return;
  mox_web_close_canvas();
  m_open = false;
}

bool WebWindowLayer::FollowPageSize(ShellPlatform& platform) {
  ShellPrefs& p = *platform.shell->Prefs();
  int size[2] = {p.width, p.height};
  if (!m_fixedSize) mox_web_page_size(size);
  if (size[0] < 1 || size[1] < 1) return false;  // hidden: keep the last size
  if (size[0] == m_bufferWidth && size[1] == m_bufferHeight) return false;
  p.width = m_bufferWidth = size[0];
  p.height = m_bufferHeight = size[1];
  mox_web_set_buffer_size(p.width, p.height);  // clears the picture: only when it changes
  return true;
}

void WebWindowLayer::PumpEvents(ShellPlatform& platform) {
  if (!m_open) return;
  const ShellPrefs& p = *platform.shell->Prefs();
  int values[3];
  char code[32];
  for (;;) {
    const int type = mox_web_next_event(values, code, sizeof code);
    if (type == kEventNone) break;
    switch (type) {
      case kEventKey:
        ShellInputKey(platform, HostKeyFromCode(code));
        break;
      case kEventMove:
        ShellInputPointerMoved(platform, Coordinate(values[0]), Coordinate(values[1]), p.width, p.height);
        break;
      case kEventPress:
        if (const int bit = ButtonBit(values[2]))
          ShellInputButtonPressed(platform, bit, Coordinate(values[0]), Coordinate(values[1]), p.width, p.height);
        break;
      case kEventRelease:
        if (const int bit = ButtonBit(values[2])) ShellInputButtonReleased(platform, bit);
        break;
      case kEventWheel:
        ShellInputWheel(platform, values[2]);
        break;
      case kEventLeave:
        if (platform.buttons == 0) platform.pointerValid = false;
        break;
      case kEventClose:
        platform.quit = true;
        break;
      default:
        break;
    }
  }
  // The drawing buffer follows the page; GL's viewport follows the drawing buffer, since the
  // applications set it only once, at the start, as a window of fixed size allows.
  if (FollowPageSize(platform)) glViewport(0, 0, p.width, p.height);
}

bool WebWindowLayer::CreatePixmap(ShellPlatform&) { return false; }

void WebWindowLayer::ShowExitMessage(const char* text, const char* caption) {
  ShellPrintExitMessage(text, caption);  // the console
  mox_web_show_message(text, caption);
}

void WebWindowLayer::ShowCursor(bool show) {
  if (m_open) mox_web_show_cursor(show ? 1 : 0);
}

bool WebWindowLayer::SaveScreenshot(const char* prefix, const unsigned char* bgr, int width, int height) {
  mox_web_download_png(prefix ? prefix : "", bgr, width, height);
  return true;
}
