// SceneFile: a MOX scene opened by its path, with what travels beside it: the material
// override file "<stem>.aug" in the same folder (when there is one) and the frame rate the
// file states.
//
// Use:
//   KeelScene::SceneFile file;
//   std::string why;
//   if (!KeelScene::LoadSceneFile("models/robot.MOX", file, &why)) { ...report why... }
//   // file.scene, file.overrides, file.framesPerSecond; later, with the context current:
//   KeelScene::BuildEngineObjects(file.scene, file.overrides, renderer);
// Loading makes the scene's folder the toolkit's read path, where the engine then finds the
// scene's textures (as their ".qor" files, by the engine's naming rule).
//
// Frame rate: the first text attachment of the file may hold lines "key=value"; "fps=N" (N a
// number above 0 and at most 1000) is the rate the animation was sampled at. Without it
// framesPerSecond is 0: the caller picks its own.
//
// Does not: keep the file open, watch it, or check that the textures exist (building the
// engine objects does). A file the reader refuses gives the reader's reason.
#pragma once

#include <string>
#include <vector>

#include "keelscene/MaterialOverrides.h"
#include "scene/SceneModel.h"

namespace KeelScene {

struct SceneFile {
  SceneModel scene;
  std::vector<MaterialOverride> overrides;  // one per material (defaults without a file)
  std::string folder;                       // absolute, ending in '/': the read path
  std::string fileName;                     // the scene's name inside the folder
  std::string overrideFile;                 // "<stem>.aug" when it was read, else empty
  float framesPerSecond = 0.0f;             // stated by the file, 0 when it says nothing
};

// Largest scene file read (the reader holds the whole file in memory).
constexpr uint64_t kMaxSceneFileBytes = uint64_t(1) << 31;

// Loads `path` into `out` (which is released first). False with one line in `why` when the
// file cannot be opened or read, or the reader refuses it; `out` is then empty.
bool LoadSceneFile(const std::string& path, SceneFile& out, std::string* why);

// The frame rate stated in an attachment text (see above); 0 when none.
float FrameRateFromAttachment(const char* text, size_t size);

}  // namespace KeelScene
