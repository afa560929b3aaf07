// SceneFile: the reading half of showing a scene, with no graphics context: a MOX scene read
// from an explicit folder with its material override file and the frame rate the file states,
// and every file that went into it listed, for a file watch.
//
// Use:
//   KeelScene::SceneRequest request;
//   std::string why;
//   if (!KeelScene::RequestForPath("models/robot.MOX", request, &why)) { ...report why... }
//   KeelScene::SceneFile file;
//   if (!KeelScene::LoadSceneFile(request, KeelScene::DiskFiles(), file, &why)) { ...why... }
//   // file.scene, file.overrides, file.framesPerSecond, file.files
// The engine objects are made from it by SceneSession (keelscene/SceneSession.h), which most
// callers use instead of this file directly.
//
// Files come through a FileSource: DiskFiles reads the file system; a caller with files of its
// own (fetched, packed, in memory) passes its own source. Nothing here sets or reads the
// toolkit's process-wide read path.
//
// The override file: the request names it (a name inside the folder or an absolute path), or
// it is "<stem>.aug" beside the scene, or there is none (withoutOverrides). A missing one
// fails the load only when the request says it is required; otherwise every material keeps
// the default entry. Its textures (bump
// and reflection maps) are read later, with the scene's, from the scene's folder.
//
// Frame rate: the first text attachment of the file may hold lines "key=value"; "fps=N" (N a
// number above 0 and at most 1000) is the rate the animation was sampled at. Without it
// framesPerSecond is 0: the caller picks its own.
//
// Does not: keep the files open, watch them, or check that the textures exist (building the
// engine objects does). A file the reader refuses gives the reader's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keelscene/MaterialOverrides.h"
#include "scene/SceneModel.h"

namespace KeelScene {

// Largest file read for a scene (the scene reader holds the whole file in memory).
constexpr uint64_t kMaxSceneFileBytes = uint64_t(1) << 31;

// Where the files of a scene come from.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The whole file at `path` into `bytes`; false with a short reason in `why` (the caller
  // adds the name): "No such file or directory", "is a folder, not a file", ...
  virtual bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) const = 0;
};

// The file system: regular files below kMaxSceneFileBytes.
class DiskFiles : public FileSource {
 public:
  bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string* why) const override;
};

// Which scene to load, and from where.
struct SceneRequest {
  std::string folder;           // the scene's folder, ending in '/'; its textures are here too
  std::string sceneName;        // the scene file inside the folder
  std::string overridePath;     // a name inside the folder or an absolute path; empty: "<stem>.aug"
  bool overridesRequired = false;  // a missing override file fails the load
  bool withoutOverrides = false;   // no override file at all: every material keeps the defaults
  bool requireCamera = false;      // a scene without a camera fails the load

  std::string ScenePath() const { return folder + sceneName; }
  // The override file's path: the one named, else "<stem>.aug" in the folder.
  std::string OverridePath() const;
  // The override file's folder, ending in '/': where the textures it names are looked for first.
  std::string OverrideFolder() const;
};

// The request for the scene file at `path` (relative to the working folder or absolute), with
// its folder made absolute and the optional "<stem>.aug" beside it. False for a path without a
// file name.
bool RequestForPath(const std::string& path, SceneRequest& out, std::string* why);

struct SceneFile {
  SceneModel scene;
  std::vector<MaterialOverride> overrides;  // one per material (defaults without a file)
  std::string folder;                       // the request's folder, ending in '/'
  std::string fileName;                     // the scene's name inside the folder
  std::string overrideFile;                 // the override file's path when it was read, else empty
  float framesPerSecond = 0.0f;             // stated by the file, 0 when it says nothing
  // The scene file and the override file (also when it was not there: it may come), as paths.
  std::vector<std::string> files;
};

// The part of a load that failed.
enum class SceneFilePart { None, Scene, Camera, Overrides };

// Loads the request into `out` (released first), checking in this order: the scene file, its
// camera (when required), the override file. False with one line in `why` when the scene file
// cannot be read or the reader refuses it (the caller names the scene), the scene has no
// camera but needs one, or a required override file cannot be read (named in `why`); `out`
// then holds no scene, but out.files lists what was tried, and `failed` (when not null) says
// which part failed.
bool LoadSceneFile(const SceneRequest& request, const FileSource& files, SceneFile& out, std::string* why,
                   SceneFilePart* failed = nullptr);

// The frame rate stated in an attachment text (see above); 0 when none.
float FrameRateFromAttachment(const char* text, size_t size);

}  // namespace KeelScene
