// The demo application: start-up and teardown of its resources, and the drawing of a frame.
//
// Sections: [Sizes] clock helper  [Lifecycle] constructor, StartApp, InitView,
// CloseView, StopApp, destructor  [Frame] DrawFrame and DrawPlannedFrame.
#include "demo/IntroducingMOX.h"

#include <GLES2/gl2.h>
#include <strings.h>  // strcasecmp: option names match in any letter case

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/QORTResourceFile.h"
#include "keel/Logger.h"
#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "program/ProgramInfo.h"
#include "keelscene/SceneConversion.h"
#include "keelscene/SceneFrame.h"
#include "shell/ShellPlatform.h"

namespace {

const char* const kSceneFolder = "skellington/";
const char* const kSceneFile = "skellington.MOX";
const char* const kOverrideFile = "skellington.aug";
const char* const kMusicFile = "soundtrack.mp3";
constexpr uint32_t kMusicRate = 44100;   // output frequency of the music, sample frames per second

Keel::Logger& Log() { return Keel::Logger::Instance(); }

// Milliseconds of the monotonic clock, finer than the shell's tick.
double MonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- [Sizes] ---------------------------------------------------------------------------------

double DemoPositionForMusicTime(int32_t musicTime) {
  // The music time is the position less the lead-in, truncated: half a millisecond past the
  // exact point lands inside the wanted millisecond.
  return double(musicTime) + Demo::kLeadInStart + Demo::kLeadInBeat + 0.5;
}

// --- [Lifecycle] -----------------------------------------------------------------------------

OGLESIntroducingMOX::OGLESIntroducingMOX(bool requestAntialiasing_)
    : framePool(new Keel::MemPool(kDemoFramePoolBytes)), requestAntialiasing(requestAntialiasing_) {}

OGLESIntroducingMOX::~OGLESIntroducingMOX() {
  delete framePool;
  delete world;
}

namespace {

// A music time in milliseconds on the time line, 0 to its end; false (with a warning) for
// anything else.
bool ParseMusicTime(const ShellOption& o, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  const long ms = std::strtol(o.value, &end, 10);
  if (end == o.value || *end != '\0' || errno != 0 || ms < 0 || ms > Demo::kTimelineEnd) {
    Log().Write(Keel::LogWarning, "Ignoring %s=%s: give the time in milliseconds, 0 to %d.",
                o.name, o.value, Demo::kTimelineEnd);
    return false;
  }
  out = int32_t(ms);
  return true;
}

}  // namespace

ShellUsage OGLESIntroducingMOX::Usage() const {
  ShellUsage usage;
  usage.about =
      "Plays the demo: the scene in skellington/ and soundtrack.mp3, found beside the program.\n"
      "Escape quits, F11 saves a screenshot.\n";
  usage.options =
      "  -t=MS                     start the time line at MS milliseconds of music time\n"
      "  -hold=MS                  draw the moment MS again and again, in silence\n"
      "  -shots=1                  save the middle frame of each shot as shotNNNN.bmp\n";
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
    else if (strcasecmp(o.name, "-t") == 0)
      hasStartTime = ParseMusicTime(o, startTime) || hasStartTime;
    else if (strcasecmp(o.name, "-hold") == 0)
      holds = ParseMusicTime(o, holdTime) || holds;
  }
}

bool OGLESIntroducingMOX::StartApp() {
  Demo::FillDemoTracks(tracks);

  SetInt(IntPref::Width, 1024);
  SetInt(IntPref::Height, 768);
  SetBool(BoolPref::Fullscreen, true);
  if (requestAntialiasing) SetInt(IntPref::FsaaMode, 2);

  // The data beside the program, else where it is installed.
  const char* readPath = GetText(TextPref::ReadPath);
  const std::string base = MoxProgram::DataFolder(readPath ? readPath : "", kSceneFolder);
  CQORTResourceFile::SetReadPath((base + kSceneFolder).c_str());

  if (scene.LoadFromFile(kSceneFile, nullptr, 0, nullptr, 0) != 0) {
    SetText(TextPref::ExitMessage, "Could not load the skellington.");
    Log().Write(Keel::LogError, "Couldn't load : %s", kSceneFile);
    return false;
  }
  if (scene.numCameras == 0) {
    SetText(TextPref::ExitMessage, "Could not load the thing.");
    Log().Write(Keel::LogError, "The scene does not contain a camera.");
    return false;
  }
  if (!KeelScene::ReadOverrides(kOverrideFile, KeelScene::SceneMaterialNames(scene), overrides)) {
    Log().Write(Keel::LogError, "Couldn't load '%s'.", kOverrideFile);
    return false;
  }

  // One frame's matrices must fit the pool: a scene that needs more gets a larger one.
  const uint64_t need = KeelScene::FramePoolNeed(scene);
  if (need > framePool->Capacity()) {
    if (need > UINT32_MAX) {
      SetText(TextPref::ExitMessage, "The scene needs too many matrices per frame.");
      Log().Write(Keel::LogError, "The scene needs %llu bytes of matrices per frame.",
                  static_cast<unsigned long long>(need));
      return false;
    }
    delete framePool;
    framePool = new Keel::MemPool(uint32_t(need));
    Log().Write(Keel::LogMessage, "Frame pool of %u bytes for %llu matrices per frame.",
                framePool->Capacity(), static_cast<unsigned long long>(need / KeelScene::kMatrixBytes));
  }

  worldDesc = Keel::WorldDesc();
  worldDesc.ambientColour = scene.ambientColour;
  worldDesc.clearColour = Vec3(0.0f, 0.0f, 0.0f);
  world = new Keel::World(worldDesc);

  // A recording decodes the music but never plays it: the silent device will do.
  if (!Audio::Init(FixedStep() ? 0 : -1, kMusicRate, 0)) {
    SetText(TextPref::ExitMessage, "Could not init BASS.");
    return false;
  }
  const std::string musicPath = base + kMusicFile;
  music = Audio::StreamCreateFile(musicPath.c_str(), 0, 0, 0);
  if (music == 0) {
    SetText(TextPref::ExitMessage, "Could not load track.");
    return false;
  }
  ReadOwnOptions();
  return true;
}

