// The demo application: start-up and teardown of its resources, live reload, and the drawing
// of a frame.
//
// Sections: [Helpers]  [Lifecycle] constructor, StartApp, InitView, CloseView, StopApp,
// destructor  [Live reload]  [Frame] DrawFrame and DrawPlannedFrame.
#include "demo/IntroducingMOX.h"

#include <GLES2/gl2.h>
#include <strings.h>  // strcasecmp: option names match in any letter case
#include <unistd.h>   // access: is a demo file there

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo/DemoFile.h"
#include "foundation/Files.h"
#include "keel/Logger.h"
#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "keelscene/SceneFrame.h"
#include "program/ProgramInfo.h"
#include "shell/ShellPlatform.h"

// --- [Helpers] -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kMusicRate = 44100;   // output frequency of the music, sample frames per second

Keel::Logger& Log() { return Keel::Logger::Instance(); }

// The scene of a time line as a session loads it: from the scene's folder, with the override
// file the time line names (required unless the demo file named none), and a camera.
bool RequestFor(const Demo::Timeline& t, KeelScene::SceneRequest& out, std::string* why) {
  if (!KeelScene::RequestForPath(t.scenePath, out, why)) return false;
  out.requireCamera = true;
  out.withoutOverrides = t.overridesPath.empty();
  if (!out.withoutOverrides) {
    std::error_code ec;
    out.overridePath = std::filesystem::absolute(t.overridesPath, ec).string();
    if (ec) out.overridePath = t.overridesPath;
  }
  out.overridesRequired = !t.overridesOptional;
  return true;
}

// The scenes as the demo shows them: on black, with the smallest pool the demo starts with.
KeelScene::SessionSettings DemoSettings() {
  KeelScene::SessionSettings s;
  s.clearToSceneColour = false;
  s.clearColour = Vec3(0.0f, 0.0f, 0.0f);
  s.minPoolBytes = kDemoFramePoolBytes;
  return s;
}

// The exit message of a build step that failed.
const char* BuildExitMessage(KeelScene::SceneSession::Step step) {
  using Step = KeelScene::SceneSession::Step;
  switch (step) {
    case Step::World: return "Failed initializing world.";
    case Step::Geometry: return "Failed processing geometry.";
    case Step::Textures: return "Failed loading textures.";
    case Step::Materials: return "Failed processing materials.";
    case Step::Lights: return "Failed processing lights.";
    case Step::Shaders: return "Could not generate shaders.";
    default: return "Could not show the scene.";
  }
}

// A time line bound to the scene a reload brings, before the reload takes it.
class TimelineBinding : public KeelScene::Acceptor {
 public:
  explicit TimelineBinding(Demo::Timeline& timeline) : m_timeline(timeline) {}
  bool Accept(const SceneModel& scene, std::string* why) override {
    return Demo::BindToScene(m_timeline, Demo::FactsOf(scene), why);
  }

 private:
  Demo::Timeline& m_timeline;
};

// Milliseconds of the monotonic clock, finer than the shell's tick.
double MonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double DemoPositionForMusicTime(int32_t musicTime, double leadInMs) {
  // The music time is the position less the lead-in, truncated: half a millisecond past the
  // exact point lands inside the wanted millisecond.
  return double(musicTime) + leadInMs + 0.5;
}

// --- [Lifecycle] -----------------------------------------------------------------------------

OGLESIntroducingMOX::OGLESIntroducingMOX(bool requestAntialiasing_)
    : session(DemoSettings(), disk), requestAntialiasing(requestAntialiasing_) {}

OGLESIntroducingMOX::~OGLESIntroducingMOX() = default;

namespace {

// A music time in milliseconds on the time line, 0 to its end; false (with a warning) for
// anything else.
bool ParseMusicTime(const ShellOption& o, int32_t end, int32_t& out) {
  char* stop = nullptr;
  errno = 0;
  const long ms = std::strtol(o.value, &stop, 10);
  if (stop == o.value || *stop != '\0' || errno != 0 || ms < 0 || ms > end) {
    Log().Write(Keel::LogWarning, "Ignoring %s=%s: give the time in milliseconds, 0 to %d.", o.name, o.value, end);
    return false;
  }
  out = int32_t(ms);
  return true;
}

// "-stats=SECONDS": a line of statistics on standard output every SECONDS.
void StartStats(const ShellOption& o, Demo::RunStats& stats) {
  char* stop = nullptr;
  const double seconds = std::strtod(o.value, &stop);
  if (stop == o.value || *stop != '\0' || !(seconds >= 1 && seconds <= 86400)) {
    Log().Write(Keel::LogWarning, "Ignoring %s=%s: give the period in seconds, 1 to 86400.", o.name, o.value);
    return;
  }
  stats.Start(seconds, stdout);
}

}  // namespace

