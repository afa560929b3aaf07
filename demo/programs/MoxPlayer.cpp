// The programs MoxPlayer and MoxPlayer-noaa: both are this file, built twice. They differ only
// in MOX_REQUEST_ANTIALIASING (1: the demo asks the shell for antialiasing mode 2; 0: it asks
// for none and the shell's default applies).
#include <new>

#include "demo/IntroducingMOX.h"

#ifndef MOX_REQUEST_ANTIALIASING
#error "build with MOX_REQUEST_ANTIALIASING set to 1 (MoxPlayer) or 0 (MoxPlayer-noaa)"
#endif

QORShell* CreateApplication() {
  return new (std::nothrow) OGLESIntroducingMOX(MOX_REQUEST_ANTIALIASING != 0);
}
