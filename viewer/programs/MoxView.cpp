// The program mox-view: shows a MOX scene file (see viewer/MoxView.h).
#include <new>

#include "viewer/MoxView.h"

QORShell* CreateApplication() { return new (std::nothrow) Viewer::MoxView; }
