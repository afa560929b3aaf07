// mox-view's application: start-up, the engine objects of a scene, reloading, input, drawing.
//
// Sections: [Lifecycle] StartApp, InitView, CloseView, StopApp  [Scene] loading, building,
// watching, reloading  [Input] keys and pointer  [Frame] DrawFrame.
#include "viewer/MoxView.h"

#include <GLES2/gl2.h>  // glFinish
#include <fcntl.h>       // O_CLOEXEC, O_NONBLOCK for the import thread's wake-up pipe
#include <poll.h>        // the import thread's wait for a save
#include <unistd.h>      // pipe2, read, write, close

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/FileWatch.h"
#include "foundation/Files.h"
#include "keel/Logger.h"
#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "keelscene/SceneConversion.h"
#include "viewer/SceneBounds.h"

namespace Viewer {

namespace {

const char kProgram[] = "mox-view";
constexpr int kDefaultWidth = 1024;
constexpr int kDefaultHeight = 768;
constexpr float kMaxFov = 3.1f;  // radians; a scene camera's wider or broken angle is replaced
constexpr float kRadiansPerDegree = 0.017453292519943f;
// How long a frame waits for a source's import under way before it draws the scene shown:
// longer than the import of a geometry change, short enough that a long import (new pictures
// to encode) leaves the window answering its input a few times a second.
constexpr std::chrono::milliseconds kImportWait{250};

int32_t Triangles(const SceneModel& scene) {
  int64_t n = 0;
  for (int32_t i = 0; i < scene.numMeshes; ++i) n += scene.meshes[i].numFaces;
  return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

Keel::LightDesc HeadLightDesc() {
  Keel::LightDesc d = KeelScene::ConversionLightDefaults();
  d.type = Keel::LightDirectional;
  d.colour = Vec3(1.0f, 1.0f, 1.0f);
  return d;
}

// The scenes as the viewer shows them: on their own background colour, a head light for a
// scene without lights.
KeelScene::SessionSettings ViewerSettings() {
  KeelScene::SessionSettings s;
  s.clearToSceneColour = true;
  s.lightUnlitScenes = true;
  s.unlitSceneLight = HeadLightDesc();
  return s;
}

// The process's arguments as it got them, each whole.
std::vector<std::string> ArgumentsOf(const QORShell& shell) {
  std::vector<std::string> out;
  for (int i = 0; i < shell.ArgumentCount(); ++i) out.emplace_back(shell.Argument(i));
  return out;
}

float Aspect(int width, int height) { return height > 0 ? float(double(width) / double(height)) : 1.0f; }

}  // namespace

// An import of the source again, as the viewer takes it: shown, reported as failed, or dropped
// unseen (a save still going on overtook it).
struct MoxView::Imported {
  bool ok = false;
  bool dropped = false;
  SourceImporter::Result result;
  std::string why;
};

// The import thread's state. The thread waits for a save of the source's files and imports it
// at once, even while the main thread is drawing a frame; the main thread shows the result at
// its next frame (waiting for an import under way, up to kImportWait, rather than drawing the
// old scene again, which would only take processor time from the import). The mutex guards the
// state and m_watch, m_watched, m_importer; one import at a time, the next only after the last
// was taken (its files in the cache may be replaced by the next).
struct MoxView::Imports {
  enum class State { Waiting, Importing, Done };
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  int wake[2] = {-1, -1};  // a byte written to wake[1] ends the thread's wait for a save
  bool stop = false;
  State state = State::Waiting;
  Imported done;
};

MoxView::MoxView(std::unique_ptr<SourceImporter> importer)
    : m_importer(std::move(importer)), m_session(ViewerSettings(), m_disk) {}
MoxView::~MoxView() { StopImports(); }

void MoxView::Fail(const std::string& why) const {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  std::fflush(stderr);
}

// --- [Lifecycle] -----------------------------------------------------------------------------

ShellUsage MoxView::Usage() const {
  ShellUsage usage;
  usage.about =
      "       mox-view FILE.MOX [OPTION]...\n"
      "       mox-view SOURCE.gltf|.glb|.fbx|.dae|.obj|... [OPTION]...\n"
      "Shows a MOX scene: its animation looping at the scene's frame rate, through the scene's\n"
      "own cameras or a free orbit camera; a scene without lights gets a head light. The scene's\n"
      "textures are its names' .qor files beside it; FILE.aug beside it is read when present.\n"
      "When the scene, its .aug or its textures change on disk, it is reloaded at once, keeping\n"
      "the view (a save that cannot be shown leaves the last good one on screen).\n"
      "\n"
      "A source file of another tool (glTF, GLB, FBX, Collada, OBJ, 3DS, ... as mox-import takes\n"
      "it) is imported first, with mox-import's defaults, into the cache folder\n"
      "($XDG_CACHE_HOME/moxplayer, else ~/.cache/moxplayer; at most 1 GiB, the entries used\n"
      "longest ago going first, and it may be removed at any time). A file shown before, its\n"
      "buffers and pictures unchanged, comes from the cache; textures whose pictures did not\n"
      "change are not encoded again. A save of the source or of a file it uses imports it again\n"
      "and reloads, keeping the view; a save that cannot be imported is reported and the last\n"
      "good one stays. FILE.aug beside the source is the override file, and the textures it\n"
      "names are looked for beside it first.\n"
      "\n"
      "Keys and mouse:\n"
      "  Right, Left               next, previous view: the scene's cameras in turn, then the orbit\n"
      "  1                         the orbit camera, framing the whole scene\n"
      "  left drag                 turn the orbit camera (from a scene camera: take over its view)\n"
      "  right or middle drag      move the orbit camera across the picture\n"
      "  wheel, Up, Down           orbit closer, farther\n"
      "  Space                     pause, play\n"
      "  F11                       save a screenshot as QORShellNNNN.bmp (beside the program;\n"
      "                            installed: in the current folder)\n"
      "  Escape                    quit\n"
      "Each view is printed; an orbit view as the -orbit option that shows it again.\n"
      "\n"
      "Recording: with -record=OUT.mp4 (and the other recording options below) the view chosen\n"
      "by the options is drawn offscreen, frame n at exactly n / fps seconds of the animation,\n"
      "for -seconds, else -loops loops of the animation, else 5 seconds for a still scene; files\n"
      "are not watched meanwhile.\n";
  usage.options =
      "  -camera=N|orbit           start with the scene's camera N (from 0) or the orbit camera\n"
      "  -orbit=YAW,PITCH,DIST[,X,Y,Z]  start with the orbit camera DIST away from X,Y,Z (the\n"
      "                            scene's centre), YAW degrees about the up axis, PITCH above\n"
      "  -hold=FRAME               show this animation frame only, the same picture every frame\n"
      "  -rate=FPS                 play the animation at FPS frames per second\n"
      "  -loops=N                  record N loops of the animation (default 1)\n"
      "  -seconds=S                record S seconds\n";
  return usage;
}

bool MoxView::StartApp() {
  // The engine's progress (textures, shaders) only when asked for (-v).
  if (GetBool(BoolPref::Verbose)) Keel::Logger::Instance().SetThreshold(Keel::LogMessage);
  SetInt(IntPref::Width, kDefaultWidth);
  SetInt(IntPref::Height, kDefaultHeight);
  SetBool(BoolPref::Fullscreen, false);

  std::string why;
  const ShellOption* list = reinterpret_cast<const ShellOption*>(GetText(TextPref::OptionList));
  if (!ReadViewerOptions(list, GetInt(IntPref::OptionCount), ArgumentsOf(*this), m_options, &why)) {
    Fail(why + " (see mox-view --help)");
    return false;
  }
  m_fromSource = m_importer && m_importer->Takes(m_options.file);
  if (m_fromSource && !ImportSource(&why)) {
    Fail(why);
    return false;
  }
  KeelScene::SceneRequest request;
  if (!RequestFor(&request, &why) || !m_session.Load(request, &why)) {
    Fail(m_options.file + ": " + why);
    return false;
  }
  TakeScene();
  const SceneModel& scene = m_session.Scene();
  if (m_options.camera >= 0 && m_options.camera >= scene.numCameras) {
    Fail(m_options.file + ": -camera=" + std::to_string(m_options.camera) + ": the scene has " +
         std::to_string(scene.numCameras) + " camera" + (scene.numCameras == 1 ? "" : "s"));
    return false;
  }
  m_view = m_options.orbitFirst ? kOrbitView
           : m_options.camera >= 0 ? m_options.camera
           : scene.numCameras > 0 ? 0
                                  : kOrbitView;
  if (m_options.orbitGiven && m_options.camera < 0) m_view = kOrbitView;
  // The orbit camera frames the scene at the first frame, when the window's shape is known.

  const std::string& overrides = m_session.File().overrideFile;
  std::printf("%s: %s: %d nodes, %d meshes, %d triangles, %d cameras, %d lights%s, %d frames at %g fps%s\n",
              kProgram, m_options.file.c_str(), scene.numNodes, scene.numMeshes, Triangles(scene),
              scene.numCameras, scene.numLights, m_session.AddedLight() ? " (a head light added)" : "",
              scene.numFrames, double(m_framesPerSecond),
              overrides.empty() ? "" : (", overrides from " + overrides).c_str());
  std::fflush(stdout);
  if (const ShellFixedStep* step = FixedStep()) {
    const double seconds = RecordingSeconds();
    m_recordFrames = std::max<int64_t>(1, int64_t(std::ceil(seconds * step->fps - 1e-6)));
    SetRecordingLength(seconds);
  } else {
    WatchFiles();
    if (m_fromSource && m_watch) StartImports();
  }
  return true;
}

void MoxView::TakeScene() {
  SceneModel& scene = m_session.Scene();
  const float stated = m_session.FramesPerSecond();
  m_framesPerSecond = m_options.fps > 0.0f ? m_options.fps : stated > 0.0f ? stated : kDefaultFramesPerSecond;
  m_bounds = AnimatedSceneBounds(scene);
}

void MoxView::FrameOrbit(float aspect) {
  m_orbit.Frame(m_bounds, kOrbitFov, aspect);
  if (m_options.orbitGiven) {
    const float* o = m_options.orbit;
    m_orbit.Set(o[0] * kRadiansPerDegree, o[1] * kRadiansPerDegree, o[2],
                m_options.orbitTarget ? Vec3(o[3], o[4], o[5]) : m_orbit.Target());
  }
  m_framed = true;
}

double MoxView::RecordingSeconds() const {
  if (m_options.seconds > 0.0) return m_options.seconds;
  const double loop = LoopSeconds(m_session.Scene().numFrames, m_framesPerSecond);
  return m_options.hold || loop <= 0.0 ? kStillSeconds : loop * m_options.loops;
}

bool MoxView::InitView() {
  // Again after a lost context: the session makes every engine object anew.
  std::string why;
  if (!m_session.Build(&why)) {
    Fail(m_options.file + ": " + why);
    return false;
  }
  return true;
}

bool MoxView::CloseView() { return true; }

bool MoxView::StopApp() {
  StopImports();
  m_watch.reset();
  m_session.Release();
  return true;
}

// --- [Scene] ---------------------------------------------------------------------------------

bool MoxView::ImportSource(std::string* why) {
  SourceImporter::Result result;
  if (!m_importer->Import(m_options.file, &result, why)) return false;
  m_imported = std::move(result);
  std::printf("%s: %s\n", kProgram, m_imported.report.c_str());
  std::fflush(stdout);
  return true;
}

bool MoxView::RequestFor(KeelScene::SceneRequest* request, std::string* why) const {
  if (!m_fromSource) return KeelScene::RequestForPath(m_options.file, *request, why);
  // The imported scene, with the override file beside the source, where its user keeps it.
  KeelScene::SceneRequest source;
  if (!KeelScene::RequestForPath(m_imported.scenePath, *request, why) ||
      !KeelScene::RequestForPath(m_options.file, source, why))
    return false;
  request->overridePath = source.OverridePath();
  return true;
}

std::vector<std::string> MoxView::FilesToWatch() const {
  std::vector<std::string> files = m_session.Files();
  if (!m_fromSource) return files;
  // The source first; the imported scene's own files change only through an import.
  std::vector<std::string> out = m_imported.files;
  for (const std::string& f : files)
    if (f.rfind(Files::Folder(m_imported.scenePath), 0) != 0 && std::find(out.begin(), out.end(), f) == out.end())
      out.push_back(f);
  return out;
}

void MoxView::WatchFiles() {
  const std::vector<std::string> files = FilesToWatch();
  if (m_watch && files == m_watched) return;
  if (m_watch && m_fromSource) {
    // Added to the watch that runs, not a new one: a save during the import that led here is
    // queued in it and brings the next import. Files no longer read stay watched (a save of
    // one imports again, to the same result).
    for (const std::string& f : files)
      if (std::find(m_watched.begin(), m_watched.end(), f) == m_watched.end()) {
        m_watch->Add(f);
        m_watched.push_back(f);
      }
    return;
  }
  m_watch.reset(new FileWatch);
  // A source is imported again as soon as a save of it is whole (ShowImport drops an import
  // that the rest of a save of several files overtook); a MOX scene waits for its files to
  // settle.
  m_watch->SetPrompt(m_fromSource);
  m_watched = files;
  std::string why;
  // The scene file first: without it nothing can be watched.
  if (files.empty() || m_watch->Add(files[0], &why) < 0) {
    std::fprintf(stderr, "%s: %s; the scene will not be reloaded when it changes\n", kProgram, why.c_str());
    m_watch.reset();
    return;
  }
  for (size_t i = 1; i < files.size(); ++i) m_watch->Add(files[i]);
}

void MoxView::Reload() {
  if (m_fromSource) {
    Imported imported;
    imported.ok = m_importer->Import(m_options.file, &imported.result, &imported.why);
    imported.dropped = m_watch && m_watch->ChangedAgain();
    ShowImport(imported);
    return;
  }
  std::string why;
  const bool reloaded = m_session.Reload(&why);
  AfterReload(reloaded, why);
}

void MoxView::ShowImport(Imported& imported) {
  // A save reported as soon as its first file was whole may have gone on with another file (a
  // scene, then its buffer) while the import read them: what it read may be half of that save,
  // so it is neither shown nor reported; the rest of the save brings the next import.
  if (imported.dropped) return;
  if (!imported.ok) {
    // The last good scene stays, and so does the watch: the next save of any file tries again.
    std::fprintf(stderr, "%s: %s; still showing the last version that loaded\n", kProgram, imported.why.c_str());
    std::fflush(stderr);
    return;
  }
  m_imported = std::move(imported.result);
  std::printf("%s: %s\n", kProgram, m_imported.report.c_str());
  std::fflush(stdout);
  std::string why;
  KeelScene::SceneRequest request;
  const bool reloaded = RequestFor(&request, &why) && m_session.Reload(request, nullptr, &why);
  AfterReload(reloaded, why);
}

void MoxView::AfterReload(bool reloaded, const std::string& why) {
  if (!reloaded) {
    std::fprintf(stderr, "%s: %s: %s; still showing the last version that loaded\n", kProgram,
                 m_options.file.c_str(), why.c_str());
    std::fflush(stderr);
    WatchFiles();  // the failed version may name files of its own
    return;
  }
  TakeScene();
  if (m_view >= m_session.Scene().numCameras) m_view = kOrbitView;
  std::printf("%s: reloaded %s\n", kProgram, m_options.file.c_str());
  std::fflush(stdout);
  m_reportDrawn = GetBool(BoolPref::Verbose);
  WatchFiles();  // the textures may be others now
}

void MoxView::StartImports() {
  auto imports = std::make_unique<Imports>();
  if (pipe2(imports->wake, O_CLOEXEC | O_NONBLOCK) != 0) return;  // saves are then taken at each frame
  m_imports = std::move(imports);
  try {
    m_imports->thread = std::thread(&MoxView::ImportLoop, this);
  } catch (const std::system_error&) {
    close(m_imports->wake[0]);
    close(m_imports->wake[1]);
    m_imports.reset();
  }
}

void MoxView::StopImports() {
  if (!m_imports) return;
  {
    std::lock_guard<std::mutex> lock(m_imports->mutex);
    m_imports->stop = true;
  }
  m_imports->changed.notify_all();
  const char byte = 0;
  if (write(m_imports->wake[1], &byte, 1) < 0) {
    // The pipe is full of wake-ups already.
  }
  m_importer->Stop();  // an import under way ends at once: quitting does not wait for it
  m_imports->thread.join();
  close(m_imports->wake[0]);
  close(m_imports->wake[1]);
  m_imports.reset();
}

void MoxView::ImportLoop() {
  Imports& im = *m_imports;
  const int events = m_watch->Descriptor();
  std::unique_lock<std::mutex> lock(im.mutex);
  while (!im.stop) {
    if (im.state != Imports::State::Waiting) {
      im.changed.wait(lock);  // for the main thread to take the last import
      continue;
    }
    if (m_watch->Poll()) {
      im.state = Imports::State::Importing;
      lock.unlock();
      Imported made;
      made.ok = m_importer->Import(m_options.file, &made.result, &made.why);
      lock.lock();
      made.dropped = m_watch->ChangedAgain();
      im.done = std::move(made);
      im.state = Imports::State::Done;
      im.changed.notify_all();
      continue;
    }
    // Until the next event, or until the changes noted are due, or until woken to stop.
    const int64_t due = m_watch->DueInMs();
    lock.unlock();
    pollfd p[2] = {{events, POLLIN, 0}, {im.wake[0], POLLIN, 0}};
    poll(p, 2, due < 0 ? -1 : int(std::min<int64_t>(due + 1, INT_MAX)));
    char bytes[16];
    while (read(im.wake[0], bytes, sizeof bytes) > 0) {
    }
    lock.lock();
  }
}

// --- [Input] ---------------------------------------------------------------------------------

void MoxView::ReportView() const {
  const SceneModel& scene = m_session.Scene();
  if (m_view != kOrbitView) {
    const SceneNode& node = scene.nodes[scene.numMeshNodes + scene.numLights + m_view];
    std::printf("%s: view: camera %d of %d (%s)\n", kProgram, m_view, scene.numCameras,
                node.name ? node.name : "");
  } else {
    // As an option that starts the viewer with this view again.
    const Vec3& t = m_orbit.Target();
    std::printf("%s: view: orbit -orbit=%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", kProgram,
                double(m_orbit.Yaw() / kRadiansPerDegree), double(m_orbit.Pitch() / kRadiansPerDegree),
                double(m_orbit.Distance()), double(t.x), double(t.y), double(t.z));
  }
  std::fflush(stdout);
}

void MoxView::TakeOverView() {
  if (m_view == kOrbitView) return;
  float fov;
  DepthRange range;
  const ViewPose pose = CurrentPose(fov, range);
  m_orbit.TakeOver(pose, m_bounds.Centre(), m_bounds.Radius());
  m_view = kOrbitView;
}

void MoxView::StepView(int direction) {
  // The cycle: camera 0, 1, ..., n - 1, orbit, camera 0 ...
  const int n = m_session.Scene().numCameras;
  const int position = m_view == kOrbitView ? n : m_view;
  const int next = ((position + direction) % (n + 1) + (n + 1)) % (n + 1);
  m_view = next == n ? kOrbitView : next;
}

void MoxView::HandleInput(float aspect) {
  const int before = m_view;
  if (ConsumeKey(ShellKey::Extra1)) {
    m_clock.SetPaused(!m_clock.Paused());
    std::printf("%s: %s\n", kProgram, m_clock.Paused() ? "paused" : "playing");
    std::fflush(stdout);
  }
  if (ConsumeKey(ShellKey::Right)) StepView(1);
  if (ConsumeKey(ShellKey::Left)) StepView(-1);
  if (ConsumeKey(ShellKey::Extra2)) {
    m_view = kOrbitView;
    m_orbit.Frame(m_bounds, kOrbitFov, aspect);
    m_orbitMoved = true;
  }
  int zoom = ConsumeWheel();
  if (ConsumeKey(ShellKey::Up)) ++zoom;
  if (ConsumeKey(ShellKey::Down)) --zoom;
  if (zoom != 0) {
    TakeOverView();
    m_orbit.Zoom(zoom);
    m_orbitMoved = true;
  }

  // Drags: the pointer's move since the last frame, while a button is held over the window.
  const int buttons = GetInt(IntPref::PointerButtons);
  const float* pointer = static_cast<const float*>(GetHandle(HandlePref::PointerPosition));
  if (buttons && pointer) {
    if (m_dragging && (pointer[0] != m_lastPointer[0] || pointer[1] != m_lastPointer[1])) {
      TakeOverView();
      const float dx = pointer[0] - m_lastPointer[0];
      const float dy = pointer[1] - m_lastPointer[1];
      if (buttons & kPointerLeft)
        m_orbit.Turn(dx, dy);
      else
        m_orbit.Pan(dx, dy, kOrbitFov, aspect);
      m_orbitMoved = true;
    }
    m_dragging = true;
    m_lastPointer[0] = pointer[0];
    m_lastPointer[1] = pointer[1];
  } else {
    m_dragging = false;
  }

  // Say where the view went: at once for a change of camera, at the end of a drag for a move.
  if (m_view != before && (m_view != kOrbitView || !buttons)) {
    ReportView();
    m_orbitMoved = false;
  } else if (m_orbitMoved && !buttons) {
    ReportView();
    m_orbitMoved = false;
  }
}

// --- [Frame] ---------------------------------------------------------------------------------

ViewPose MoxView::CurrentPose(float& fov, DepthRange& range) {
  SceneModel& scene = m_session.Scene();
  KeelScene::CameraPose camera;
  if (m_view != kOrbitView && KeelScene::SceneCameraPose(scene, m_view, camera)) {
    ViewPose pose;
    pose.eye = camera.eye;
    pose.target = camera.target;
    pose.up = camera.up;
    fov = camera.fov > 0.0f && camera.fov < kMaxFov ? camera.fov : kOrbitFov;
    const bool ownRange = camera.nearZ > 0.0f && camera.farZ > camera.nearZ && std::isfinite(camera.farZ);
    range = ownRange ? DepthRange{camera.nearZ, camera.farZ} : DepthRangeFor(m_bounds, pose.eye);
    return pose;
  }
  const ViewPose pose = m_orbit.Pose();
  fov = kOrbitFov;
  range = DepthRangeFor(m_bounds, pose.eye);
  return pose;
}

bool MoxView::DrawFrame() {
  Keel::Renderer* renderer = m_session.GetRenderer();
  if (!renderer) return false;
  const ShellFixedStep* step = FixedStep();
  if (step && step->frame >= m_recordFrames) return false;  // the recording is complete
  // A report always names a changed file, and the files saved together come in one: one reload.
  // A save still settling is waited out here rather than reloaded a whole frame later; a
  // source's import, started by the import thread, is waited for (kImportWait at most) and shown.
  if (m_imports) {
    std::unique_lock<std::mutex> lock(m_imports->mutex);
    m_imports->changed.wait_for(lock, kImportWait, [this] { return m_imports->state != Imports::State::Importing; });
    if (m_imports->state == Imports::State::Done) {
      ShowImport(m_imports->done);
      m_imports->done = Imported();
      m_imports->state = Imports::State::Waiting;
      m_imports->changed.notify_all();
      renderer = m_session.GetRenderer();
    }
  } else if (m_watch && m_watch->PollSettled(FileWatch::kDefaultSettleMs)) {
    Reload();
    renderer = m_session.GetRenderer();
  }
  const float aspect = Aspect(GetInt(IntPref::Width), GetInt(IntPref::Height));
  if (!m_framed) FrameOrbit(aspect);
  HandleInput(aspect);

  SceneModel& scene = m_session.Scene();
  const float frame = step ? AnimationClock::FrameAt(step->Milliseconds(), scene.numFrames, m_framesPerSecond)
                           : m_clock.Advance(Now(), scene.numFrames, m_framesPerSecond);
  scene.SetAnimationFrame(m_options.hold ? m_options.holdFrame : frame);

  float fov;
  DepthRange range;
  const ViewPose pose = CurrentPose(fov, range);
  KeelScene::PlaceLights(scene, *renderer);
  if (m_session.AddedLight() && renderer->LightCount() > 0) {
    Keel::Light* head = renderer->GetLight(int32_t(renderer->LightCount()) - 1);
    head->SetPosition(pose.eye);
    const Vec3 back = pose.eye - pose.target;
    if (back.Length() > 0.0f) head->SetDirection(back.Normalised());
  }
  Keel::MemPool& pool = *m_session.Pool();
  Keel::World& world = *m_session.GetWorld();
  KeelScene::QueueMeshNodes(scene, *renderer, pool, nullptr);
  world.SetProjection(ViewProjection(fov, aspect, range.nearZ, range.farZ));
  world.SetView(ViewMatrix(pose));
  world.SetEyePosition(pose.eye);
  renderer->Draw();
  pool.Reset();
  if (m_reportDrawn) {
    // At -v: when a reload's first picture has been drawn (for tests and benchmarks). The
    // driver may still hold the frame's commands (a software one draws them at the swap): the
    // line waits for the picture itself.
    glFinish();
    std::printf("%s: drew the reloaded scene\n", kProgram);
    std::fflush(stdout);
    m_reportDrawn = false;
  }
  return true;
}

}  // namespace Viewer