bool OGLESIntroducingMOX::ReadDemoOption() {
  // From the process's own arguments, whole (a file name may hold spaces), else from the
  // option list, which also holds the options file's.
  for (int i = 0; i < ArgumentCount(); ++i) {
    const char* a = Argument(i);
    if (strncasecmp(a, "-demo", 5) != 0 || (a[5] != '=' && a[5] != '\0')) continue;
    if (a[5] == '\0' || a[6] == '\0') {
      SetText(TextPref::ExitMessage, "-demo: give a demo file, -demo=FILE.");
      return false;
    }
    demoFile = a + 6;  // the last one wins
  }
  if (!demoFile.empty()) return true;
  const ShellOption* options = reinterpret_cast<const ShellOption*>(GetText(TextPref::OptionList));
  const int count = GetInt(IntPref::OptionCount);
  for (int i = 0; options && i < count; ++i) {
    const ShellOption& o = options[i];
    if (!o.name || strcasecmp(o.name, "-demo") != 0) continue;
    if (!o.value || !*o.value) {
      SetText(TextPref::ExitMessage, "-demo: give a demo file, -demo=FILE.");
      return false;
    }
    demoFile = o.value;  // the last one wins
  }
  return true;
}

ShellUsage OGLESIntroducingMOX::Usage() const {
  ShellUsage usage;
  usage.about =
      "Plays a demo: the one built in (the scene in skellington/ and soundtrack.mp3, found beside\n"
      "the program) or a demo file. While it plays, saved changes to the demo file, the scene,\n"
      "its override file or textures show at once. Escape quits, F11 saves a screenshot.\n";
  usage.options =
      "  -demo=FILE                play the demo file FILE (see the README, Make your own demo);\n"
      "                            a name alone is also looked for among the installed demos\n"
      "  -t=MS                     start the time line at MS milliseconds of music time\n"
      "  -hold=MS                  draw the moment MS again and again, in silence (the music\n"
      "                            is not loaded)\n"
      "  -shots=1                  save the middle frame of each shot as shotNNNN.bmp\n"
      "  -repeat=1                 start the demo again at its end, until it is quit\n"
      "  -stats=SECONDS            every SECONDS, a line on standard output: frames, frame time\n"
      "                            (median, 99th percentile), resident memory, GL errors, reloads\n";
  return usage;
}

void OGLESIntroducingMOX::ReadOwnOptions() {
  const ShellOption* options = reinterpret_cast<const ShellOption*>(GetText(TextPref::OptionList));
  const int count = GetInt(IntPref::OptionCount);
  for (int i = 0; options && i < count; ++i) {
    const ShellOption& o = options[i];
    if (!o.name || !o.value) continue;
    if (strcasecmp(o.name, "-shots") == 0)
      saveShots = std::atoi(o.value) != 0;
    else if (strcasecmp(o.name, "-repeat") == 0)
      repeat = std::atoi(o.value) != 0;
    else if (strcasecmp(o.name, "-stats") == 0)
      StartStats(o, stats);
    else if (strcasecmp(o.name, "-t") == 0)
      hasStartTime = ParseMusicTime(o, timeline.end, startTime) || hasStartTime;
    else if (strcasecmp(o.name, "-hold") == 0)
      holds = ParseMusicTime(o, timeline.end, holdTime) || holds;
  }
}