bool OGLESIntroducingMOX::InitView() {
  // A repeated bring-up: the engine objects of the earlier one belong to a context that is
  // gone. A fresh world with the same settings releases them before anything new is made.
  if (world && world->GetRenderer()) {
    delete world;
    world = new Keel::World(worldDesc);
  }
  if (!world || !world->Init()) {
    Log().Write(Keel::LogMessage, "%s\n", "Initializing world.");
    SetText(TextPref::ExitMessage, "Failed initializing world.");
    return false;
  }
  const KeelScene::BuildStep failed =
      KeelScene::BuildEngineObjects(scene, overrides, *world->GetRenderer());
  if (failed != KeelScene::BuildStep::Done) {
    SetText(TextPref::ExitMessage, KeelScene::BuildFailureText(failed));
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
    const double seconds = DemoPositionForMusicTime(startTime) / 1000.0;
    Audio::ChannelSetPosition(music, Audio::ChannelSeconds2Bytes(music, seconds), Audio::kPosByte);
  }
  liveClock.Reset();  // the music starts again: so does the frames' time
  ShowCursor(false);
  return true;
}

void OGLESIntroducingMOX::PrepareRecording() {
  // The recording starts where the time line is asked to start (the music's start, lead-in
  // included, without -t) and lasts to the time line's end.
  recordStartMs = hasStartTime && !holds ? DemoPositionForMusicTime(startTime) : 0.0;
  const double endMs = Demo::kLeadInStart + Demo::kLeadInBeat + double(Demo::kTimelineEnd);
  SetRecordingLength(holds ? Demo::kWallClockLimit / 1000.0 : (endMs - recordStartMs) / 1000.0);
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
  scene.Release();
  return true;
}

// --- [Frame] ---------------------------------------------------------------------------------

bool OGLESIntroducingMOX::DrawFrame() {
  Demo::FrameInput in;
  in.wallTime = GetTime();
  if (holds) {
    // The held moment, with the plane where its slide clock puts it at that time: every frame
    // the same picture.
    in.musicMs = DemoPositionForMusicTime(holdTime);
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
  in.numFrames = scene.numFrames > 0 ? uint32_t(scene.numFrames) : 0;
  in.numCameras = scene.numCameras > 0 ? uint32_t(scene.numCameras) : 0;
  in.width = GetInt(IntPref::Width);
  in.height = GetInt(IntPref::Height);
  const Demo::FramePlan plan = Demo::PlanFrame(in, tracks, timeline);
  switch (plan.kind) {
    case Demo::FrameKind::End:
      return false;
    case Demo::FrameKind::ClearOnly:
      glClear(GL_COLOR_BUFFER_BIT);
      return true;
    case Demo::FrameKind::Draw:
      DrawPlannedFrame(plan);
      if (saveShots && plan.shot > lastSavedShot &&
          uint32_t(plan.shotTime) >= Demo::kShots[plan.shot].duration / 2) {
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

namespace {

// The named-node effects of a frame's plan, applied to each non-skinned mesh node as it is
// queued.
class PlannedEffects : public KeelScene::NodeAdjust {
 public:
  explicit PlannedEffects(const Demo::FramePlan& plan) : m_plan(plan) {}
  bool Adjust(const SceneNode& node, Mat4& w) const override {
    const Demo::NodeEffects e = Demo::EffectsFor(m_plan, node.name);
    if (e.hidden) return false;
    if (e.nod) w = w * Mat4::RotX(e.nodAngle);
    if (e.scale) w = w * Mat4::Scale(e.scaleFactor, e.scaleFactor, e.scaleFactor);
    if (e.spin) w = w * Mat4::RotX(e.spinAngle);
    if (e.slide) w = w * Mat4::Translate(0.0f, 0.0f, e.slideZ);
    return true;
  }

 private:
  const Demo::FramePlan& m_plan;
};

}  // namespace

void OGLESIntroducingMOX::DrawPlannedFrame(const Demo::FramePlan& plan) {
  Keel::Renderer* renderer = world ? world->GetRenderer() : nullptr;
  if (!renderer || plan.camera < 0 || plan.camera >= scene.numCameras) return;
  scene.SetAnimationFrame(plan.animationFrame);

  // Camera and view.
  KeelScene::CameraPose pose;
  KeelScene::SceneCameraPose(scene, plan.camera, pose);
  if (pose.targeted)
    Log().Write(Keel::LogWarning, "%s\n", "Target cameras not supported, re-export as Free Camera.");
  const Mat4 view = Mat4::LookAt(pose.eye, pose.target, pose.up, true);
  Mat4 projection;
  Demo::ShotProjection(pose.fov, pose.nearZ, pose.farZ, plan.aspect, projection.f);

  // Lights follow the animated scene lights; the draw queue holds one batch per mesh node,
  // one per bone batch of a skinned mesh, with the named-node effects of the plan.
  KeelScene::PlaceLights(scene, *renderer);
  const PlannedEffects effects(plan);
  KeelScene::QueueMeshNodes(scene, *renderer, *framePool, &effects);

  world->SetProjection(projection);
  world->SetView(view);
  world->SetEyePosition(pose.eye);
  renderer->Draw();
  framePool->Reset();
}
