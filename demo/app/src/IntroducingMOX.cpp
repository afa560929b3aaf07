// The demo application: start-up and teardown of its resources, and the drawing of a frame.
//
// Sections: [Sizes] pool need and clock helpers  [Lifecycle] constructor, StartApp, InitView,
// CloseView, StopApp, destructor  [Frame] DrawFrame and DrawPlannedFrame.
#include "demo/IntroducingMOX.h"

#include <GLES2/gl2.h>
#include <strings.h>  // strcasecmp: option names match in any letter case

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "demo/SceneConversion.h"
#include "foundation/QORTResourceFile.h"
#include "keel/Logger.h"
#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "shell/ShellPlatform.h"

namespace {

constexpr uint32_t kMatrixBytes = 64;
const char* const kSceneFolder = "skellington/";
const char* const kSceneFile = "skellington.MOX";
const char* const kOverrideFile = "skellington.aug";
const char* const kMusicFile = "soundtrack.mp3";

Keel::Logger& Log() { return Keel::Logger::Instance(); }

bool IsSkinned(const SceneMesh& mesh) { return mesh.boneWeights.data != nullptr; }

// Milliseconds of the monotonic clock, finer than the shell's tick.
double MonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- [Sizes] ---------------------------------------------------------------------------------

uint64_t DemoFramePoolNeed(const SceneModel& scene) {
  uint64_t matrices = 0;
  for (int32_t j = 0; j < scene.numMeshNodes && scene.nodes; ++j) {
    const int32_t m = scene.nodes[j].objectIndex;
    if (m < 0 || m >= scene.numMeshes) continue;
    const SceneMesh& mesh = scene.meshes[m];
    if (!IsSkinned(mesh)) {
      ++matrices;
      continue;
    }
    const SceneBoneBatches& bb = mesh.boneBatches;
    for (int32_t b = 0; b < bb.numBatches && bb.boneCounts; ++b)
      if (bb.boneCounts[b] > 0) matrices += uint64_t(bb.boneCounts[b]);
  }
  return matrices * kMatrixBytes;
}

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

  const char* readPath = GetText(TextPref::ReadPath);
  const std::string base = readPath ? readPath : "";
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
  if (!Demo::ReadOverrides(kOverrideFile, Demo::SceneMaterialNames(scene), overrides)) {
    Log().Write(Keel::LogError, "Couldn't load '%s'.", kOverrideFile);
    return false;
  }

