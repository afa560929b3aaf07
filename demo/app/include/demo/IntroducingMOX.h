// OGLESIntroducingMOX: the demo application, the one application object of MoxPlayer.
//
// Purpose: plays a demo: a scene with its material overrides, a music file, and a time line
// of camera shots, key tracks and effects on named nodes (demo/Timeline.h), drawn every frame
// in step with the music until the time line ends or its wall-clock limit passes. Without
// "-demo" it plays the built-in demo: "skellington/skellington.MOX" with
// "skellington/skellington.aug" and "soundtrack.mp3", all beside the program.
//
// Use: CreateApplication returns `new OGLESIntroducingMOX(requestAntialiasing)`; the shell
// calls the five callbacks. MoxPlayer asks for antialiasing mode 2, MoxPlayer-noaa asks for
// none. Its own command-line options (beside the shell's):
//   -demo=FILE  play the demo file FILE (demo/DemoFile.h); its paths are relative to it. A file
//           that does not read, or that does not fit its scene, ends the run before anything
//           plays, with its error ("FILE:LINE:COLUMN: ...") as the exit message.
//   -t=MS   start the music so that the demo's time line begins at MS milliseconds (the
//           shot table's music time; 11294 is the start of the second shot). For rehearsing
//           one shot.
//   -hold=MS  draw the time line's moment MS again and again, in silence, with the wall clock
//           of effects (the plane's slide) taken from MS: the same picture every frame. For
//           looking at one moment, and with the shell's "-c" and "-qaf" for expected-image
//           tests. Wins over -t. The wall-clock limit still ends the run. The music is not
//           loaded (a broken or missing track does not stop a held run).
//   -shots=1  save the first frame drawn at or after the middle of each shot as
//           "shotNNNN.bmp" in the write path (the next free numbers), for a look at the whole
//           demo without watching it.
// With the shell's "-record=NAME" (and "-fps", "-crf") the demo is recorded to a video file:
// frame n shows the music position n / fps after the recording's start (the music's start,
// or the -t moment), and the music's decoded samples from that point go into the file.
//
// Live reload: while it plays, the demo file, the scene, its override file and its textures
// are watched (foundation/FileWatch.h). When one changes, what it affects is loaded again
// (the demo file alone: a new time line on the same scene; anything else: the scene and its
// engine objects as well) and the demo goes on at the same music time. A file that does not
// read, or a time line that no longer fits the scene, leaves the last good demo playing and
// prints its error once; the next change of any watched file tries the reload again (a file
// caught half-written ends in a good reload once it is complete), except for a demo file that
// did not read, which waits for its own next save. The watch goes on across reloads, so that
// no save made meanwhile is lost. The music file itself is not reloaded: a demo file that
// names other music is refused until the demo is started again.
//
// Callbacks: StartApp (preferences, demo file, scene, overrides, world, audio, music stream
// unless held), InitView (renderer, conversions, shaders, music start, cursor hidden),
// DrawFrame (reload, then one frame: see demo/Timeline.h for the plan, DrawPlannedFrame for the
// drawing), CloseView (cursor shown), StopApp (scene released). Fatal start-up conditions set
// the exit message and fail.
//
// Time: a frame's music position is the smooth clock's (audio/SmoothClock.h), which runs on
// the monotonic clock steered toward the heard position, so that frames advance evenly and
// stay with what is heard.
//
// Scene: loaded, built and reloaded by a scene session (keelscene/SceneSession.h) from the
// scene's own folder; the toolkit's read path is not used.
//
// Choices where the frame would otherwise go wrong: the frame pool is sized from the scene
// (one 64-byte matrix per mesh node and per bone of each bone batch; at least 64 KiB); a scene
// without light draws every batch without one; a mesh node without a material is not drawn;
// a repeated InitView releases the engine objects of the earlier bring-up before building new
// ones (a fresh world with the same settings).
//
// Does not: free the music stream or the audio library (they live as long as the process),
// reset the shot state when the view is brought up again, or allocate per frame (a frame that
// reloads files does).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "audio/SmoothClock.h"
#include "demo/RunStats.h"
#include "demo/Timeline.h"
#include "foundation/FileWatch.h"
#include "keel/World.h"
#include "keelscene/MaterialOverrides.h"
#include "keelscene/SceneSession.h"
#include "math/QORTMath.h"
#include "scene/SceneModel.h"
#include "shell/QORShell.h"

