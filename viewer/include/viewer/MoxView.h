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
// Lighting: the scene's lights move with their nodes; a scene without a light gets a head
// light, a white directional light shining from the eye along the view.
//
// Time: the animation's clock is the shell's GetTime, read in one place (Now), so that a
// fixed-step time source (recording) drives it frame by frame.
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

#include "keel/World.h"
#include "keelscene/SceneFile.h"
#include "keelscene/SceneFrame.h"
#include "shell/QORShell.h"
#include "viewer/AnimationClock.h"
#include "viewer/OrbitCamera.h"
#include "viewer/ViewerOptions.h"

class FileWatch;

namespace Keel {
class MemPool;
}

namespace Viewer {

// The view shown: a scene camera (0 ..) or the orbit camera.
constexpr int kOrbitView = -1;

// One loaded scene with everything made from it.
struct ShownScene {
  KeelScene::SceneFile file;
  Bounds bounds;
  float framesPerSecond = kDefaultFramesPerSecond;
  bool headLight = false;
  std::unique_ptr<Keel::World> world;
  std::unique_ptr<Keel::MemPool> pool;
};

class MoxView : public QORShell {
 public:
  MoxView();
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
  const ShownScene* Shown() const { return m_shown.get(); }

 private:
  // Loads the file named by the options into a new ShownScene (no engine objects yet).
  std::unique_ptr<ShownScene> Load(std::string* why) const;
  // Makes the engine objects of `s` (graphics context current).
  bool Build(ShownScene& s, std::string* why) const;
  void WatchFiles();
  void Reload();
  void HandleInput(float aspect);
  // The orbit camera takes over the view of the scene camera shown (if one is).
  void TakeOverView();
  // Prints the view shown on standard output.
  void ReportView() const;
  void StepView(int direction);
  ViewPose CurrentPose(float& fov, DepthRange& range);
  void Fail(const std::string& why) const;

  ViewerOptions m_options;
  std::unique_ptr<ShownScene> m_shown;
  std::unique_ptr<FileWatch> m_watch;
  AnimationClock m_clock;
  OrbitCamera m_orbit;
  int m_view = kOrbitView;
  bool m_dragging = false;
  bool m_orbitMoved = false;   // moved since the view was last reported
  float m_lastPointer[2] = {0.0f, 0.0f};
};

}  // namespace Viewer
