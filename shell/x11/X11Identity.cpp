/*
 * Writes the class hint first, then the host name, then the process id. The last two are set only
 * once the host name has been read and converted.
 */
#include "X11Identity.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>  // getpid, gethostname

#include <cctype>
#include <cstdlib>
#include <string>

void X11SetIdentity(Display* dpy, unsigned long window, const char* programName) {
  const std::string name = programName && *programName ? programName : "QORShell";
  const char* resourceName = getenv("RESOURCE_NAME");
  std::string instance = resourceName && *resourceName ? resourceName : name;
  std::string cls = name;
  // The cast keeps toupper defined for bytes above 127. Index 0 exists because name falls back to
  // a fixed word when the argument is null or empty.
  cls[0] = static_cast<char>(toupper(static_cast<unsigned char>(cls[0])));
  XClassHint hint;
  hint.res_name = instance.data();
  hint.res_class = cls.data();
  XSetClassHint(dpy, window, &hint);

  char host[256];
  if (gethostname(host, sizeof host) != 0) return;  // no host name: no pid either
  host[sizeof host - 1] = 0;
  char* hosts[1] = {host};
  XTextProperty machine;
  if (!XStringListToTextProperty(hosts, 1, &machine)) return;
  XSetWMClientMachine(dpy, window, &machine);
  XFree(machine.value);
  // XChangeProperty reads one long here, so pid must not be narrowed to int.
  const unsigned long pid = static_cast<unsigned long>(getpid());  // format 32 is a long in Xlib
  XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}
