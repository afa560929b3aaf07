// X11ShowMessageBox: the modal exit-message box on X11.
//
// A dialog window of its own (caption as title; the caption, the program's name, also gives its
// WM_CLASS, with _NET_WM_PID: see X11Identity.h) showing the text, one line per '\n', with an OK
// button. It takes the input focus and closes on Enter, Escape, a click on OK or
// the window's close button. It has no owner window and returns when it is closed.
//
// Returns false, showing nothing, when no X display can be opened; the caller then writes the
// text elsewhere.
#pragma once

bool X11ShowMessageBox(const char* text, const char* caption);
