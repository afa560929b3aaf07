// X11SetIdentity: tells window managers and desktop tools which program a window belongs to.
//
//   WM_CLASS           instance: $RESOURCE_NAME when set, else the program's name; class: the
//                      program's name with a capital first letter ("MoxPlayer", "Mox-view"),
//                      so that desktops tell the programs apart and group their windows
//   _NET_WM_PID        the process id: tools that find a window by its process (xdotool,
//                      wmctrl, a window manager ending a hung client) find it
//   WM_CLIENT_MACHINE  the host name, which gives _NET_WM_PID its meaning
//
// Used for the main window and the exit message box alike.
#pragma once

struct _XDisplay;

void X11SetIdentity(_XDisplay* display, unsigned long window, const char* programName);
