// Helpers for tests that run a program as a child process on the test display and look at the
// windows it opens (the shell's and the demo's program tests). The same tests run on X11 (under
// scripts/with-xvfb) and on Wayland (under scripts/with-weston, which sets WAYLAND_DISPLAY).
//
//   OnWayland()                    true when the test display is a Wayland compositor
//   ChildEnvironment(display, set) the test's environment for a child: without DISPLAY and
//                                  WAYLAND_DISPLAY when `display` is false, and with each
//                                  "NAME=value" of `set` replacing or adding that variable
//   ProcessEnded(pid)              true once the child has ended; it is left to be waited for
//   IgnoreXErrors                  an X error handler for windows that vanish while listed
//   FindWindowOfClass(dpy, c, pid) a top-level window of class c, waiting up to a minute while
//                                  the child runs; 0 if the child ended without showing one
//   FindWindowOfProcess(dpy, pid, dialog)
//                                  the same for the top-level window whose _NET_WM_PID is pid:
//                                  the exit message box (dialog true: window type DIALOG) or a
//                                  main window (dialog false)
//   WindowPid(dpy, w)              the window's _NET_WM_PID, or -1
//   AnswerMessageBox(pid)          X11: waits for the child's exit message box, reads its title
//                                  and presses Enter until the child has ended (killing it if the
//                                  key does not close the box, so that a test fails, not hangs)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace testsupport {

bool OnWayland();
std::vector<std::string> ChildEnvironment(bool display, const std::vector<std::string>& set = {});
bool ProcessEnded(pid_t pid);
int IgnoreXErrors(Display*, XErrorEvent*);
Window FindWindowOfClass(Display* dpy, const char* cls, pid_t pid);
Window FindWindowOfProcess(Display* dpy, pid_t pid, bool dialog);
long WindowPid(Display* dpy, Window window);

struct MessageBoxAnswer {
  bool shown = false;
  std::string title;
};
MessageBoxAnswer AnswerMessageBox(pid_t pid);

}  // namespace testsupport
