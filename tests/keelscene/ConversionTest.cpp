// Scene records to engine descriptions: vertex types, geometry streams, materials with their
// overrides, lights, the interleave check and the frame pool's need.
#include "keelscene/SceneConversion.h"
#include "keelscene/SceneFrame.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keel/Logger.h"
#include "keel/Renderer.h"
#include "keel/Texture.h"
#include "keel/World.h"
#include "scene/SceneWriter.h"

namespace {

// Textures by position and name, as the renderer's list would hold them (not loaded: the
// conversion only hands the pointers on).
class FakeTextures : public KeelScene::TextureLookup {
 public:
  // A name's position in the list is the texture's index, which the tests below compare against.
  explicit FakeTextures(const std::vector<std::string>& names) {
    for (const std::string& n : names) m_list.emplace_back(new Keel::Texture(CQORTString(n.c_str())));
  }
  // An index outside the list, negative ones included, gives null, so an unset texture slot can be
  // looked up without a check by the caller.
  Keel::Texture* At(int32_t i) const override {
    return i >= 0 && size_t(i) < m_list.size() ? m_list[size_t(i)].get() : nullptr;
  }
  // Exact comparison, first match wins. The -1 for an unknown name becomes null when it is passed
  // on to At.
  int32_t Find(const char* name) const override {
    for (size_t i = 0; i < m_list.size(); ++i)
      if (m_list[i]->Name().compare(name) == 0) return int32_t(i);
    return -1;
  }