bool OGLESIntroducingMOX::StartApp() {
  const int64_t reading = FileWatch::Now();  // a save from here on is seen
  // The engine's progress (textures, shaders, reloads) only when asked for (-v).
  if (GetBool(BoolPref::Verbose)) Log().SetThreshold(Keel::LogMessage);
  SetInt(IntPref::Width, 1024);
  SetInt(IntPref::Height, 768);
  SetBool(BoolPref::Fullscreen, true);
  if (requestAntialiasing) SetInt(IntPref::FsaaMode, 2);

  // The time line: the demo file's, or the built-in one with its files beside the program.
  if (!ReadDemoOption()) return false;
  std::string why;
  const char* readPath = GetText(TextPref::ReadPath);
  if (!demoFile.empty() && demoFile.find('/') == std::string::npos && access(demoFile.c_str(), F_OK) != 0) {
    // A name alone that the current folder lacks: one of the demos beside the program or
    // installed with it ("-demo=night-ride.toml" from anywhere).
    const std::string shipped = MoxProgram::DataFolder(readPath ? readPath : "", demoFile.c_str()) + demoFile;
    if (access(shipped.c_str(), F_OK) == 0) demoFile = shipped;
  }
  if (demoFile.empty()) {
    // The data beside the program, else where it is installed.
    const std::string base = MoxProgram::DataFolder(readPath ? readPath : "", "skellington/");
    timeline = Demo::BuiltInTimeline();
    for (std::string* path : {&timeline.scenePath, &timeline.overridesPath, &timeline.musicPath}) *path = base + *path;
  } else if (!Demo::ReadDemoFile(demoFile, timeline, &why)) {
    SetText(TextPref::ExitMessage, why.c_str());  // the one line that says what is wrong
    return false;
  }

  KeelScene::SceneRequest request;
  if (!RequestFor(timeline, request, &why) || !session.Load(request, &why)) {
    using Step = KeelScene::SceneSession::Step;
    switch (session.Failure()) {
      case Step::Camera:
        SetText(TextPref::ExitMessage, "Could not load the thing.");
        Log().Write(Keel::LogError, "The scene does not contain a camera.");
        break;
      case Step::Overrides:
        Log().Write(Keel::LogError, "Couldn't load '%s'.", Files::Name(timeline.overridesPath).c_str());
        Log().Write(Keel::LogError, "%s", why.c_str());
        break;
      case Step::Pool:
        SetText(TextPref::ExitMessage, ("The scene '" + timeline.scenePath + "': " + why).c_str());
        break;
      default:
        SetText(TextPref::ExitMessage, demoFile.empty() ? "Could not load the skellington."
                                                        : ("Could not load the scene '" + timeline.scenePath + "'.").c_str());
        Log().Write(Keel::LogError, "Couldn't load : %s", Files::Name(timeline.scenePath).c_str());
        Log().Write(Keel::LogError, "%s: %s", timeline.scenePath.c_str(), why.c_str());
        break;
    }
    return false;
  }
  if (!Demo::BindToScene(timeline, Demo::FactsOf(session.Scene()), &why)) {
    SetText(TextPref::ExitMessage, why.c_str());
    return false;
  }

  ReadOwnOptions();
  // A recording decodes the music but never plays it: the silent device will do.
  if (!Audio::Init(FixedStep() ? 0 : -1, kMusicRate, 0)) {
    SetText(TextPref::ExitMessage, "Could not init BASS.");
    return false;
  }
  // A held moment is drawn in silence: its music is never played, so it is not loaded (a
  // whole track takes a noticeable part of a held run's start, most of all in the browser).
  if (!holds) {
    music = Audio::StreamCreateFile(timeline.musicPath.c_str(), 0, 0, 0);
    if (music == 0) {
      SetText(TextPref::ExitMessage, "Could not load track.");
      return false;
    }
  }
  WatchFiles(reading);
  return true;
}

bool OGLESIntroducingMOX::InitView() {
  // Again after a lost context: the session makes a fresh world, which releases the engine
  // objects of the earlier bring-up before anything new is made.
  std::string why;
  if (!session.Build(&why)) {
    const KeelScene::SceneSession::Step step = session.Failure();
    if (step == KeelScene::SceneSession::Step::World) Log().Write(Keel::LogMessage, "%s\n", "Initializing world.");
    Log().Write(Keel::LogError, "%s", why.c_str());
    SetText(TextPref::ExitMessage, BuildExitMessage(step));
    return false;
  }
  // Holding one moment draws it in silence: the music is not started. A recording hands the
  // music to the recorder instead of playing it.
  if (FixedStep()) {
    PrepareRecording();
  } else if (!holds && !Audio::ChannelPlay(music, true)) {
    SetText(TextPref::ExitMessage, "Could not play music.");
    return false;
  }
  if (hasStartTime && !holds && !FixedStep()) {
    const double seconds = DemoPositionForMusicTime(startTime, timeline.leadIn) / 1000.0;
    Audio::ChannelSetPosition(music, Audio::ChannelSeconds2Bytes(music, seconds), Audio::kPosByte);
  }
  liveClock.Reset();  // the music starts again: so does the frames' time
  ShowCursor(false);
  return true;
}

