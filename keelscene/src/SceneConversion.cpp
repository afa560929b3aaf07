// Scene to engine objects: geometry, textures, materials and lights, in scene order.
#include "keelscene/SceneConversion.h"

#include <cstring>

#include "foundation/QORTString.h"
#include "gltools/QORTTexture.h"
#include "keel/Renderer.h"
#include "keel/Texture.h"
#include "scene/SceneBuilder.h"

static_assert(MoxScene::kMaxBonesPerBatch == Keel::kMaxBones, "a built scene's bone batch fits the engine's matrix palette");

namespace KeelScene {

const char* const kNotInterleavedText =
    "every mesh must be stored interleaved (one block of whole vertices): export the scene "
    "again with interleaved vertex data";

namespace {

// Differs from the 0 that VertexTypeToGL gives for None, so an unsupported type is not mistaken
// for an absent stream.
constexpr GLenum kNoGLType = 7;
constexpr float kTwoDegrees = 0.034906585f;  // radians

// The offset counts from the start of the mesh's vertex block, so it has a meaning only together
// with the block that MakeGeometryDesc passes as vertexData.
Keel::GeometryStream StreamFrom(const VertexStream& s) {
  Keel::GeometryStream g;
  if (s.count == 0 || s.type == VertexDataType::None) return g;  // absent: type 0, size 0
  g.type = VertexTypeToGL(s.type);
  g.size = s.count;
  g.offset = StreamOffset(s);
  g.normalised = 0;
  return g;
}

// The renderer's texture list as a TextureLookup.
class RendererTextures : public TextureLookup {
 public:
  explicit RendererTextures(const Keel::Renderer& r) : m_r(r) {}
  // The sign is tested before the cast, which would turn -1 into 4294967295. A negative result of
  // Find can therefore be passed straight in and gives a null map.
  Keel::Texture* At(int32_t index) const override {
    return index < 0 ? nullptr : m_r.GetTexture(uint32_t(index));
  }
  int32_t Find(const char* name) const override { return m_r.FindTexture(name); }

