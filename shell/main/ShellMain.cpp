// The process entry of every shell program: the X11 window layer, the EGL graphics layer and
// the application from CreateApplication, run until the state machine finishes.
// A program links the mox_shell_main object library (this file) and supplies CreateApplication.
#include "../egl/EglContext.h"
#include "../x11/X11Window.h"
#include "shell/ShellPlatform.h"

int main(int argc, char** argv) {
  X11WindowLayer window;
  EglGraphicsLayer graphics;
  return ShellRunProcess(argc, argv, &CreateApplication, &window, &graphics);
}