void OGLESIntroducingMOX::PrepareRecording() {
  // The recording starts where the time line is asked to start (the music's start, lead-in
  // included, without -t) and lasts to the time line's end.
  recordStartMs = hasStartTime && !holds ? DemoPositionForMusicTime(startTime, timeline.leadIn) : 0.0;
  const double endMs = timeline.leadIn + double(timeline.end);
  SetRecordingLength(holds ? timeline.wallClockLimit / 1000.0 : (endMs - recordStartMs) / 1000.0);
  if (holds) return;  // in silence, as when held live
  const int16_t* samples = Audio::StreamSamples(music);
  if (!samples) return;
  const uint64_t frames = Audio::ChannelGetLength(music) / 4;  // 16-bit stereo
  const uint64_t first = std::min<uint64_t>(frames, uint64_t(recordStartMs * kMusicRate / 1000.0));
  SetRecordingSound(ShellSound{samples + first * 2, frames - first, int32_t(kMusicRate), 2});
}

bool OGLESIntroducingMOX::CloseView() {
  ShowCursor(true);
  return true;
}

bool OGLESIntroducingMOX::StopApp() {
  session.Release();
  return true;
}

// --- [Live reload] ---------------------------------------------------------------------------

void OGLESIntroducingMOX::WatchFiles(int64_t readSince) {
  std::vector<std::string> files;
  if (!demoFile.empty()) files.push_back(demoFile);
  files.insert(files.end(), session.Files().begin(), session.Files().end());
  // The same files: the watch goes on, with whatever it has seen since the reading began.
  if (files == watched && watch.Count() > 0) return;
  watched = files;
  watch.Clear();
  std::string why, firstProblem;
  auto add = [&](const std::string& path) {
    const int id = watch.Add(path, &why);
    if (id < 0 && firstProblem.empty()) firstProblem = why;
    return id;
  };
  watchedDemo = demoFile.empty() ? -1 : add(demoFile);
  watchedSceneFirst = watch.Count();
  // The scene, its override file and every texture the engine read, the override file's too.
  for (const std::string& path : session.Files()) add(path);
  if (!firstProblem.empty())
    Log().Write(Keel::LogWarning, "Live reload: %s; changes to it are not seen.", firstProblem.c_str());
  // What was saved while the files were read, before this watch began, is a change still to come.
  watch.CatchUp(readSince);
}

void OGLESIntroducingMOX::ReloadFailed(const std::string& why, bool demoReadable) {
  stats.Reloaded(false);
  if (!demoReadable) demoToReload = false;
  if (why == lastReloadError) return;  // said already
  lastReloadError = why;
  Log().Write(Keel::LogError, "%s (the demo plays on as it was)", why.c_str());
}

void OGLESIntroducingMOX::Reload() {
  const double started = MonotonicMs();
  const int64_t reading = FileWatch::Now();
  // What changed now, and what a failed reload before left to do (a scene that did not load,
  // a demo file that read but did not fit).
  demoToReload = demoToReload || (watchedDemo >= 0 && watch.Changed(watchedDemo));
  for (int id = watchedSceneFirst; id < watch.Count(); ++id) sceneToReload = sceneToReload || watch.Changed(id);

  Demo::Timeline next;
  std::string why;
  if (!demoToReload) {
    next = timeline;
  } else {
    // A demo file that is refused waits for its next save; the rest goes on without it.
    if (!Demo::ReadDemoFile(demoFile, next, &why)) return ReloadFailed(why, false);
    if (next.musicPath != timeline.musicPath)
      return ReloadFailed(demoFile + ": music: the music cannot change while the demo plays; start the demo again to hear '" +
                          next.musicPath + "'", false);
  }
  const bool sceneChanged =
      sceneToReload || next.scenePath != timeline.scenePath || next.overridesPath != timeline.overridesPath;

  if (!sceneChanged) {
    if (!Demo::BindToScene(next, Demo::FactsOf(session.Scene()), &why)) return ReloadFailed(why);
  } else {
    // The scene and its engine objects anew, beside the ones that play until all is ready.
    KeelScene::SceneRequest request;
    TimelineBinding binding(next);
    if (!RequestFor(next, request, &why) || !session.Reload(request, &binding, &why)) {
      WatchFiles(reading);  // the failed version may name files of its own
      const bool own = session.Failure() == KeelScene::SceneSession::Step::Accepted;
      return ReloadFailed(own ? why : "cannot show the scene '" + next.scenePath + "': " + why);
    }
  }
  timeline = std::move(next);
  Demo::RestartShots(state);
  demoToReload = sceneToReload = false;
  lastReloadError.clear();
  stats.Reloaded(true);
  WatchFiles(reading);
  Log().Write(Keel::LogMessage, "Reloaded %s at music time %d ms in %.0f ms.",
              sceneChanged ? "the scene and the time line" : "the time line", plan.musicTime,
              MonotonicMs() - started);
}