namespace Keel {
class MemPool;
class Renderer;
}

// Smallest frame pool: 1024 matrices of 64 bytes (a scene that needs more gets more).
constexpr uint32_t kDemoFramePoolBytes = 65536;

// The music position (ms) at which the demo's time line is at `musicTime` ms.
double DemoPositionForMusicTime(int32_t musicTime, double leadInMs = Demo::kLeadInMs);

class OGLESIntroducingMOX : public QORShell {
 public:
  explicit OGLESIntroducingMOX(bool requestAntialiasing);
  ~OGLESIntroducingMOX() override;

  bool StartApp() override;
  bool StopApp() override;
  bool InitView() override;
  bool CloseView() override;
  bool DrawFrame() override;
  ShellUsage Usage() const override;

  // Draws a planned frame of kind Draw (what DrawFrame does once it has its plan).
  void DrawPlannedFrame(const Demo::FramePlan& plan);

  // For tests and tools.
  const SceneModel& Scene() const { return session.Scene(); }
  const Demo::Timeline& PlayingTimeline() const { return timeline; }
  Keel::World* World() const { return session.GetWorld(); }
  const Keel::MemPool* FramePool() const { return session.Pool(); }
  const std::vector<KeelScene::MaterialOverride>& Overrides() const { return session.Overrides(); }
  bool HasStartTime() const { return hasStartTime; }
  bool Holds() const { return holds; }
  int32_t HoldTime() const { return holdTime; }
  bool SavesShots() const { return saveShots; }
  int32_t StartTime() const { return startTime; }

 private:
  Demo::Timeline timeline;          // what plays, bound to the scene
  KeelScene::DiskFiles disk;
  KeelScene::SceneSession session;  // the scene, its overrides, world, engine objects and pool
  Audio::Stream music = 0;
  Audio::SmoothClock liveClock;     // the frames' time: steered toward the heard position

  bool requestAntialiasing;
  Demo::TimelineState state;        // shot state, kept through bring-ups and reloads
  Demo::FramePlan plan;             // the frame's plan, its room reused every frame
  std::string demoFile;             // "-demo": the demo file; empty: the built-in demo
  bool hasStartTime = false;        // "-t" given
  int32_t startTime = 0;            // its music time, ms
  bool holds = false;               // "-hold" given
  int32_t holdTime = 0;             // the music time held, ms
  bool saveShots = false;           // "-shots=1"
  bool repeat = false;              // "-repeat=1": the time line starts again at its end
  Demo::RunStats stats;             // "-stats=SECONDS"
  int lastSavedShot = -1;           // the last shot whose middle frame was saved
  bool shotDrawn = false;           // a shot has been drawn since the time line (re)started
  double recordStartMs = 0;         // recording: music position (ms) of the first frame

  // Live reload.
  FileWatch watch;
  std::vector<std::string> watched; // the files watched, as given to the watch
  int watchedDemo = -1;             // FileWatch ids; -1: not watched
  int watchedSceneFirst = 0;        // ids from here to the end: scene, overrides, textures
  bool demoToReload = false;        // changed and not yet reloaded (a reload failed after
  bool sceneToReload = false;       //   reading them): the next change of any file tries again
  std::string lastReloadError;      // printed once until something else happens

  // Recording: the start position, the expected length and the music for the recorder.
  void PrepareRecording();
  void SaveShot();
  void SaveSkippedShots(const Demo::FrameInput& in, int before);
  bool ReadDemoOption();
  void ReadOwnOptions();
  void WatchFiles(int64_t readSince);
  void Reload();
  void ReloadFailed(const std::string& why, bool demoReadable = true);
};