 private:
  const Keel::Renderer& m_r;
};

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The loader's refusal as a reason: without the name of the loader's function and the newline.
std::string LoaderReason(std::string text) {
  const size_t colon = text.find(": ");
  if (text.compare(0, 4, "QORT") == 0 && colon != std::string::npos) text.erase(0, colon + 2);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text.empty() ? "not a texture the player can load" : text;
}

}  // namespace

GLenum VertexTypeToGL(VertexDataType type) {
  switch (type) {
    case VertexDataType::None: return 0;
    case VertexDataType::Float: return GL_FLOAT;
    case VertexDataType::Int: return GL_INT;
    case VertexDataType::UnsignedShort: return GL_UNSIGNED_SHORT;
    case VertexDataType::RGBA:
    case VertexDataType::ARGB:
    case VertexDataType::UByte4:
    case VertexDataType::UnsignedByte:
    case VertexDataType::ShortNorm:
    case VertexDataType::Byte: return GL_UNSIGNED_BYTE;
    case VertexDataType::Short: return GL_SHORT;
    case VertexDataType::ByteNorm: return GL_BYTE;
    default: return kNoGLType;  // ARGBPacked, Dec3N, Fixed16_16 and unknown codes
  }
}

// A type outside the three known ones is passed on unchanged, not replaced by a default.
int32_t EngineLightType(int32_t sceneType) {
  switch (sceneType) {
    case int32_t(SceneLightType::Point): return Keel::LightPoint;
    case int32_t(SceneLightType::Directional): return Keel::LightDirectional;
    case int32_t(SceneLightType::Spot): return Keel::LightSpot;
    default: return sceneType;
  }
}

Keel::GeometryDesc ConversionGeometryDefaults() {
  Keel::GeometryDesc d;
  for (Keel::GeometryStream& s : d.streams) s = Keel::GeometryStream();
  d.stride = 0;
  d.vertexCount = 0;
  d.indexCount = 0;
  d.vertexData = nullptr;
  d.indexData = nullptr;
  d.primitiveMode = 0;
  // indexType and indexSize describe the same thing, a 16-bit index of 2 bytes, and have to change
  // together.
  d.indexType = GL_UNSIGNED_SHORT;
  d.indexSize = 2;
  d.vertexUsage = GL_STATIC_DRAW;
  d.indexUsage = GL_STATIC_DRAW;
  return d;
}

Keel::MaterialDesc ConversionMaterialDefaults() {
  Keel::MaterialDesc d;
  d.ambientMap = d.diffuseMap = d.specularMap = d.specularLevelMap = nullptr;
  d.glossMap = d.normalMap = d.reflectionMap = nullptr;
  d.ambientColour = Vec3(0.2f, 0.2f, 0.2f);
  d.diffuseColour = Vec3(0.8f, 0.8f, 0.8f);
  d.specularColour = Vec3(0.0f, 0.0f, 0.0f);
  d.specularLevel = 1.0f;
  d.glossiness = 0.0f;
  d.opacity = 1.0f;
  d.ambientDiffuseLock = 1;
  d.ambientDiffuseTextureLock = 1;
  return d;
}

// MakeLightDesc leaves position and direction at these values. The scene's own come later, from
// PlaceLights, at the current animation frame.
Keel::LightDesc ConversionLightDefaults() {
  Keel::LightDesc d;
  d.type = 0;
  d.position = Vec3(0.0f, 0.0f, 1.0f);
  d.direction = Vec3(0.0f, 0.0f, -1.0f);
  d.colour = Vec3(1.0f, 1.0f, 1.0f);
  d.attenuationConstant = 1.0f;
  d.attenuationLinear = 0.0f;
  d.attenuationQuadratic = 0.0f;
  d.innerAngle = 0.0f;
  d.outerAngle = 0.0f;
  return d;
}

// The descriptor borrows the mesh's vertex and index memory, so the scene must stay alive while it
// is in use. One stride, that of the positions, serves all streams, which holds only for
// interleaved vertices. Of the UV sets only the first is passed on.
Keel::GeometryDesc MakeGeometryDesc(const SceneMesh& mesh) {
  Keel::GeometryDesc d = ConversionGeometryDefaults();
  d.stride = mesh.positions.stride;
  d.streams[Keel::StreamPosition] = StreamFrom(mesh.positions);
  d.streams[Keel::StreamNormal] = StreamFrom(mesh.normals);
  if (mesh.numUVSets != 0 && mesh.uvSets) d.streams[Keel::StreamTexCoord0] = StreamFrom(mesh.uvSets[0]);
  d.streams[Keel::StreamTangent] = StreamFrom(mesh.tangents);
  d.streams[Keel::StreamBinormal] = StreamFrom(mesh.binormals);
  d.streams[Keel::StreamBoneIndices] = StreamFrom(mesh.boneIndices);
  d.streams[Keel::StreamBoneWeights] = StreamFrom(mesh.boneWeights);
  d.primitiveMode = GL_TRIANGLES;  // strips are drawn as lists too
  d.vertexCount = mesh.numVertices;
  d.indexCount = MeshIndexCount(mesh);
  d.vertexData = mesh.interleaved;
  d.indexData = mesh.faces.data;
  return d;
}

// Texture indices and names are resolved through `textures`, so the scene's and the override
// file's textures must be loaded before this runs. Without an entry the default locks and specular
// level stay.
Keel::MaterialDesc MakeMaterialDesc(const SceneMaterial& material, const MaterialOverride* entry,
                                    const TextureLookup& textures) {
  Keel::MaterialDesc d = ConversionMaterialDefaults();
  if (entry) {
    d.ambientDiffuseLock = entry->adLock ? 1 : 0;
    d.ambientDiffuseTextureLock = entry->adTextureLock ? 1 : 0;
    // The override file gives a percentage: 50 becomes 0.5, and 100 matches the default of 1.0.
    d.specularLevel = entry->specularLevel * 0.01f;
  }
  d.ambientColour = material.ambientColour;
  d.diffuseColour = material.diffuseColour;
  d.specularColour = material.specularColour;
  d.glossiness = material.shininess;
  if (material.diffuseTexture != -1) d.diffuseMap = textures.At(material.diffuseTexture);
  if (material.specularLevelTexture != -1) d.specularLevelMap = textures.At(material.specularLevelTexture);
  if (material.glossinessTexture != -1) d.glossMap = textures.At(material.glossinessTexture);
  // For the normal map the scene's own bump texture wins, and the override name is used only when
  // there is none. The reflection map below works the other way round: an override name replaces
  // the scene's texture, even when the lookup gives null.
  if (material.bumpTexture != -1)
    d.normalMap = textures.At(material.bumpTexture);
  else if (entry && !entry->normalMapName.empty())
    d.normalMap = textures.At(textures.Find(entry->normalMapName.c_str()));
  if (material.reflectionTexture != -1) d.reflectionMap = textures.At(material.reflectionTexture);
  if (entry && !entry->reflectionMapName.empty())
    d.reflectionMap = textures.At(textures.Find(entry->reflectionMapName.c_str()));
  return d;
}

Keel::LightDesc MakeLightDesc(const SceneLight& light) {
  Keel::LightDesc d = ConversionLightDefaults();
  d.type = EngineLightType(light.type);
  d.colour = light.colour;
  d.attenuationConstant = light.attenuationConstant;
  d.attenuationLinear = light.attenuationLinear;
  d.attenuationQuadratic = light.attenuationQuadratic;
  d.innerAngle = light.falloffAngle;
  // The outer cone lies a fixed two degrees outside the inner one, so the two angles differ for
  // every light: an inner angle of 0.5 gives about 0.535 radians.
  d.outerAngle = light.falloffAngle + kTwoDegrees;
  return d;
}

namespace {

// A 64-bit hash of a file's bytes, eight at a time, to tell a texture file saved with other
// bytes from the same one read again.
uint64_t BytesHash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    // The copy avoids reading a 64-bit value through a byte pointer, which the language's aliasing
    // rules do not allow.
    std::memcpy(&word, bytes.data() + i, 8);
    mix(word);
  }
  uint64_t tail = 0;
  // The last 0 to 7 bytes are packed with the lowest first. For 13 bytes the loop above takes 8
  // and this one 5; for 16 the tail is 0 and is still mixed in.
  for (size_t k = 0; i + k < bytes.size(); ++k) tail |= uint64_t(bytes[i + k]) << (8 * k);
  mix(tail);
  return h;
}

}  // namespace

