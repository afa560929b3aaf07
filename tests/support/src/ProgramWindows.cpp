/*
 * Prepares the environment for a child program, and finds and answers the windows it opens on an X
 * display. Both window searches hand a test of their own to FindTopLevel, which lists the root
 * window's children until one passes, the child has ended or the time is up. AnswerMessageBox
 * builds on the search by process and sends key presses until ProcessEnded reports the end.
 * Nothing here collects the child, so the caller still has to wait for it.
 */
#include "testsupport/ProgramWindows.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace testsupport {

bool OnWayland() {
  const char* name = getenv("WAYLAND_DISPLAY");
  return name && *name;
}

std::vector<std::string> ChildEnvironment(bool display, const std::vector<std::string>& set) {
  auto named = [](const std::string& entry, const std::string& assignment) {
    // Compares up to and including the '=': "A=2" names the entry "A=1" but not "AB=1".
    // `assignment` must contain an '='.
    const size_t eq = assignment.find('=');
    return entry.compare(0, eq + 1, assignment, 0, eq + 1) == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!display && (named(entry, "DISPLAY=") || named(entry, "WAYLAND_DISPLAY="))) continue;
    bool replaced = false;
    for (const std::string& s : set) replaced = replaced || named(entry, s);
    if (!replaced) env.push_back(entry);
  }
  // These stay last and in their order: ChildProgram::Start relies on that to tell them from the
  // inherited variables.
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

bool ProcessEnded(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  // WNOWAIT leaves the exit status to be collected later. With WNOHANG the call also returns 0
  // while the child runs, so the zeroed si_pid tells the two cases apart.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

namespace {

// The first top-level window `matches` accepts, waiting up to a minute while `pid` runs.
template <typename Match>
Window FindTopLevel(Display* dpy, pid_t pid, Match matches) {
  // 6000 rounds with a 10 ms pause make the minute, plus the time the queries take.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i)
        if (matches(children[i])) found = children[i];
      if (children) XFree(children);
    }
    if (found) return found;
    if (ProcessEnded(pid)) return 0;  // ended without showing it
    usleep(10000);
  }
  return 0;
}

// The first 32-bit item of a window property, or -1.
long Property32(Display* dpy, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  // Asks for one 32-bit unit. Xlib delivers items of format 32 as unsigned long, even where that
  // has 64 bits, hence the cast.
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1, False, type, &actual, &format,
                         &items, &after, &data) == Success &&
      data && format == 32 && items == 1)
    value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return value;
}

}  // namespace

Window FindWindowOfClass(Display* dpy, const char* cls, pid_t pid) {
  return FindTopLevel(dpy, pid, [&](Window w) {
    XClassHint hint;
    if (!XGetClassHint(dpy, w, &hint)) return false;
    const bool match = hint.res_class && strcmp(hint.res_class, cls) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return match;
  });
}

long WindowPid(Display* dpy, Window window) { return Property32(dpy, window, "_NET_WM_PID", XA_CARDINAL); }

Window FindWindowOfProcess(Display* dpy, pid_t pid, bool dialog) {
  const long dialogType = static_cast<long>(XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False));
  return FindTopLevel(dpy, pid, [&](Window w) {
    if (WindowPid(dpy, w) != pid) return false;
    // A window without a type property gives -1, which is not the dialog type, so it counts as a
    // main window.
    return (Property32(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM) == dialogType) == dialog;
  });
}

MessageBoxAnswer AnswerMessageBox(pid_t pid) {
  MessageBoxAnswer answer;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    kill(pid, SIGKILL);
    return answer;
  }
  // A window can vanish between being listed and being queried; Xlib's default handler would then
  // end the whole test process.
  XSetErrorHandler(IgnoreXErrors);
  const Window box = FindWindowOfProcess(dpy, pid, /*dialog=*/true);
  answer.shown = box != 0;
  char* name = nullptr;
  if (box && XFetchName(dpy, box, &name) && name) {
    answer.title = name;
    XFree(name);
  }
  // The box takes the focus when it appears; a person presses Enter. Pressed again while the
  // box is still there, in case the first press came before it had the focus.
  const KeyCode enter = XKeysymToKeycode(dpy, XK_Return);
  // At most 500 presses 20 ms apart, about ten seconds, before the child is killed.
  for (int attempt = 0; box && attempt < 500 && !ProcessEnded(pid); ++attempt) {
    XTestFakeKeyEvent(dpy, enter, True, CurrentTime);
    XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
    XSync(dpy, False);
    usleep(20000);
  }
  if (!ProcessEnded(pid)) kill(pid, SIGKILL);
  XCloseDisplay(dpy);
  return answer;
}

}  // namespace testsupport
