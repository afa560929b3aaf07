// GlFrame: what every graphics layer does the same way once a GLES2 context is current,
// whatever made it (EGL on X11 or Wayland, WebGL in the page).
#pragma once

class QORShell;

namespace GlFrame {

// The back buffer's lower-left width x height pixels as RGBA8 rows, bottom row first; false
// when GL reports an error for the read. Errors the application's drawing left behind are
// cleared first: they are not the read's.
bool ReadPixels(int width, int height, unsigned char* rgba);

// The "GL:" block of the shell's information output: vendor, renderer, version.
void PrintInfo(QORShell& shell);

}  // namespace GlFrame
