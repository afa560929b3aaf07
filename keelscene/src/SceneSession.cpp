// Scene session: the scene shown, its engine objects and pool, reloads beside it, and the
// files that went into it.
#include "keelscene/SceneSession.h"

#include <algorithm>

#include "keel/MemPool.h"
#include "keel/Renderer.h"
#include "keel/Shader.h"
#include "keelscene/SceneFrame.h"

namespace KeelScene {

namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

struct SceneSession::Shown {
  SceneRequest request;
  SceneFile file;
  Keel::WorldDesc worldDesc;
  std::unique_ptr<Keel::World> world;
  std::unique_ptr<Keel::MemPool> pool;
  bool addedLight = false;
  std::vector<std::string> textureFiles;  // the QOR files of the scene's and the overrides' textures
  std::vector<TextureFolder::Loaded> textures;  // the textures its build loaded, for a reload to share
};

namespace {

// The texture files a scene and its overrides name, as the build reads them: the override
// file's in its own folder and then in the scene's.
std::vector<std::string> TextureFiles(const SceneRequest& request, const SceneModel& scene,
                                      const std::vector<MaterialOverride>& overrides) {
  std::vector<std::string> paths;
  for (int32_t i = 0; scene.textures && i < scene.numTextures; ++i)
    paths.push_back(TextureFolder::PathOf(request.folder, scene.textures[i].fileName ? scene.textures[i].fileName : ""));
  const std::string overrideFolder = request.OverrideFolder();
  for (const MaterialOverride& entry : overrides)
    for (const std::string* name : {&entry.reflectionMapName, &entry.normalMapName}) {
      if (name->empty()) continue;
      if (overrideFolder != request.folder) paths.push_back(TextureFolder::PathOf(overrideFolder, *name));
      paths.push_back(TextureFolder::PathOf(request.folder, *name));
    }
  return paths;
}

// The step a conversion failure stands for.
SceneSession::Step SessionStep(BuildStep step) {
  switch (step) {
    case BuildStep::Done: return SceneSession::Step::None;
    case BuildStep::Geometry: return SceneSession::Step::Geometry;
    case BuildStep::Textures: return SceneSession::Step::Textures;
    case BuildStep::Materials: return SceneSession::Step::Materials;
    case BuildStep::Lights: return SceneSession::Step::Lights;
    case BuildStep::Shaders: return SceneSession::Step::Shaders;
  }
  return SceneSession::Step::None;
}

}  // namespace

SceneSession::SceneSession(const SessionSettings& settings, const FileSource& files)
    : m_settings(settings), m_source(files) {}

SceneSession::~SceneSession() = default;

bool SceneSession::Read(const SceneRequest& request, std::unique_ptr<Shown>& out, std::string* why) {
  out = std::make_unique<Shown>();
  out->request = request;
  SceneFilePart part = SceneFilePart::None;
  if (!LoadSceneFile(request, m_source, out->file, why, &part)) {
    m_failure = part == SceneFilePart::Camera ? Step::Camera : part == SceneFilePart::Overrides ? Step::Overrides : Step::Scene;
    return false;
  }
  const SceneModel& scene = out->file.scene;
  const uint64_t need = FramePoolNeed(scene);
  m_failure = Step::Pool;
  if (need > UINT32_MAX)
    return Fail(why, "the scene needs " + std::to_string(need) + " bytes of matrices per frame, more than 4 GiB");
  out->pool = std::make_unique<Keel::MemPool>(std::max(uint32_t(need), m_settings.minPoolBytes));
  out->textureFiles = TextureFiles(request, scene, out->file.overrides);
  out->addedLight = m_settings.lightUnlitScenes && scene.numLights <= 0;
  out->worldDesc.ambientColour = scene.ambientColour;
  out->worldDesc.clearColour = m_settings.clearToSceneColour ? scene.sceneColour : m_settings.clearColour;
  out->world = std::make_unique<Keel::World>(out->worldDesc);
  m_failure = Step::None;
  return true;
}

bool SceneSession::BuildShown(Shown& s, const Shown* earlier, std::string* why) {
  // A world that already has engine objects belongs to an earlier build (maybe of a lost
  // context): a fresh one with the same settings releases them first.
  s.textures.clear();
  if (!s.world || s.world->GetRenderer()) {
    s.world.reset();
    s.world = std::make_unique<Keel::World>(s.worldDesc);
  }
  if (!s.world->Init()) {
    m_failure = Step::World;
    return Fail(why, "the engine could not start (no shaders could be made)");
  }
  TextureFolder textures(m_source, s.request.folder, s.request.OverrideFolder());
  if (earlier) textures.Reuse(earlier->textures);
  // Its linked shader programs too: a reload that keeps the materials compiles nothing.
  const Keel::Renderer* before = earlier && earlier->world ? earlier->world->GetRenderer() : nullptr;
  if (before && before->GetShaderLibrary()) s.world->GetRenderer()->GetShaderLibrary()->Adopt(*before->GetShaderLibrary());
  BuildStep failed = BuildStep::Done;
  const bool built = BuildEngineObjects(s.file.scene, s.file.overrides, *s.world->GetRenderer(), textures,
                                        s.addedLight ? &m_settings.unlitSceneLight : nullptr, why, &failed);
  m_failure = SessionStep(failed);
  if (built) s.textures = textures.Made();
  return built;
}

bool SceneSession::Load(const SceneRequest& request, std::string* why) {
  std::unique_ptr<Shown> next;
  if (!Read(request, next, why)) {
    ListFiles(next.get());
    return false;
  }
  m_shown = std::move(next);
  ListFiles(nullptr);
  return true;
}

bool SceneSession::Build(std::string* why) {
  if (!m_shown) {
    m_failure = Step::Scene;
    return Fail(why, "no scene is loaded");
  }
  const bool built = BuildShown(*m_shown, nullptr, why);
  ListFiles(nullptr);
  return built;
}

bool SceneSession::Reload(const SceneRequest& request, Acceptor* accept, std::string* why) {
  // A copy: the request may be the shown scene's own, which the swap below replaces.
  const SceneRequest wanted = request;
  std::unique_ptr<Shown> next;
  bool ok = Read(wanted, next, why);
  if (ok && accept && !accept->Accept(next->file.scene, why)) {
    m_failure = Step::Accepted;
    ok = false;
  }
  // Beside the scene shown, in its context: the textures whose files did not change are its own.
  ok = ok && BuildShown(*next, Built() ? m_shown.get() : nullptr, why);
  if (!ok) {
    ListFiles(next.get());
    return false;
  }
  m_shown = std::move(next);
  ListFiles(nullptr);
  return true;
}

bool SceneSession::Reload(std::string* why) {
  if (!m_shown) {
    m_failure = Step::Scene;
    return Fail(why, "no scene is loaded");
  }
  return Reload(m_shown->request, nullptr, why);
}

void SceneSession::Release() {
  m_shown.reset();
  m_watchList.clear();
}

void SceneSession::ListFiles(const Shown* failed) {
  m_watchList.clear();
  auto add = [this](const std::string& path) {
    if (std::find(m_watchList.begin(), m_watchList.end(), path) == m_watchList.end()) m_watchList.push_back(path);
  };
  const Shown* const lists[] = {m_shown.get(), failed};
  for (const Shown* s : lists) {
    if (!s) continue;
    for (const std::string& path : s->file.files) add(path);
    for (const std::string& path : s->textureFiles) add(path);
  }
}

bool SceneSession::Built() const { return m_shown && m_shown->world && m_shown->world->GetRenderer(); }
SceneModel& SceneSession::Scene() { return m_shown->file.scene; }
const SceneModel& SceneSession::Scene() const { return m_shown->file.scene; }
const SceneRequest& SceneSession::Request() const { return m_shown->request; }
const SceneFile& SceneSession::File() const { return m_shown->file; }
const std::vector<MaterialOverride>& SceneSession::Overrides() const { return m_shown->file.overrides; }
float SceneSession::FramesPerSecond() const { return m_shown ? m_shown->file.framesPerSecond : 0.0f; }
bool SceneSession::AddedLight() const { return m_shown && m_shown->addedLight; }
Keel::World* SceneSession::GetWorld() const { return m_shown ? m_shown->world.get() : nullptr; }
Keel::Renderer* SceneSession::GetRenderer() const {
  return m_shown && m_shown->world ? m_shown->world->GetRenderer() : nullptr;
}
Keel::MemPool* SceneSession::Pool() const { return m_shown ? m_shown->pool.get() : nullptr; }

}  // namespace KeelScene
