// The source importer of the native mox-view (the browser's has none).
#pragma once

#include <memory>

#include "viewer/MoxView.h"

namespace Viewer {

std::unique_ptr<SourceImporter> MakeSourceImporter();

}  // namespace Viewer
