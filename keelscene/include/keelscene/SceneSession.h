// SceneSession: one MOX scene shown with the engine, from its files to its engine objects, for
// every program that shows one (the demo, the viewer, the browser build).
//
// It owns, in one place: reading the scene and its override file from an explicit folder
// through a FileSource (keelscene/SceneFile.h); building the engine world, its objects and a
// frame pool large enough for the scene; the list of every file that went into the scene, the
// override file's textures included, for the caller's file watch; reloading, where the last
// good scene stays until a new one has been read and built whole; and the reason for every
// failure, handed back to the caller.
//
// Use:
//   KeelScene::DiskFiles disk;
//   KeelScene::SceneSession session(settings, disk);
//   std::string why;
//   KeelScene::SceneRequest request;
//   if (!KeelScene::RequestForPath(path, request, &why) || !session.Load(request, &why)) fail(why);
//   // graphics context current (InitView):
//   if (!session.Build(&why)) fail(why);
//   // each frame: session.Scene(), session.GetWorld()->GetRenderer(), *session.Pool() ...
//   // when one of session.Files() changed (context current):
//   if (!session.Reload(&why)) report(why);   // the last good scene goes on
//
// Steps: Load reads the files and makes the (not yet initialised) world; no graphics context
// is needed. Build makes a fresh world from the scene and initialises it, then the engine
// objects: run it in InitView, and again after a lost context (the objects of the earlier
// context go with the world they belonged to). Reload does both for a request (the same one,
// or a new one) beside the scene shown, and takes the new scene only when every step passed
// and the caller's Acceptor (when given) agrees; otherwise nothing shown changes. A reload
// shares the shown scene's textures whose files hold the same bytes (by name, length and
// hash) instead of loading them again, and its linked shader programs (Keel::ShaderLibrary::
// Adopt) instead of compiling them again; Build, after a lost context, shares nothing.
//
// Pool: a frame pool of FramePoolNeed(scene) bytes, at least settings.minPoolBytes; a scene
// that needs more than 4 GiB per frame is refused.
//
// Files: from Load on, Files() lists the scene file, the override file (its path even when
// there is none, since one may be saved later) and the QOR file of every texture the scene and
// the override file name, as paths. After a reload that failed it lists the failed attempt's
// files too, so that saving the missing or broken one (say, a texture the new version names)
// is seen.
//
// Does not: watch files (the caller's watch, which may be none in a browser), pick cameras or
// draw (keelscene/SceneFrame.h), print or log, or read the toolkit's process-wide read path.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keel/Material.h"
#include "keel/World.h"
#include "keelscene/SceneConversion.h"
#include "keelscene/SceneFile.h"
#include "math/QORTMath.h"

namespace Keel {
class MemPool;
class Renderer;
}

namespace KeelScene {

// How the scenes of a session are shown.
struct SessionSettings {
  // The world's clear colour: the scene's own colour, or `clearColour`.
  bool clearToSceneColour = true;
  Vec3 clearColour = Vec3(0.0f, 0.0f, 0.0f);
  // A scene without lights gets `unlitSceneLight` after its lights (none when false).
  bool lightUnlitScenes = false;
  Keel::LightDesc unlitSceneLight = ConversionLightDefaults();
  uint32_t minPoolBytes = 65536;
};

// A caller's own check of a scene before a reload takes it (the demo binds its time line).
class Acceptor {
 public:
  virtual ~Acceptor() = default;
  // False with one line in `why` refuses the scene; nothing shown changes then.
  virtual bool Accept(const SceneModel& scene, std::string* why) = 0;
};

class SceneSession {
 public:
  // `files` must outlive the session.
  SceneSession(const SessionSettings& settings, const FileSource& files);
  ~SceneSession();
  SceneSession(const SceneSession&) = delete;
  SceneSession& operator=(const SceneSession&) = delete;

  // Reads the scene of `request`; on success it is the session's scene, without engine
  // objects until Build. On failure the session's scene is unchanged.
  bool Load(const SceneRequest& request, std::string* why);
  // A fresh world for the scene, initialised, with every engine object (context current).
  bool Build(std::string* why);
  // Loads and builds `request` beside the scene shown; takes it when all went well and
  // `accept` (may be null) agrees.
  bool Reload(const SceneRequest& request, Acceptor* accept, std::string* why);
  // The shown scene's own request again.
  bool Reload(std::string* why);
  // Frees the scene and every engine object.
  void Release();

  // What failed last: reading the scene file (Scene), the camera the request requires, a
  // required override file, a pool too large (Pool), the caller's Acceptor (Accepted), the
  // engine's start (World) or a conversion step. None after a success.
  enum class Step { None, Scene, Camera, Overrides, Pool, Accepted, World, Geometry, Textures, Materials, Lights, Shaders };
  Step Failure() const { return m_failure; }

  bool Loaded() const { return m_shown != nullptr; }
  bool Built() const;
  SceneModel& Scene();
  const SceneModel& Scene() const;
  const SceneRequest& Request() const;
  const SceneFile& File() const;
  const std::vector<MaterialOverride>& Overrides() const;
  float FramesPerSecond() const;        // stated by the file, 0 when it says nothing
  bool AddedLight() const;              // the unlit scene's light was added
  Keel::World* GetWorld() const;        // null before Load
  Keel::Renderer* GetRenderer() const;  // null before Build
  Keel::MemPool* Pool() const;          // null before Load
  const std::vector<std::string>& Files() const { return m_watchList; }

 private:
  struct Shown;
  bool Read(const SceneRequest& request, std::unique_ptr<Shown>& out, std::string* why);
  // Builds the engine objects of `s`, sharing the textures of `earlier` (built in the same
  // context) whose files did not change.
  bool BuildShown(Shown& s, const Shown* earlier, std::string* why);
  void ListFiles(const Shown* failed);

  SessionSettings m_settings;
  const FileSource& m_source;
  std::unique_ptr<Shown> m_shown;
  std::vector<std::string> m_watchList;
  Step m_failure = Step::None;
};

}  // namespace KeelScene
