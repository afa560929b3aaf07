// MoxView: the application object of mox-view, a viewer for any MOX scene.
//
// Purpose: shows one scene file, its animation looping at the scene's frame rate, through the
// scene's own cameras or a free orbit camera, and reloads it when the file (or its override
// file or textures) changes on disk, keeping the camera and the animation time.
//
// Use: CreateApplication returns `new MoxView`; the shell calls the callbacks. Options: see
// viewer/ViewerOptions.h. Keys and mouse:
//   Right / Left     next / previous view: the scene's cameras in turn, then the orbit camera
//   1                the orbit camera, framing the whole scene
//   Up / Down        orbit closer / farther (as the wheel)
//   Space            pause / play the animation
//   left drag        turn the orbit camera (from a scene camera, it takes over that view)
//   right or middle drag   move the orbit camera across the picture
//   wheel            orbit closer / farther
//   F11, Escape      the shell's: screenshot, quit
//
// Scene: loaded, built, listed for the file watch and reloaded by a scene session
// (keelscene/SceneSession.h); the orbit camera frames the whole scene at the first frame,
// for the window's real shape (the shell's -width and -height are applied after StartApp).
//
// Lighting: the scene's lights move with their nodes; a scene without a light gets a head
// light, a white directional light shining from the eye along the view.
//
// Time: the animation's clock is the shell's GetTime, read in one place (Now). While recording
// (the shell's "-record") the shell's fixed step gives the time instead, frame n at exactly
// n / fps seconds, and the run ends after the recording's length: -seconds, else -loops loops
// of the animation (one by default), else kStillSeconds for a still picture. Files are not
// watched while recording: the recording shows the scene as it was at the start.
//
// Source files: given a SourceImporter, a file it takes (glTF, FBX, ...) is imported first
// and its MOX scene shown; the source and every file its import read are watched, and a save
// imports it again (one line on standard output: "mox-view: imported ..." or "... from the
// cache"), then reloads as for a MOX file. The import starts on a thread of its own as soon as
// the save is whole (FileWatch's prompt reports), and one that the rest of a save of several
// files overtook is dropped unseen. A failed import, say of a file half written, keeps
// the last good scene; the next save of any of the files tries again.
//
// Failure: a file that cannot be shown at start ends the run with one line on standard error
// ("mox-view: FILE: WHY") and no window message box. A reload that fails keeps showing the
// last good version and says why on standard error.
//
// Does not: edit or save scenes, show more than one scene, or blend transparent materials
// (the engine draws every material opaque).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keelscene/SceneFile.h"
#include "keelscene/SceneFrame.h"
#include "keelscene/SceneSession.h"
#include "shell/QORShell.h"
#include "viewer/AnimationClock.h"
#include "viewer/OrbitCamera.h"
#include "viewer/ViewerOptions.h"

class FileWatch;

namespace Viewer {

// The view shown: a scene camera (0 ..) or the orbit camera.
constexpr int kOrbitView = -1;

// Turns a source file of another tool (glTF, FBX, Collada, ...) into a MOX scene to show. The
// native program gives one (the importer in its confined child, through the import caches);
// without one, only MOX files are shown.
class SourceImporter {
 public:
  virtual ~SourceImporter() = default;
  struct Result {
    std::string scenePath;            // the MOX file to load
    std::vector<std::string> files;   // the source and every file it read, to watch
    std::string report;               // one line for the user: what was imported, or cached
  };
  // Whether `path` names a source file rather than a MOX scene.
  virtual bool Takes(const std::string& path) const = 0;
  // False with one line in `why`.
  virtual bool Import(const std::string& path, Result* out, std::string* why) = 0;
  // From another thread, when the program quits: the import under way, and every later one,
  // fails at once rather than run to its end.
  virtual void Stop() {}
};

class MoxView : public QORShell {
 public:
  explicit MoxView(std::unique_ptr<SourceImporter> importer = nullptr);
  ~MoxView() override;

  bool StartApp() override;
  bool InitView() override;
  bool CloseView() override;
  bool DrawFrame() override;
  bool StopApp() override;
  ShellUsage Usage() const override;

  // The one reading of the clock the animation runs on, in milliseconds.
  uint32_t Now() const { return GetTime(); }

  // For tests and tools.
  const ViewerOptions& Options() const { return m_options; }
  int View() const { return m_view; }
  const OrbitCamera& Orbit() const { return m_orbit; }
  const KeelScene::SceneSession& Session() const { return m_session; }

 private:
  // What the viewer takes from a scene the session loaded: its bounds and playing rate.
  void TakeScene();
  // The orbit camera framing the scene for the picture's shape, then the -orbit option.
  void FrameOrbit(float aspect);
  void WatchFiles();
  // A MOX scene read again from its files (a source: imported again first).
  void Reload();
  // An import that the import thread finished (see Imports) shown, or reported.
  struct Imported;
  void ShowImport(Imported& imported);
  // After the session read the scene again: the new scene taken, the view kept where it can
  // be; or the last good scene kept and the reason said. The files watched either way.
  void AfterReload(bool reloaded, const std::string& why);
  // The import thread (source files only): waits for saves and imports at once, while the
  // frame being drawn is finished.
  struct Imports;
  void StartImports();
  void ImportLoop();
  void StopImports();
  // The source file imported into m_imported; false with one line in `why`.
  bool ImportSource(std::string* why);
  // What is watched: the session's files, and for a source file what its import read.
  std::vector<std::string> FilesToWatch() const;
  // The request for the scene shown: the MOX file given, or the source's imported scene.
  bool RequestFor(KeelScene::SceneRequest* request, std::string* why) const;
  void HandleInput(float aspect);
  // The orbit camera takes over the view of the scene camera shown (if one is).
  void TakeOverView();
  // Prints the view shown on standard output.
  void ReportView() const;
  void StepView(int direction);
  ViewPose CurrentPose(float& fov, DepthRange& range);
  void Fail(const std::string& why) const;
  // A recording's length in seconds, from the options and the scene.
  double RecordingSeconds() const;

  ViewerOptions m_options;
  std::unique_ptr<SourceImporter> m_importer;
  bool m_fromSource = false;           // the file is a source, shown through m_importer
  SourceImporter::Result m_imported;   // its last good import
  KeelScene::DiskFiles m_disk;
  KeelScene::SceneSession m_session;
  Bounds m_bounds;
  float m_framesPerSecond = kDefaultFramesPerSecond;
  std::unique_ptr<FileWatch> m_watch;
  std::vector<std::string> m_watched;  // the files m_watch watches
  // With it, m_watch, m_importer and m_watched are shared with the import thread (see Imports).
  std::unique_ptr<Imports> m_imports;
  AnimationClock m_clock;
  OrbitCamera m_orbit;
  int m_view = kOrbitView;
  bool m_framed = false;       // the orbit camera has framed the scene for the window's shape
  bool m_dragging = false;
  bool m_orbitMoved = false;   // moved since the view was last reported
  float m_lastPointer[2] = {0.0f, 0.0f};
  int64_t m_recordFrames = 0;  // frames a recording draws
  bool m_reportDrawn = false;  // -v: say when the reloaded scene's first frame is drawn
};

}  // namespace Viewer