  // One frame's matrices must fit the pool: a scene that needs more gets a larger one.
  const uint64_t need = DemoFramePoolNeed(scene);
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
                framePool->Capacity(), static_cast<unsigned long long>(need / kMatrixBytes));
  }

  worldDesc = Keel::WorldDesc();
  worldDesc.ambientColour = scene.ambientColour;
  worldDesc.clearColour = Vec3(0.0f, 0.0f, 0.0f);
  world = new Keel::World(worldDesc);

  if (!Audio::Init(-1, 44100, 0)) {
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
  Keel::Renderer& renderer = *world->GetRenderer();
  if (!Demo::ProcessGeometry(scene, renderer)) {
    SetText(TextPref::ExitMessage, "Failed processing geometry.");
    return false;
  }
  if (!Demo::LoadTextures(scene, overrides, renderer)) {
    SetText(TextPref::ExitMessage, "Failed loading textures.");
    return false;
  }
  if (!Demo::ProcessMaterials(scene, overrides, renderer)) {
    SetText(TextPref::ExitMessage, "Failed processing materials.");
    return false;
  }
  if (!Demo::ProcessLights(scene, renderer)) {
    SetText(TextPref::ExitMessage, "Failed processing lights.");
    return false;
  }
  if (!renderer.GenerateShaders()) {
    SetText(TextPref::ExitMessage, "Could not generate shaders.");
    return false;
  }
  // Holding one moment draws it in silence: the music is not started.
  if (!holds && !Audio::ChannelPlay(music, true)) {
    SetText(TextPref::ExitMessage, "Could not play music.");
    return false;
  }
  if (hasStartTime && !holds) {
    const double seconds = DemoPositionForMusicTime(startTime) / 1000.0;
    Audio::ChannelSetPosition(music, Audio::ChannelSeconds2Bytes(music, seconds), Audio::kPosByte);
  }
  liveClock.Reset();  // the music starts again: so does the frames' time
  ShowCursor(false);
  return true;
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

void OGLESIntroducingMOX::DrawPlannedFrame(const Demo::FramePlan& plan) {
  Keel::Renderer* renderer = world ? world->GetRenderer() : nullptr;
  if (!renderer || plan.camera < 0 || plan.camera >= scene.numCameras) return;
  scene.SetAnimationFrame(plan.animationFrame);

  // Camera and view.
  const int32_t c = plan.camera;
  const SceneNode& cameraNode = scene.nodes[scene.numMeshNodes + scene.numLights + c];
  const SceneCamera& camera = scene.cameras[cameraNode.objectIndex];
  Vec3 eye(0.0f, 0.0f, 0.0f), target(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  float fov;
  if (camera.targetIndex == -1) {
    fov = scene.CameraView(c, eye, target, up);
  } else {
    fov = scene.CameraViewToTarget(c, eye, target);
    Log().Write(Keel::LogWarning, "%s\n", "Target cameras not supported, re-export as Free Camera.");
  }
  const Mat4 view = Mat4::LookAt(eye, target, up, true);
  Mat4 projection;
  Demo::ShotProjection(fov, camera.near, camera.far, plan.aspect, projection.f);

  // Lights follow the animated scene lights.
  const int32_t lights = int32_t(renderer->LightCount()) < scene.numLights
                             ? int32_t(renderer->LightCount())
                             : scene.numLights;
  for (int32_t i = 0; i < lights; ++i) {
    Vec3 position, direction;
    scene.LightPose(i, position, direction);
    if (scene.lights[i].type == int32_t(SceneLightType::Directional))
      direction = Vec3(-direction.x, -direction.y, -direction.z);
    Keel::Light* light = renderer->GetLight(i);
    light->SetPosition(position);
    light->SetDirection(direction);
  }
  Keel::Light* light0 = renderer->LightCount() > 0 ? renderer->GetLight(0) : nullptr;

  // The draw queue: one batch per mesh node, one per bone batch of a skinned mesh.
  for (int32_t j = 0; j < scene.numMeshNodes; ++j) {
    const SceneNode& node = scene.nodes[j];
    if (node.materialIndex < 0 || size_t(node.materialIndex) >= renderer->MaterialCount() ||
        size_t(node.objectIndex) >= renderer->GeometryCount())
      continue;  // nothing to draw it with
    const SceneMesh& mesh = scene.meshes[node.objectIndex];
    Keel::Material* material = renderer->GetMaterial(node.materialIndex);
    Keel::Geometry* geometry = renderer->GetGeometry(node.objectIndex);
    if (IsSkinned(mesh)) {
      const SceneBoneBatches& bb = mesh.boneBatches;
      int32_t prev = mesh.numFaces;
      // From the last batch down: each batch draws the faces up to the next one's start.
      for (int32_t b = bb.numBatches - 1; b >= 0; --b) {
        const int32_t k = bb.boneCounts[b];
        Mat4* matrices = static_cast<Mat4*>(framePool->Alloc(uint32_t(k) * kMatrixBytes));
        if (matrices) {
          for (int32_t m = 0; m < k; ++m)
            scene.BoneMatrix(node, scene.nodes[bb.bones[b * bb.maxBonesPerBatch + m]], matrices[m]);
          renderer->AddBatch(material, geometry, 0.0f, matrices, light0, nullptr, nullptr,
                             bb.faceOffsets[b] * 3, (prev - bb.faceOffsets[b]) * 3, k);
        }
        prev = bb.faceOffsets[b];
      }
      continue;
    }
    Mat4 w;
    scene.WorldMatrix(node, w);
    const Demo::NodeEffects e = Demo::EffectsFor(plan, node.name);
    if (e.hidden) continue;
    if (e.nod) w = w * Mat4::RotX(e.nodAngle);
    if (e.scale) w = w * Mat4::Scale(e.scaleFactor, e.scaleFactor, e.scaleFactor);
    if (e.spin) w = w * Mat4::RotX(e.spinAngle);
    if (e.slide) w = w * Mat4::Translate(0.0f, 0.0f, e.slideZ);
    Mat4* matrix = static_cast<Mat4*>(framePool->Alloc(kMatrixBytes));
    if (!matrix) continue;
    *matrix = w;
    renderer->AddBatch(material, geometry, 0.0f, matrix, light0, nullptr, nullptr, 0, 0, 0);
  }

  world->SetProjection(projection);
  world->SetView(view);
  world->SetEyePosition(eye);
  renderer->Draw();
  framePool->Reset();
}
