// The window half of the offscreen pair: nothing to open, messages to standard error.
#include "OffscreenWindow.h"

// There is no monitor to cover: the graphics half makes a picture of the size the preferences
// ask for, full screen or not.
bool OffscreenWindowLayer::InitOS(ShellPlatform&) { return true; }

void OffscreenWindowLayer::ShowExitMessage(const char* text, const char* caption) {
  ShellPrintExitMessage(text, caption);
}
