// KeysymMap: the physical keys the shell knows, from keysyms.
//
// Purpose: X11 and XKB (Wayland, and a libinput console layer) number keys by the same keysym
// values, so every window layer that speaks keysyms shares this one table and keys behave alike
// on all of them.
//
// Use: a layer looks up the key's keysym at the first level of the first layout (the unshifted
// symbol, as Xlib's XLookupKeysym(event, 0) gives it) and passes the result to ShellInputKey.
//
// Does not: look at modifiers or layouts (digits are the digits of the unshifted level).
#pragma once

#include <cstdint>

#include "shell/ShellPlatform.h"

HostKey HostKeyFromKeysym(uint32_t keysym);
