// SceneConversion: turns a loaded scene into engine objects with the same indices as the
// scene's lists: geometry i from mesh i, texture i from scene texture i (override textures
// after them), material i from material i, light i from light i. The frame code relies on
// these equal indices.
//
// Use (graphics context current, after Keel::World::Init):
//   KeelScene::TextureFolder textures(files, "/path/to/scene/");
//   std::string why;
//   if (!BuildEngineObjects(scene, overrides, *world.GetRenderer(), textures, nullptr, &why))
//     report(why);
// which runs ProcessGeometry, LoadTextures, ProcessMaterials, ProcessLights and the renderer's
// GenerateShaders in that order and stops at the first failure, with its reason in `why` and,
// when asked, the step that failed. SceneSession (keelscene/SceneSession.h) does all of this.
// The Make*Desc functions are the pure halves: one scene record to one engine description,
// starting from this conversion's own defaults (Conversion*Defaults), which differ from the
// engine's.
//
// Textures: a texture named NAME is read from the folder as the engine's QOR file of the name
// (Keel::Texture::QorFileName: "wood.png" is "wood.qor") through the FileSource given, never
// through the toolkit's read path.
//
// Meshes must be interleaved: a mesh without an interleaved vertex block is refused with the
// reason kNotInterleavedText (the first one as much as a later one). Texture coordinates
// come from the first set; vertex colours and further sets are not passed on. Every material
// gets opacity 1 (the opaque pass).
//
// Does not: check texture indices (the scene reader has), free anything it created when a
// step fails (the renderer owns what was added), or draw.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "keelscene/MaterialOverrides.h"
#include "keelscene/SceneFile.h"
#include "keel/Geometry.h"
#include "keel/Material.h"
#include "scene/SceneModel.h"

namespace Keel {
class Renderer;
class Texture;
}

namespace KeelScene {

extern const char* const kNotInterleavedText;

// GL component type of a stored vertex type: 0 for None, 7 (no GL type) for types GL cannot
// take as they are stored and for unknown codes.
GLenum VertexTypeToGL(VertexDataType type);
// Engine light type (0 directional, 1 point, 2 spot) of a scene light type; unknown values
// pass through.
int32_t EngineLightType(int32_t sceneType);

Keel::GeometryDesc ConversionGeometryDefaults();
Keel::MaterialDesc ConversionMaterialDefaults();
Keel::LightDesc ConversionLightDefaults();

// The geometry of one interleaved mesh (vertex block and faces borrowed from the mesh).
Keel::GeometryDesc MakeGeometryDesc(const SceneMesh& mesh);

// Where a material finds its textures: by position in the renderer's list (null outside it)
// and by file name (-1 when unknown).
class TextureLookup {
 public:
  virtual ~TextureLookup() = default;
  virtual Keel::Texture* At(int32_t index) const = 0;
  virtual int32_t Find(const char* name) const = 0;
};

// The material of a scene material and its override entry (null: none).
Keel::MaterialDesc MakeMaterialDesc(const SceneMaterial& material, const MaterialOverride* entry,
                                    const TextureLookup& textures);
Keel::LightDesc MakeLightDesc(const SceneLight& light);

// The textures of a scene's folder, read through a file source; remembers every path it read
// or tried.
class TextureFolder {
 public:
  // The override file's textures are looked for in `overrideFolder` first (the override
  // file's own folder, where its writer keeps them), then in `folder`; empty: `folder` alone.
  TextureFolder(const FileSource& files, std::string folder, std::string overrideFolder = std::string())
      : m_files(files), m_folder(std::move(folder)), m_overrideFolder(std::move(overrideFolder)) {}
  // Reads the QOR file of texture `name` and loads it into the renderer under that name.
  // False with one line in `why`: the texture, its file and what went wrong.
  bool Load(Keel::Renderer& renderer, const std::string& name, std::string* why);
  // The same for a texture the override file names.
  bool LoadOverride(Keel::Renderer& renderer, const std::string& name, std::string* why);

  // A texture loaded, by its name and the bytes of its file (their length and a hash).
  struct Loaded {
    std::string name;
    uint64_t size = 0, hash = 0;
    std::shared_ptr<Keel::Texture> texture;
  };
  // Textures that an earlier build in the same graphics context loaded (its Made): a texture
  // of the same name whose file holds the same bytes is shared with it, not loaded again.
  void Reuse(std::vector<Loaded> earlier) { m_earlier = std::move(earlier); }
  // Every texture loaded or shared so far, for a later build's Reuse.
  const std::vector<Loaded>& Made() const { return m_made; }
  const std::vector<std::string>& Paths() const { return m_paths; }
  // The path of texture `name`'s QOR file in `folder`.
  static std::string PathOf(const std::string& folder, const std::string& name);

 private:
  // `unread`, when given, tells whether it failed for want of a readable file.
  bool LoadFrom(Keel::Renderer& renderer, const std::string& name, const std::string& folder, std::string* why,
                bool* unread);

  const FileSource& m_files;
  std::string m_folder;
  std::string m_overrideFolder;
  std::vector<std::string> m_paths;
  std::vector<uint8_t> m_bytes;  // room reused from one texture to the next
  std::vector<Loaded> m_earlier, m_made;
};

// The four conversions, in the order they run; each false with one line in `why`.
bool ProcessGeometry(const SceneModel& scene, Keel::Renderer& renderer, std::string* why);
bool LoadTextures(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                  Keel::Renderer& renderer, TextureFolder& textures, std::string* why);
bool ProcessMaterials(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                      Keel::Renderer& renderer);
bool ProcessLights(const SceneModel& scene, Keel::Renderer& renderer);

// The steps of BuildEngineObjects; the one that failed, or Done.
enum class BuildStep { Done, Geometry, Textures, Materials, Lights, Shaders };

// The four conversions, then `extraLight` (when given) appended after the scene's lights,
// then GenerateShaders. False at the first failure, with its reason in `why` and its step in
// `failed` (when not null).
bool BuildEngineObjects(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                        Keel::Renderer& renderer, TextureFolder& textures, const Keel::LightDesc* extraLight,
                        std::string* why, BuildStep* failed = nullptr);

}  // namespace KeelScene
