// The process entry of every shell program: the window layer of the window system the options
// and the environment choose (Wayland or X11), the EGL graphics layer and the application from
// CreateApplication, run until the state machine finishes. A recording ("-record=NAME") draws
// offscreen instead and writes through the media recorder.
// A program links the mox_shell_main object library (this file) and supplies CreateApplication.
#include "../choice/WindowChoice.h"
#include "../egl/EglContext.h"
#include "../offscreen/OffscreenWindow.h"
#include "../record/MediaRecorder.h"
#include "shell/ShellPlatform.h"

int main(int argc, char** argv) {
  ShellWindowChoice window;
  EglGraphicsLayer graphics;
  OffscreenWindowLayer offscreenWindow;
  EglGraphicsLayer offscreenGraphics(EglGraphicsLayer::Target::Offscreen);
  MediaRecorder recorder;
  const ShellRecordingKit recording = {&offscreenWindow, &offscreenGraphics, &recorder};
  return ShellRunProcess(argc, argv, &CreateApplication, &window, &graphics, &recording);
}
