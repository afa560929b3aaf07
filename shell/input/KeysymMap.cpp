// The keysym table shared by the window layers.
#include "KeysymMap.h"

#include <xkbcommon/xkbcommon-keysyms.h>  // the keysym values (the same numbers as X11's)

// Translates a keysym to a HostKey by a plain switch; it keeps no state, so the result depends on
// the argument alone. A keysym outside the list, such as a letter or a keypad digit, becomes
// HostKey::Other, which ShellInputKey ignores. A new key therefore needs a case here and one
// there.
HostKey HostKeyFromKeysym(uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Escape: return HostKey::Escape;
    case XKB_KEY_space: return HostKey::Space;
    case XKB_KEY_F11: return HostKey::F11;
    case XKB_KEY_F23: return HostKey::F23;
    case XKB_KEY_Left: return HostKey::ArrowLeft;
    case XKB_KEY_Up: return HostKey::ArrowUp;
    case XKB_KEY_Right: return HostKey::ArrowRight;
    case XKB_KEY_Down: return HostKey::ArrowDown;
    case XKB_KEY_0: return HostKey::Digit0;
    case XKB_KEY_1: return HostKey::Digit1;
    case XKB_KEY_2: return HostKey::Digit2;
    case XKB_KEY_3: return HostKey::Digit3;
    case XKB_KEY_4: return HostKey::Digit4;
    case XKB_KEY_5: return HostKey::Digit5;
    case XKB_KEY_6: return HostKey::Digit6;
    case XKB_KEY_7: return HostKey::Digit7;
    case XKB_KEY_8: return HostKey::Digit8;
    case XKB_KEY_9: return HostKey::Digit9;
    default: return HostKey::Other;
  }
}