std::string TextureFolder::PathOf(const std::string& folder, const std::string& name) {
  return folder + Keel::Texture::QorFileName(CQORTString(name.c_str())).c_str();
}

bool TextureFolder::Load(Keel::Renderer& renderer, const std::string& name, std::string* why) {
  return LoadFrom(renderer, name, m_folder, why, nullptr);
}

// The second folder is tried only when the first file could not be read. One that was read but
// refused as an image fails at once, so a broken override texture is not hidden by a scene texture
// of the same name. After a success from the second folder `why` still holds the first folder's
// reason, so it counts only when the result is false.
bool TextureFolder::LoadOverride(Keel::Renderer& renderer, const std::string& name, std::string* why) {
  if (m_overrideFolder.empty() || m_overrideFolder == m_folder) return LoadFrom(renderer, name, m_folder, why, nullptr);
  // Where the override file is; a file not there (or not readable) is looked for among the
  // scene's own textures, and missing from both, the reason is the first folder's.
  bool unread = false;
  if (LoadFrom(renderer, name, m_overrideFolder, why, &unread)) return true;
  std::string second;
  return unread && LoadFrom(renderer, name, m_folder, &second, nullptr);
}

bool TextureFolder::LoadFrom(Keel::Renderer& renderer, const std::string& name, const std::string& folder,
                             std::string* why, bool* unread) {
  const std::string file = Keel::Texture::QorFileName(CQORTString(name.c_str())).c_str();
  const std::string path = folder + file;
  // Listed before the read, so that a missing or broken file is among the paths too. An override
  // texture looked for in both folders adds two paths.
  m_paths.push_back(path);
  const std::string what = "the texture '" + name + "' (" + file + ")";
  std::string reason;
  if (unread) *unread = false;
  if (!m_files.Read(path, m_bytes, &reason)) {
    if (unread) *unread = true;
    return Fail(why, what + ": " + reason);
  }
  // The loader's own check first, for its reason; the loader then refuses the same images.
  CQORTString refusal;
  if (QORTInspectTexture(m_bytes.data(), m_bytes.size(), nullptr, nullptr, &refusal) != 0)
    return Fail(why, what + ": " + LoaderReason(refusal.c_str()));
  Loaded made;
  made.name = name;
  made.size = m_bytes.size();
  made.hash = BytesHash(m_bytes);
  // Name, length and hash must all match before a texture of the earlier scene is shared. The file
  // is read and checked in either case, since its bytes decide.
  for (const Loaded& e : m_earlier)
    if (e.name == name && e.size == made.size && e.hash == made.hash && e.texture) {
      made.texture = e.texture;
      break;
    }
  if (made.texture) {
    renderer.ShareTexture(made.texture);
  } else {
    if (!renderer.LoadTexture(CQORTString(name.c_str()), m_bytes.data(), m_bytes.size()))
      return Fail(why, what + ": the graphics driver refused it");
    // Takes the last texture of the list to be the one just loaded, so nothing may add another
    // between the two calls.
    made.texture = renderer.SharedTexture(uint32_t(renderer.TextureCount() - 1));
  }
  // Shared and newly loaded textures are recorded alike; a texture that failed at any step above
  // is not.
  m_made.push_back(std::move(made));
  return true;
}

