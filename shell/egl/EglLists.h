// EglLists: the pure parts of the EGL set-up, kept apart so they can be checked without a
// display: the config and context attribute lists built from the preferences, the whole-word
// extension test and the EGL error names.
#pragma once

#include <cstdint>

#include "shell/ShellPlatform.h"

// Longest attribute list either builder writes, EGL_NONE included.
constexpr int kEglMaxAttribs = 24;

// Attributes for eglChooseConfig: by id when `configId` > 0, else from the preferences. An
// offscreen config is for a pbuffer and, without a colour depth in the preferences, has 8-bit
// red, green and blue (EGL would otherwise offer the smallest buffer first).
// Returns the number of ints written (EGL_NONE included).
int ShellEglConfigAttribs(const ShellPrefs& prefs, int32_t configId, int32_t* out,
                          bool offscreen = false);
// Attributes for eglCreateContext: client version 2, then the priority level only when the
// display has the priority extension. Returns the number of ints written.
int ShellEglContextAttribs(const ShellPrefs& prefs, bool hasPriorityExtension, int32_t* out);
// True when `list` (space-separated names) holds `name` as a whole word. An empty name or one
// with a space is never present.
bool ShellEglHasWord(const char* list, const char* name);
// "EGL_BAD_MATCH" and so on; "unknown" for any code outside the table.
const char* ShellEglErrorName(int code);
