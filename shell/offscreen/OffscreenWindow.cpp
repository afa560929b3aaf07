// The window half of the offscreen pair: nothing to open, messages to standard error.
#include "OffscreenWindow.h"

#include <cstdio>
#include <cstring>

// There is no monitor to cover: the graphics half makes a picture of the size the preferences
// ask for, full screen or not.
bool OffscreenWindowLayer::InitOS(ShellPlatform&) { return true; }

void OffscreenWindowLayer::ShowExitMessage(const char* text, const char* caption) {
  const size_t len = strlen(text);
  fprintf(stderr, "%s: %s%s", caption, text, len && text[len - 1] == '\n' ? "" : "\n");
  fflush(stderr);
}
