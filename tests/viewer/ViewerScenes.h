// Scenes for the viewer's tests, made with the scene builder and the QOR writer.
//
// The stage: a grey ground plane 12 x 12 at y = 0; a box 2 x 2 x 2 of `boxColour` that slides
// along x from -3 (frame 0) to +3 (the last frame); a thin pole at (3, 0, -3) that makes the
// picture tell left from right; two cameras, "front" at (0, 4, 12) and "side" at (12, 4, 0),
// both looking at (0, 1, 0). No light unless `withLight` (a sun from above and in front), so
// that the viewer's head light is what lights it. With `textured` the ground carries a
// checker texture (ETC1, "checker.qor"). The first text attachment states the frame rate.
#pragma once

#include <string>

#include "scene/SceneBuilder.h"

namespace viewertest {

struct StageOptions {
  MoxScene::V3 boxColour{0.9, 0.1, 0.1};
  bool withLight = false;
  bool textured = false;
  // An override file "<stem>.aug" gives the box the bump map "bumps.png" (bumps.qor), which
  // only the override file names.
  bool overrideBump = false;
  int frames = 61;
  const char* attachment = "fps=30\n";  // null: no attachment
};

// Writes "<dir>/<name>" (and the texture beside it); false with the reason.
bool WriteStage(const std::string& dir, const std::string& name, const StageOptions& options,
                std::string* why);

// A bump (normal) map of 16 x 16, flat or with every normal tilted towards +x.
bool WriteBumpMap(const std::string& path, bool tilted, std::string* why);

}  // namespace viewertest