// --- [Frame] ---------------------------------------------------------------------------------

bool OGLESIntroducingMOX::DrawFrame() {
  if (stats.On()) {
    // The frame before has ended: its time, and the errors its drawing left.
    uint32_t errors = 0;
    while (glGetError() != GL_NO_ERROR && errors < 64) ++errors;
    stats.Frame(MonotonicMs(), errors, Audio::OutputName());
  }
  // A recording is made from the files as they were at its start (and reads no wall clock).
  if (!FixedStep() && watch.Poll()) Reload();
  Demo::FrameInput in;
  in.wallTime = GetTime();
  if (holds) {
    // The held moment, with the wall clock of effects where it is at that time: every frame
    // the same picture.
    in.musicMs = DemoPositionForMusicTime(holdTime, timeline.leadIn);
    in.slideTime = uint32_t(holdTime);
  } else if (const ShellFixedStep* step = FixedStep()) {
    // Recording: the music is where the frame's exact time puts it; GetTime steps alike.
    in.musicMs = recordStartMs + step->Milliseconds();
    in.slideTime = in.wallTime;
  } else {
    // The heard position in bytes times 1000, as seconds: milliseconds; the frames take the
    // smooth clock's time for it. No position: stay in the lead-in.
    const uint64_t bytes = Audio::ChannelGetPosition(music, Audio::kPosByte);
    const double heardMs = bytes == Audio::kPositionError ? std::nan("")
                                                          : Audio::ChannelBytes2Seconds(music, bytes * 1000);
    in.musicMs = liveClock.Update(MonotonicMs(), heardMs);
    in.slideTime = in.wallTime;
  }
  const SceneModel& scene = session.Scene();
  in.numFrames = scene.numFrames > 0 ? uint32_t(scene.numFrames) : 0;
  in.numCameras = scene.numCameras > 0 ? uint32_t(scene.numCameras) : 0;
  in.width = GetInt(IntPref::Width);
  in.height = GetInt(IntPref::Height);
  Demo::PlanFrame(in, timeline, state, plan);
  switch (plan.kind) {
    case Demo::FrameKind::End:
      if (saveShots && state.over && shotDrawn) SaveSkippedShots(in, int(timeline.shots.size()));
      if (repeat && !FixedStep() && !holds) {
        // From the start again, the music and the wall-clock limit with it.
        state = Demo::TimelineState();
        lastSavedShot = -1;
        shotDrawn = false;
        Audio::ChannelPlay(music, true);
        liveClock.Reset();
        glClear(GL_COLOR_BUFFER_BIT);
        return true;
      }
      if (state.over)
        Log().Write(Keel::LogMessage, "The demo ended with its time line at %d ms.", timeline.end);
      else
        Log().Write(Keel::LogMessage, "The demo ended after its wall-clock limit of %u ms.", timeline.wallClockLimit);
      return false;
    case Demo::FrameKind::ClearOnly:
      glClear(GL_COLOR_BUFFER_BIT);
      return true;
    case Demo::FrameKind::Draw:
      if (saveShots) {
        // The shots before the first one drawn were not played: none of them is saved.
        if (!shotDrawn) lastSavedShot = std::max(lastSavedShot, plan.shot - 1);
        shotDrawn = true;
        SaveSkippedShots(in, plan.shot);
      }
      DrawPlannedFrame(plan);
      if (saveShots && plan.shot > lastSavedShot &&
          uint32_t(plan.shotTime) >= timeline.shots[size_t(plan.shot)].length / 2) {
        lastSavedShot = plan.shot;
        SaveShot();
      }
      return true;
  }
  return true;
}