bool ProcessGeometry(const SceneModel& scene, Keel::Renderer& renderer, std::string* why) {
  if (scene.numMeshes <= 0 || !scene.meshes) return true;
  // Every mesh is read as interleaved: one without its vertex block would hand its stream
  // offsets to GL as if they pointed into one.
  for (int32_t i = 0; i < scene.numMeshes; ++i)
    if (!scene.meshes[i].interleaved) return Fail(why, kNotInterleavedText);
  // A second loop, so that a mesh that is not interleaved is refused before any buffer is made. A
  // failure in this loop leaves the geometries of the earlier meshes in the renderer.
  for (int32_t i = 0; i < scene.numMeshes; ++i) {
    if (!renderer.AddGeometry(MakeGeometryDesc(scene.meshes[i])))
      return Fail(why, "the vertex or index buffer of mesh " + std::to_string(i) + " could not be made");
  }
  return true;
}

// The scene's textures go first and in order, because MakeMaterialDesc uses scene texture numbers
// directly as renderer indices; this needs a renderer without textures at the start. A null name
// is still passed on, as an empty one, since skipping it would shift every later index. Override
// textures follow and are found by name.
bool LoadTextures(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                  Keel::Renderer& renderer, TextureFolder& textures, std::string* why) {
  for (int32_t i = 0; i < scene.numTextures && scene.textures; ++i) {
    const char* name = scene.textures[i].fileName;
    if (!textures.Load(renderer, name ? name : "", why)) return false;
  }
  for (const MaterialOverride& entry : overrides) {
    if (!entry.reflectionMapName.empty() && !textures.LoadOverride(renderer, entry.reflectionMapName, why)) return false;
    if (!entry.normalMapName.empty() && !textures.LoadOverride(renderer, entry.normalMapName, why)) return false;
  }
  return true;
}

bool ProcessMaterials(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                      Keel::Renderer& renderer) {
  const RendererTextures textures(renderer);
  for (int32_t i = 0; i < scene.numMaterials && scene.materials; ++i) {
    // The list may be shorter than the materials: with 3 entries for 5 materials, numbers 3 and 4
    // get null and so the defaults.
    const MaterialOverride* entry = size_t(i) < overrides.size() ? &overrides[size_t(i)] : nullptr;
    renderer.AddMaterial(MakeMaterialDesc(scene.materials[i], entry, textures));
  }
  return true;
}

bool ProcessLights(const SceneModel& scene, Keel::Renderer& renderer) {
  for (int32_t i = 0; i < scene.numLights && scene.lights; ++i)
    renderer.AddLight(MakeLightDesc(scene.lights[i]));
  return true;
}

// The chain stops at the first step that fails. Textures must come before materials, which look
// them up in the renderer, and the extra light follows the scene's lights so that their numbers
// stay the same. Shaders come last, when everything else has been added. Nothing is undone after a
// failure: the renderer keeps what the earlier steps made, and the caller has to discard it.
bool BuildEngineObjects(const SceneModel& scene, const std::vector<MaterialOverride>& overrides,
                        Keel::Renderer& renderer, TextureFolder& textures, const Keel::LightDesc* extraLight,
                        std::string* why, BuildStep* failed) {
  BuildStep step = BuildStep::Done;
  // Reasons are gathered here and reach `why` only on failure, so one left by a texture found in
  // its second folder does not show after a success.
  std::string reason;
  if (!ProcessGeometry(scene, renderer, &reason))
    step = BuildStep::Geometry;
  else if (!LoadTextures(scene, overrides, renderer, textures, &reason))
    step = BuildStep::Textures;
  else if (!ProcessMaterials(scene, overrides, renderer))
    step = BuildStep::Materials, reason = "the materials could not be made";
  else if (!ProcessLights(scene, renderer) || (extraLight && !renderer.AddLight(*extraLight)))
    step = BuildStep::Lights, reason = "the lights could not be made";
  else if (!renderer.GenerateShaders())
    step = BuildStep::Shaders, reason = "the shaders could not be built (the engine's log says why)";
  if (failed) *failed = step;
  return step == BuildStep::Done || Fail(why, reason);
}

}  // namespace KeelScene
