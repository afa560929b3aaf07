// SceneConversion: turns a loaded scene into engine objects with the same indices as the
// scene's lists: geometry i from mesh i, texture i from scene texture i (override textures
// after them), material i from material i, light i from light i. The frame code relies on
// these equal indices.
//
// Use (graphics context current, after Keel::World::Init):
//   const BuildStep failed = BuildEngineObjects(scene, overrides, *world.GetRenderer());
//   if (failed != BuildStep::Done) report(BuildFailureText(failed));
// which runs ProcessGeometry, LoadTextures, ProcessMaterials, ProcessLights and the renderer's
// GenerateShaders in that order and stops at the first failure.
// The Make*Desc functions are the pure halves: one scene record to one engine description,
// starting from this conversion's own defaults (Conversion*Defaults), which differ from the
// engine's.
//
// Meshes must be interleaved: a mesh without an interleaved vertex block is refused with the
// logged text kNotInterleavedText (the first one as much as a later one). Texture coordinates
// come from the first set; vertex colours and further sets are not passed on. Every material
// gets opacity 1 (the opaque pass).
//
// Does not: check texture indices (the scene reader has), free anything it created when a
// step fails (the renderer owns what was added), or draw.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "keelscene/MaterialOverrides.h"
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

// The four conversions, in the order they run. Each logs its own failures.
bool ProcessGeometry(const SceneModel& scene, Keel::Renderer& renderer);
bool LoadTextures(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                  Keel::Renderer& renderer);
bool ProcessMaterials(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                      Keel::Renderer& renderer);
bool ProcessLights(const SceneModel& scene, Keel::Renderer& renderer);

// The step of BuildEngineObjects that failed, or Done.
enum class BuildStep { Done, Geometry, Textures, Materials, Lights, Shaders };

// The four conversions, then `extraLight` (when given) appended after the scene's lights,
// then GenerateShaders. Textures load through the toolkit's read path, which the caller set
// to the scene's folder.
BuildStep BuildEngineObjects(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                             Keel::Renderer& renderer, const Keel::LightDesc* extraLight = nullptr);

// The exit message for a failed step: "Failed processing geometry." and so on; "" for Done.
const char* BuildFailureText(BuildStep step);

}  // namespace KeelScene
