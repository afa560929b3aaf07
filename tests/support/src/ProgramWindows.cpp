#include "testsupport/ProgramWindows.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <X11/Xutil.h>

namespace testsupport {

bool ProcessEnded(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

Window FindWindowOfClass(Display* dpy, const char* cls, pid_t pid) {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        XClassHint hint;
        if (XGetClassHint(dpy, children[i], &hint)) {
          if (hint.res_class && strcmp(hint.res_class, cls) == 0) found = children[i];
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (children) XFree(children);
    }
    if (found) return found;
    if (ProcessEnded(pid)) return 0;  // ended without showing it
    usleep(10000);
  }
  return 0;
}

}  // namespace testsupport
