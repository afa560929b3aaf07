// Which program a window belongs to, read back from the real windows on the X server as a
// window manager or xdotool reads it: WM_CLASS from the program's name (or $RESOURCE_NAME),
// _NET_WM_PID and WM_CLIENT_MACHINE, on the main window and on the exit message box. Each
// window is then closed as a window manager closes it (WM_DELETE_WINDOW), and the exit status
// tells a normal end from a failed run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The shell's headers come first: Xlib defines None as a macro.
#include "ShellTestKit.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/ProgramWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Identity {
  bool found = false;
  std::string instance, cls, machine, title;
};

Identity ReadIdentity(Display* dpy, Window w) {
  Identity id;
  id.found = true;
  XClassHint hint;
  if (XGetClassHint(dpy, w, &hint)) {
    id.instance = hint.res_name ? hint.res_name : "";
    id.cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XTextProperty machine;
  if (XGetWMClientMachine(dpy, w, &machine) && machine.value) {
    id.machine.assign(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    id.title = name;
    XFree(name);
  }
  return id;
}

// What a window manager sends when the user closes a window.
void SendDelete(Display* dpy, Window w) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
}

// Runs the example program copied as `name`, with `args` and extra environment entries; finds
// its main window (dialog false) or its message box (dialog true) by its process id, reads
// its identity and closes it. Returns the exit status (-1 when it had to be killed).
int RunAndClose(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool dialog, Identity& out) {
  shelltest::TempDir dir;
  const std::string exe = dir.File(name);
  std::filesystem::copy_file(MOX_CLEARAPP, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  testsupport::ChildOptions options;
  options.env = env;
  options.unset = {"RESOURCE_NAME"};
  testsupport::ChildProgram child(dir.path);
  if (!child.Start(exe, args, options)) {
    ADD_FAILURE() << child.Why();
    return -1;
  }
  const pid_t pid = child.Pid();
  Display* dpy = XOpenDisplay(nullptr);
  EXPECT_NE(dpy, nullptr);
  if (dpy) {
    XSetErrorHandler(testsupport::IgnoreXErrors);
    const Window w = testsupport::FindWindowOfProcess(dpy, pid, dialog);
    if (w) {
      out = ReadIdentity(dpy, w);
      // Closed until the program has ended (the first request may come before it listens):
      // asked again every 20 ms, for a minute at most.
      testsupport::WaitUntil(60, [&] {
        if (testsupport::ProcessEnded(pid)) return true;
        SendDelete(dpy, w);
        return false;
      });
    }
    XCloseDisplay(dpy);
  }
  const int status = child.Wait(0);  // -1 when it had to be killed: fail, do not hang
  child.Kill();
  return status;
}

std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST(ShellIdentity, WindowsCarryTheProgramsNameProcessAndMachine) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool dialog;
    const char* instance;
    const char* cls;
    int status;
  } cases[] = {
      {"main window", "my-viewer", {"-qat=60"}, {}, false, "my-viewer", "My-viewer", 0},
      {"main window, instance from the environment", "my-viewer", {"-qat=60"}, {"RESOURCE_NAME=custom"}, false,
       "custom", "My-viewer", 0},
      {"exit message box of a failed run", "Studio", {"-config=99999"}, {}, true, "Studio", "Studio", 1},
  };
  for (const Case& c : cases) {
    Identity id;
    const int status = RunAndClose(c.program, c.args, c.env, c.dialog, id);
    ASSERT_TRUE(id.found) << c.what << ": no window with the program's _NET_WM_PID";
    EXPECT_EQ(id.instance, c.instance) << c.what;
    EXPECT_EQ(id.cls, c.cls) << c.what;
    EXPECT_EQ(id.machine, HostName()) << c.what;
    EXPECT_EQ(id.title.rfind(c.program, 0), 0u) << c.what << ": " << id.title;
    EXPECT_EQ(status, c.status) << c.what << ": closed as a window manager closes it";
  }
}

}  // namespace
