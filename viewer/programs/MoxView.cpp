// The program mox-view: shows a MOX scene file, or a source file imported (see viewer/MoxView.h).
#include <new>

#include "viewer/MoxView.h"
#ifdef MOX_VIEW_IMPORTS
#include "SourceImport.h"
#endif

QORShell* CreateApplication() {
#ifdef MOX_VIEW_IMPORTS
  return new (std::nothrow) Viewer::MoxView(Viewer::MakeSourceImporter());
#else
  return new (std::nothrow) Viewer::MoxView;
#endif
}