void OGLESIntroducingMOX::SaveShot() {
  unsigned char* buffer = nullptr;
  const bool grabbed = GrabFrame(GetInt(IntPref::Width), GetInt(IntPref::Height), &buffer);
  if (!grabbed || WriteBitmap("shot", buffer) != 0)
    Log().Write(Keel::LogWarning, "Could not save the middle frame of shot %d.", lastSavedShot);
  std::free(buffer);
}

// The shots after the last one saved and before shot `before` whose second half got no frame
// (a frame that took longer than half a shot, or a recording's step as long): each is drawn at
// its middle and saved now, in order, so that every shot the run played through has its frame.
void OGLESIntroducingMOX::SaveSkippedShots(const Demo::FrameInput& in, int before) {
  while (lastSavedShot + 1 < before && size_t(lastSavedShot + 1) < timeline.shots.size()) {
    const Demo::Shot& shot = timeline.shots[size_t(++lastSavedShot)];
    Demo::FrameInput middle = in;
    middle.musicMs = DemoPositionForMusicTime(shot.start + int32_t(shot.length / 2), timeline.leadIn);
    // Planned from a copy of the state, found from the first shot: the run's own state and
    // plan stay as they are.
    Demo::TimelineState from = state;
    from.over = false;
    Demo::RestartShots(from);
    Demo::FramePlan at;
    Demo::PlanFrame(middle, timeline, from, at);
    if (at.kind != Demo::FrameKind::Draw || at.shot != lastSavedShot) {
      Log().Write(Keel::LogWarning, "Could not save the middle frame of shot %d.", lastSavedShot);
      continue;
    }
    DrawPlannedFrame(at);
    SaveShot();
  }
}

namespace {

// The named-node effects of a frame's plan, applied to each non-skinned mesh node as it is
// queued.
class PlannedEffects : public KeelScene::NodeAdjust {
 public:
  PlannedEffects(const SceneModel& scene, const Demo::Timeline& timeline, const Demo::FramePlan& plan)
      : m_scene(scene), m_timeline(timeline), m_plan(plan) {}
  bool Adjust(const SceneNode& node, Mat4& w) const override {
    return Demo::ApplyNodeEffects(m_timeline, m_plan, int32_t(&node - m_scene.nodes), w);
  }

 private:
  const SceneModel& m_scene;
  const Demo::Timeline& m_timeline;
  const Demo::FramePlan& m_plan;
};

}  // namespace

void OGLESIntroducingMOX::DrawPlannedFrame(const Demo::FramePlan& framePlan) {
  Keel::Renderer* renderer = session.GetRenderer();
  if (!renderer || framePlan.camera < 0 || framePlan.camera >= session.Scene().numCameras) return;
  SceneModel& scene = session.Scene();
  Keel::World& world = *session.GetWorld();
  Keel::MemPool& framePool = *session.Pool();
  scene.SetAnimationFrame(framePlan.animationFrame);

  // Camera and view.
  KeelScene::CameraPose pose;
  KeelScene::SceneCameraPose(scene, framePlan.camera, pose);
  if (pose.targeted)
    Log().Write(Keel::LogWarning, "%s\n", "Target cameras not supported, re-export as Free Camera.");
  const Mat4 view = Mat4::LookAt(pose.eye, pose.target, pose.up, true);
  Mat4 projection;
  Demo::ShotProjection(pose.fov, pose.nearZ, pose.farZ, framePlan.aspect, projection.f);

  // Lights follow the animated scene lights; the draw queue holds one batch per mesh node,
  // one per bone batch of a skinned mesh, with the named-node effects of the plan.
  KeelScene::PlaceLights(scene, *renderer);
  const PlannedEffects effects(scene, timeline, framePlan);
  KeelScene::QueueMeshNodes(scene, *renderer, framePool, &effects);

  world.SetProjection(projection);
  world.SetView(view);
  world.SetEyePosition(pose.eye);
  renderer->Draw();
  framePool.Reset();
}