 private:
  // Owns the textures. Material descriptions hold bare pointers to them, so the lookup has to
  // outlive any description made from it.
  std::vector<std::unique_ptr<Keel::Texture>> m_list;
};

// An interleaved mesh: position (3 floats) at 0, normal at 12, optional uv at 24.
void MakeInterleavedMesh(SceneMesh& mesh, bool withUV) {
  // Six floats for position and normal make 24 bytes; two more for the uv make 32.
  const int32_t stride = withUV ? 32 : 24;
  mesh.numVertices = 3;
  mesh.numFaces = 1;
  // The block is allocated but no vertex values are written, as the tests look at layout and
  // pointers, not at coordinates.
  mesh.interleaved = static_cast<uint8_t*>(SceneAlloc(size_t(3 * stride)));
  mesh.positions = {VertexDataType::Float, 3, stride, nullptr};
  mesh.normals = {VertexDataType::Float, 3, stride, nullptr};
  // The offset goes into the stream's data field, which was null and so meant offset 0. Positions
  // keep that 0.
  SetStreamOffset(mesh.normals, 12);
  if (withUV) {
    mesh.numUVSets = 1;
    mesh.uvSets = SceneNewRecords<VertexStream>(1);
    mesh.uvSets[0] = {VertexDataType::Float, 2, stride, nullptr};
    SetStreamOffset(mesh.uvSets[0], 24);
  }
  const uint16_t faces[3] = {0, 1, 2};
  SceneSetStream(mesh.faces, VertexDataType::UnsignedShort, 1, faces, 3);
}

TEST(Conversion, VertexTypesMapToGLTypes) {
  // Codes 6, 8, 9, 15 and 1000 are all expected to give 7, so codes without a GL type are pinned
  // down as well as those with one. Code 0 gives 0, which is also the type of an empty stream in
  // the next test.
  const std::map<uint32_t, GLenum> expected = {
      {0, 0},  {1, GL_FLOAT},  {2, GL_INT},   {3, GL_UNSIGNED_SHORT}, {4, GL_UNSIGNED_BYTE},
      {5, GL_UNSIGNED_BYTE},   {6, 7},        {7, GL_UNSIGNED_BYTE},  {8, 7},
      {9, 7},  {10, GL_UNSIGNED_BYTE},        {11, GL_SHORT},         {12, GL_UNSIGNED_BYTE},
      {13, GL_UNSIGNED_BYTE},  {14, GL_BYTE}, {15, 7},                {1000, 7},
  };
  for (const auto& [code, gl] : expected)
    EXPECT_EQ(KeelScene::VertexTypeToGL(VertexDataType(code)), gl) << "type " << code;
}

TEST(Conversion, InterleavedMeshBecomesStreamsAtItsOffsets) {
  SceneModel scene;
  SceneCounts counts;
  // Two meshes with different strides, so that a layout wrongly shared between them would show.
  counts.meshes = 2;
  ASSERT_EQ(SceneAllocateRecords(scene, counts), 0);
  MakeInterleavedMesh(scene.meshes[0], true);
  MakeInterleavedMesh(scene.meshes[1], false);
  scene.meshes[0].numStrips = 1;  // strips are still drawn as a list
  scene.meshes[0].stripLengths = SceneNewInts(std::vector<int32_t>{1}.data(), 1);

  const Keel::GeometryDesc with = KeelScene::MakeGeometryDesc(scene.meshes[0]);
  EXPECT_EQ(with.stride, 32);
  EXPECT_EQ(with.streams[0].type, GLenum(GL_FLOAT));
  EXPECT_EQ(with.streams[0].size, 3);
  EXPECT_EQ(with.streams[0].offset, 0u);
  EXPECT_EQ(with.streams[1].offset, 12u);
  EXPECT_EQ(with.streams[2].size, 2);
  EXPECT_EQ(with.streams[2].offset, 24u);
  // Streams the mesh does not have must be left with size 0.
  for (int s = 3; s < Keel::kStreamCount; ++s) EXPECT_EQ(with.streams[s].size, 0) << s;
  EXPECT_EQ(with.primitiveMode, GLenum(GL_TRIANGLES));
  EXPECT_EQ(with.vertexCount, 3);
  EXPECT_EQ(with.indexCount, 3);  // one strip of one triangle: 1 + 2
  // The description points at the scene's own vertex block, and at its faces below, without
  // copying; the scene must stay alive while the description is used.
  EXPECT_EQ(with.vertexData, scene.meshes[0].interleaved);
  EXPECT_EQ(with.indexData, scene.meshes[0].faces.data);
  EXPECT_EQ(with.indexType, GLenum(GL_UNSIGNED_SHORT));
  EXPECT_EQ(with.vertexUsage, GLenum(GL_STATIC_DRAW));

  const Keel::GeometryDesc without = KeelScene::MakeGeometryDesc(scene.meshes[1]);
  EXPECT_EQ(without.streams[2].type, 0u) << "no texture coordinates: stream 2 stays empty";
  EXPECT_EQ(without.streams[2].size, 0);
  EXPECT_EQ(without.stride, 24);
}

TEST(Conversion, MeshesWithoutInterleavedBlockAreRefusedBeforeAnythingIsMade) {
  // The renderer is never initialised: a refused scene must not reach it.
  Keel::World world{Keel::WorldDesc()};
  Keel::Renderer renderer(&world);
  // The bad mesh comes first, then second. The second round is the telling one: mesh 0 is fine,
  // yet no geometry may be made from it, so all meshes have to be checked before the first is
  // built.
  for (int notInterleaved : {0, 1}) {
    SceneModel scene;
    SceneCounts counts;
    counts.meshes = 2;
    ASSERT_EQ(SceneAllocateRecords(scene, counts), 0);
    MakeInterleavedMesh(scene.meshes[0], true);
    MakeInterleavedMesh(scene.meshes[1], true);
    SceneMesh& separate = scene.meshes[notInterleaved];  // attributes in arrays of their own
    SceneFree(separate.interleaved);
    // A null block is what makes this mesh count as not interleaved. The stream offsets are
    // cleared too, since they mean something only inside the block.
    separate.interleaved = nullptr;
    SetStreamOffset(separate.normals, 0);
    SetStreamOffset(separate.uvSets[0], 0);
    std::string why;
    EXPECT_FALSE(KeelScene::ProcessGeometry(scene, renderer, &why)) << "mesh " << notInterleaved;
    EXPECT_EQ(why, KeelScene::kNotInterleavedText);
    EXPECT_EQ(renderer.GeometryCount(), 0u);
  }
  SceneModel empty;
  // Also shows that a caller may pass null for the reason when the call succeeds.
  EXPECT_TRUE(KeelScene::ProcessGeometry(empty, renderer, nullptr)) << "no meshes: nothing to check";
}

TEST(Conversion, MaterialStartsFromTheConversionDefaultsAndTakesTheOverride) {
  SceneMaterial m;
  SceneMaterialDefaults(m);
  m.ambientColour = Vec3(0.1f, 0.2f, 0.3f);
  m.diffuseColour = Vec3(0.4f, 0.5f, 0.6f);
  m.specularColour = Vec3(0.7f, 0.8f, 0.9f);
  m.shininess = 0.25f;
  m.materialScalar = 0.5f;  // not used: opacity stays 1
  const FakeTextures none({});

  // Null stands for a material without an override; the specular level and both locks then keep
  // the conversion's values, while colours and glossiness come from the scene material.
  const Keel::MaterialDesc plain = KeelScene::MakeMaterialDesc(m, nullptr, none);
  EXPECT_FLOAT_EQ(plain.specularLevel, 1.0f);
  EXPECT_EQ(plain.ambientDiffuseLock, 1);
  EXPECT_EQ(plain.ambientDiffuseTextureLock, 1);
  EXPECT_FLOAT_EQ(plain.opacity, 1.0f);
  EXPECT_FLOAT_EQ(plain.ambientColour.z, 0.3f);
  EXPECT_FLOAT_EQ(plain.diffuseColour.y, 0.5f);
  EXPECT_FLOAT_EQ(plain.specularColour.x, 0.7f);
  EXPECT_FLOAT_EQ(plain.glossiness, 0.25f);
  EXPECT_EQ(plain.diffuseMap, nullptr);
  EXPECT_EQ(plain.normalMap, nullptr);

  KeelScene::MaterialOverride entry;
  // The override counts in percent and the engine in fractions: 35 becomes 0.35, and the
  // override's default of 100 would give the 1.0 seen above.
  entry.specularLevel = 35.0f;
  // The two locks get opposite values, so mixing them up would be noticed.
  entry.adLock = false;
  entry.adTextureLock = true;
  const Keel::MaterialDesc over = KeelScene::MakeMaterialDesc(m, &entry, none);
  EXPECT_FLOAT_EQ(over.specularLevel, 0.35f);
  EXPECT_EQ(over.ambientDiffuseLock, 0);
  EXPECT_EQ(over.ambientDiffuseTextureLock, 1);

  // The ambient and diffuse colours here differ from those set on the material above, which shows
  // that the scene's values replaced them.
  const Keel::MaterialDesc defaults = KeelScene::ConversionMaterialDefaults();
  EXPECT_FLOAT_EQ(defaults.ambientColour.x, 0.2f);
  EXPECT_FLOAT_EQ(defaults.diffuseColour.x, 0.8f);
  EXPECT_FLOAT_EQ(defaults.specularLevel, 1.0f);
}

TEST(Conversion, MaterialTextureSlotsFromSceneAndOverrideNames) {
  // 0..3: scene textures; 4, 5: loaded for the overrides after them.
  const FakeTextures textures({"diffuse.png", "bump.png", "gloss.png", "sky.png", "override_sky.png", "override_bump.png"});
  SceneMaterial m;
  SceneMaterialDefaults(m);
  m.diffuseTexture = 0;
  // Two slots share texture 2, so one texture can serve several maps.
  m.specularLevelTexture = 2;
  m.glossinessTexture = 2;
  m.reflectionTexture = 3;
  KeelScene::MaterialOverride entry;
  // Names are resolved through Find: this one is at position 5 and the reflection map's at
  // position 4, both after the scene's own four.
  entry.normalMapName = "override_bump.png";
  entry.reflectionMapName = "override_sky.png";

  // Without a bump texture the override's normal map is used; its reflection map wins.
  Keel::MaterialDesc d = KeelScene::MakeMaterialDesc(m, &entry, textures);
  EXPECT_EQ(d.diffuseMap, textures.At(0));
  EXPECT_EQ(d.specularLevelMap, textures.At(2));
  EXPECT_EQ(d.glossMap, textures.At(2));
  EXPECT_EQ(d.normalMap, textures.At(5));
  EXPECT_EQ(d.reflectionMap, textures.At(4)) << "the override replaces the scene's reflection map";
  EXPECT_EQ(d.ambientMap, nullptr);
  EXPECT_EQ(d.specularMap, nullptr);

  // The scene's bump texture wins over the override's normal map.
  m.bumpTexture = 1;
  d = KeelScene::MakeMaterialDesc(m, &entry, textures);
  EXPECT_EQ(d.normalMap, textures.At(1));

  // Without override names the scene's maps stay; a name nobody loaded gives no map.
  KeelScene::MaterialOverride unknown;
  unknown.reflectionMapName = "never_loaded.png";
  d = KeelScene::MakeMaterialDesc(m, nullptr, textures);
  EXPECT_EQ(d.reflectionMap, textures.At(3));
  d = KeelScene::MakeMaterialDesc(m, &unknown, textures);
  // A given name replaces the scene's map even when it is not found; there is no falling back to
  // texture 3.
  EXPECT_EQ(d.reflectionMap, nullptr);
}

TEST(Conversion, LightsMapTheirTypeAndWidenTheCone) {
  struct Case {
    int32_t sceneType;
    int32_t engineType;
  } cases[] = {{0, Keel::LightPoint}, {1, Keel::LightDirectional}, {2, Keel::LightSpot}, {9, 9}, {-3, -3}};
  for (const Case& c : cases) {
    SceneLight l{};
    l.type = c.sceneType;
    l.colour = Vec3(0.5f, 0.25f, 1.0f);
    l.attenuationConstant = 2.0f;
    l.attenuationLinear = 0.5f;
    l.attenuationQuadratic = 0.125f;
    l.falloffAngle = 0.5f;
    const Keel::LightDesc d = KeelScene::MakeLightDesc(l);
    EXPECT_EQ(d.type, c.engineType) << c.sceneType;
    EXPECT_FLOAT_EQ(d.colour.y, 0.25f);
    EXPECT_FLOAT_EQ(d.attenuationConstant, 2.0f);
    EXPECT_FLOAT_EQ(d.attenuationLinear, 0.5f);
    EXPECT_FLOAT_EQ(d.attenuationQuadratic, 0.125f);
    EXPECT_FLOAT_EQ(d.innerAngle, 0.5f);
    // The outer angle is the scene's falloff angle plus a fixed margin, here 0.5 + 0.034906585,
    // while the inner angle is the falloff angle itself.
    EXPECT_FLOAT_EQ(d.outerAngle, 0.5f + 0.034906585f);
    // Position and direction keep the defaults until the first frame moves the light.
    EXPECT_FLOAT_EQ(d.position.z, 1.0f);
    EXPECT_FLOAT_EQ(d.direction.z, -1.0f);
  }
}

TEST(FramePool, NeedCountsOneMatrixPerPlainNodeAndPerBoneOfEachBatch) {
  SceneModel scene;
  SceneCounts counts;
  counts.meshes = 2;
  counts.nodes = 4;
  // Three of the four nodes are mesh nodes; the fourth must add nothing to the need.
  counts.meshNodes = 3;
  ASSERT_EQ(SceneAllocateRecords(scene, counts), 0);
  MakeInterleavedMesh(scene.meshes[0], false);
  MakeInterleavedMesh(scene.meshes[1], false);
  SceneMesh& skinned = scene.meshes[1];
  SetStreamOffset(skinned.boneWeights, 24);
  skinned.boneBatches.numBatches = 2;
  // Room for 8 bones per batch, but the second batch uses 5. The need follows the real counts, 8 +
  // 5 = 13, not 2 * 8 = 16.
  skinned.boneBatches.maxBonesPerBatch = 8;
  const int32_t boneCounts[2] = {8, 5};
  skinned.boneBatches.boneCounts = SceneNewInts(boneCounts, 2);
  scene.nodes[0].objectIndex = 0;
  scene.nodes[1].objectIndex = 1;
  scene.nodes[2].objectIndex = 1;  // the skinned mesh placed twice
  // One matrix for the plain node and 13 for each placing of the skinned mesh, as matrices are
  // needed per node and not per mesh: 27 matrices of 64 bytes, 1728 in all.
  EXPECT_EQ(KeelScene::FramePoolNeed(scene), uint64_t(1 + 13 + 13) * 64);
}

}  // namespace
