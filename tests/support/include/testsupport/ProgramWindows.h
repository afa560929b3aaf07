// Helpers for tests that run a program as a child process on the test display and look at the
// windows it opens (the shell's and the demo's program tests).
//
//   ProcessEnded(pid)              true once the child has ended; it is left to be waited for
//   IgnoreXErrors                  an X error handler for windows that vanish while listed
//   FindWindowOfClass(dpy, c, pid) a top-level window of class c, waiting up to a minute while
//                                  the child runs; 0 if the child ended without showing one
//   FindWindowOfProcess(dpy, pid, dialog)
//                                  the same for the top-level window whose _NET_WM_PID is pid:
//                                  the exit message box (dialog true: window type DIALOG) or a
//                                  main window (dialog false)
//   WindowPid(dpy, w)              the window's _NET_WM_PID, or -1
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

namespace testsupport {

bool ProcessEnded(pid_t pid);
int IgnoreXErrors(Display*, XErrorEvent*);
Window FindWindowOfClass(Display* dpy, const char* cls, pid_t pid);
Window FindWindowOfProcess(Display* dpy, pid_t pid, bool dialog);
long WindowPid(Display* dpy, Window window);

}  // namespace testsupport
