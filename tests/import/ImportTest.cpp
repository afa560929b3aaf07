// The importer on glTF files written by the tests: what the MOX file holds when read back with
// the scene reader (nodes, transforms, meshes, materials, textures, cameras, lights, sampled
// animation, skinning in bone batches), the texture rules, and the failures.
#include "GltfFixture.h"
#include "ImportTestSupport.h"

#include "gltools/QORTDecompress.h"
#include "gltools/QORTTexture.h"
#include "import/MoxImport.h"
#include "scene/SceneModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace ImportTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A unit quad in the XY plane facing +Z: positions, normals, texture coordinates, two triangles.
struct QuadAccessors {
  // Accessor numbers as the fixture handed them out. They mean something only in the JSON of that
  // same fixture.
  int pos, nrm, uv, idx;
};
QuadAccessors AddQuad(GltfFixture& g, float size = 1.0f) {
  QuadAccessors q;
  // The corners run counterclockwise seen from +Z, and the triangles 0 1 2 and 0 2 3 keep that
  // order, so both face +Z. The face test further down relies on it.
  q.pos = g.Floats({0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0}, "VEC3", true);
  q.nrm = g.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  q.uv = g.Floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");  // glTF: v = 0 at the top of the picture
  q.idx = g.Indices({0, 1, 2, 0, 2, 3});
  return q;
}

// With the default of -1 the material key is left out altogether, which in glTF means a primitive
// without a material.
std::string QuadMesh(const QuadAccessors& q, int material = -1) {
  std::string p = "{\"attributes\":{\"POSITION\":" + std::to_string(q.pos) + ",\"NORMAL\":" + std::to_string(q.nrm) +
                  ",\"TEXCOORD_0\":" + std::to_string(q.uv) + "},\"indices\":" + std::to_string(q.idx);
  if (material >= 0) p += ",\"material\":" + std::to_string(material);
  return "{\"primitives\":[" + p + "}]}";
}

// One textured quad whose material's base colour map is `uri`.
void TexturedQuadFile(const std::string& path, const std::string& uri) {
  // The uri goes into the JSON as it is, so a caller has to escape backslashes itself.
  // metallicFactor is written as 0 because glTF takes 1 when it is absent, and that would darken
  // the diffuse colour.
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g), 0));
  g.images.push_back("{\"uri\":\"" + uri + "\"}");
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"name":"Painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0}})");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(path);
}

// ------------------------------------------------------------------------------ node tree

TEST(Import, NodeTreeKeepsNamesParentsAndTransforms) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  // root: moved, turned 90 degrees about Y, scaled 2; its child moved by (0, 1, 0) with the quad.
  const double h = std::sqrt(0.5);
  // A quaternion holds the sine and cosine of half the angle. For 90 degrees both are the square
  // root of 0.5, about 0.7071, here on the Y axis and in w.
  g.nodes.push_back("{\"name\":\"base\",\"children\":[1,2],\"translation\":[1,2,3],\"rotation\":[0," +
                    GltfFixture::Number(h) + ",0," + GltfFixture::Number(h) + "],\"scale\":[2,2,2]}");
  g.nodes.push_back(R"({"name":"arm","mesh":0,"translation":[0,1,0]})");
  g.nodes.push_back(R"({"name":"tip","translation":[3,0,0]})");
  g.roots = {0};
  g.Write(dir.Path("tree.gltf"));

  Imported r = RunImport(dir.Path("tree.gltf"), dir.Path("tree.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  SceneModel& m = r.scene->model;
  // Nodes are looked up by name because the importer orders them anew: arm is the second node of
  // the file but becomes node 0, as the node with the mesh.
  const int base = FindNode(m, "base"), arm = FindNode(m, "arm"), tip = FindNode(m, "tip");
  ASSERT_GE(base, 0);
  ASSERT_GE(arm, 0);
  ASSERT_GE(tip, 0);
  EXPECT_EQ(m.nodes[arm].parentIndex, base);
  EXPECT_EQ(m.nodes[tip].parentIndex, base);
  EXPECT_EQ(m.numMeshNodes, 1);
  EXPECT_EQ(arm, 0) << "mesh nodes come first";
  // The arm's origin: base's rotation takes (0, 1, 0) to itself, the scale doubles it.
  ExpectPoint(WorldOrigin(m, arm, 0), {1, 4, 3}, 1e-5, "arm");
  // The tip: (3, 0, 0) turned about Y by 90 degrees is (0, 0, -3), doubled, moved.
  ExpectPoint(WorldOrigin(m, tip, 0), {1, 2, -3}, 1e-5, "tip");
  // The quad's corner (1, 0, 0) in world space.
  Mat4 w;
  m.WorldMatrix(arm, w);
  // Worked through: arm moves (1, 0, 0) to (1, 1, 0), the scale makes it (2, 2, 0), the turn about
  // Y gives (0, 2, -2), and the translation of base ends at (1, 4, 1). Applying the three in
  // another order would give a different point.
  ExpectPoint(Transform(w, {1, 0, 0}), {1, 4, 1}, 1e-5, "quad corner");
  EXPECT_EQ(r.summary.frames, 0) << "no animation";
  for (int i = 0; i < m.numNodes; ++i) EXPECT_EQ(m.nodes[i].animationFlags, 0u) << m.nodes[i].name;
  EXPECT_EQ(r.summary.triangles, 2);
  // The summary has to agree with the file as read back, not just with what the importer meant to
  // write.
  EXPECT_EQ(r.summary.nodes, m.numNodes);
}

TEST(Import, MeshesAreInterleavedWithSixteenBitIndices) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g, 2.0f)));
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("quad.gltf"));
  Imported r = RunImport(dir.Path("quad.gltf"), dir.Path("quad.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  const SceneMesh& mesh = r.scene->model.meshes[0];
  ASSERT_NE(mesh.interleaved, nullptr);
  EXPECT_EQ(mesh.numVertices, 4);
  EXPECT_EQ(mesh.numFaces, 2);
  EXPECT_EQ(mesh.faces.type, VertexDataType::UnsignedShort);
  EXPECT_EQ(mesh.normals.count, 3);
  ASSERT_EQ(mesh.numUVSets, 1);
  EXPECT_EQ(mesh.tangents.count, 0) << "no normal map, no tangents";
  // Every corner of the quad is there with its normal; texture coordinates flipped to v = 0 at
  // the bottom of the picture (the glTF file has v = 0 at the top).
  std::set<std::pair<int, int>> corners;
  // The importer may reorder vertices, so the corners are collected in a set instead of being
  // compared by index. Four vertices that give four different corners mean that each occurs once.
  for (int i = 0; i < mesh.numVertices; ++i) {
    const V3d p = Attribute(mesh, mesh.positions, i), n = Attribute(mesh, mesh.normals, i);
    const V3d uv = Attribute(mesh, mesh.uvSets[0], i);
    corners.insert({int(std::lround(p.x)), int(std::lround(p.y))});
    ExpectPoint(n, {0, 0, 1}, 1e-6, "normal");
    // The quad is 2 wide, so u is x / 2. For v, the corner (2, 0) has v = 1 in the file, which the
    // flip turns into 0, the same as y / 2.
    EXPECT_NEAR(uv.x, p.x / 2, 1e-6);
    EXPECT_NEAR(uv.y, p.y / 2, 1e-6);
  }
  EXPECT_EQ(corners, (std::set<std::pair<int, int>>{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  // Triangles keep facing +Z.
  for (int f = 0; f < mesh.numFaces; ++f) {
    const V3d a = Attribute(mesh, mesh.positions, Index(mesh, f * 3)), b = Attribute(mesh, mesh.positions, Index(mesh, f * 3 + 1)),
              c = Attribute(mesh, mesh.positions, Index(mesh, f * 3 + 2));
    // This is the Z part of the cross product of two edges, twice the signed area. It is positive
    // for corners that run counterclockwise seen from +Z, and a reversed triangle would make it
    // negative.
    EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << "face " << f;
  }
}

TEST(Import, PointsAndLinesAreLeftOutWithAWarning) {
  TempDir dir;
  GltfFixture g;
  const QuadAccessors q = AddQuad(g);
  g.meshes.push_back(QuadMesh(q));
  // Mode 1 is a list of lines in glTF; a primitive that names no mode, like the quad's, is made of
  // triangles.
  g.meshes.push_back("{\"name\":\"wire\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(q.pos) +
                     "},\"mode\":1}]}");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.nodes.push_back(R"({"name":"wire","mesh":1})");
  g.roots = {0, 1};
  g.Write(dir.Path("lines.gltf"));
  Imported r = RunImport(dir.Path("lines.gltf"), dir.Path("lines.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  // The wire mesh had nothing but lines, so it is dropped whole and only the quad's mesh is
  // written.
  EXPECT_EQ(r.scene->model.numMeshes, 1);
  EXPECT_EQ(CountContaining(r.warnings, "points or lines left out"), 1) << Joined(r.warnings);
  EXPECT_GE(FindNode(r.scene->model, "wire"), 0) << "the node stays, as a plain node";
}

// ------------------------------------------------------------------------------- textures

TEST(Import, TexturedMeshGetsAMipmappedPowerOfTwoQorTextureTheRightWayUp) {
  TempDir dir;
  // 6 x 5 picture: the top two rows red, the rest blue.
  Rgba pic(6, 5);
  // Row 0 of the picture is its top, so y = 0 and 1 are red and y = 2 to 4 are blue.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) pic.Set(x, y, y < 2 ? 0xFF0000FFu : 0x0000FFFFu);
  ASSERT_TRUE(WritePng(dir.Path("wood.png"), pic));
  TexturedQuadFile(dir.Path("crate.gltf"), "wood.png");
  Imported r = RunImport(dir.Path("crate.gltf"), dir.Path("crate.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
  const SceneModel& m = r.scene->model;
  ASSERT_EQ(m.numTextures, 1);
  // The scene names the texture by the picture's base name with the new extension and without a
  // folder, since it is written beside the MOX file.
  EXPECT_STREQ(m.textures[0].fileName, "wood.qor");
  ASSERT_EQ(m.numMaterials, 1);
  EXPECT_STREQ(m.materials[0].name, "Painted");
  EXPECT_EQ(m.materials[0].diffuseTexture, 0);
  EXPECT_EQ(m.nodes[0].materialIndex, 0);
  Qor q = ReadQor(dir.Path("wood.qor"));
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.pixelType, QORT_PIXEL_ETC);
  // Each side goes to a power of two on its own: 6 becomes 8 and 5 becomes 4, so a side can shrink
  // as well as grow.
  EXPECT_EQ(q.width, 8u);
  EXPECT_EQ(q.height, 4u);
  // Below the full 8 x 4 picture come 4 x 2, 2 x 1 and 1 x 1, which makes three smaller levels.
  EXPECT_EQ(q.header.mipMapCount, 3u);
  // Row 0 of the texture is texture coordinate v = 0, the bottom of the picture: blue.
  EXPECT_GT(q.At(3, 0)[2], 200);
  EXPECT_LT(q.At(3, 0)[0], 60);
  // The limits are loose because ETC works on blocks of 4 x 4 texels. The texture is 4 high, so a
  // block here holds both the red and the blue rows and neither comes back exactly.
  EXPECT_GT(q.At(3, 3)[0], 160) << "the top row is red";
  EXPECT_LT(q.At(3, 3)[2], 90) << "the top row is red";
}

// Which pixel type each picture and mode give.
struct EncodingCase {
  // Becomes the ending of the test's name in GoogleTest, so it must be unique among the cases and
  // made of letters, digits and underscores.
  const char* name;
  // The text a user would give for the texture mode; ParseTextureMode turns it into the option.
  const char* mode;
  int alpha;  // 0 opaque, 1 alpha only 0 or 255, 2 graded alpha
  uint32_t pixelType;
};

class ImportEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ImportEncoding, PixelTypeFollowsTheModeAndTheAlpha) {
  const EncodingCase& c = GetParam();
  TempDir dir;
  Rgba pic(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Opaque is 255 throughout. The cut-out is 0 in the left half and 255 in the right. The
      // graded alpha is x * 17, which runs from 0 at x = 0 to 255 at x = 15.
      const uint32_t a = c.alpha == 0 ? 255 : c.alpha == 1 ? (x < 8 ? 0 : 255) : uint32_t(x * 17);
      pic.Set(x, y, 0x20A04000u | a);
    }
  ASSERT_TRUE(WritePng(dir.Path("leaf.png"), pic));
  TexturedQuadFile(dir.Path("leaf.gltf"), "leaf.png");
  MoxImport::ImportOptions o;
  ASSERT_TRUE(MoxImport::ParseTextureMode(c.mode, &o.textures));
  Imported r = RunImport(dir.Path("leaf.gltf"), dir.Path("leaf.MOX"), o);
  ASSERT_TRUE(r.ok) << r.error;
  Qor q = ReadQor(dir.Path("leaf.qor"));
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.pixelType, c.pixelType);
  // 16 is a power of two already, so the size must stay, and the texels read below are those of
  // the picture at the same place.
  EXPECT_EQ(q.width, 16u);
  // The decoded texture keeps the picture's alpha where the type holds it.
  const uint8_t* left = q.At(2, 5);
  // Column 2 lies in the half the cut-out makes transparent and column 13 in the opaque one. Row 5
  // can be any row, since alpha does not change with y.
  const uint8_t* right = q.At(13, 5);
  // Four bits of alpha hold both ends of the range exactly: 0 and 15 widen to 0 and 255. The
  // comparison can be strict although the type is coarse.
  if (c.alpha == 1 && c.pixelType == QORT_PIXEL_RGBA4444) {
    EXPECT_EQ(left[3], 0);
    EXPECT_EQ(right[3], 255);
  } else if (c.alpha == 1) {  // QORTC: alpha blurred over its blocks
    EXPECT_LT(left[3], 100);
    EXPECT_GT(right[3], 200);
  } else if (c.alpha == 2 && c.pixelType == QORT_PIXEL_RGBA8888) {
    // Eight bits keep every step, so the values are the ones painted: 2 * 17 = 34 and 13 * 17 =
    // 221.
    EXPECT_EQ(left[3], 34);
    EXPECT_EQ(right[3], 221);
  } else if (c.alpha == 0) {
    EXPECT_EQ(left[3], 255);
  }
  // Checked on the right side, where alpha is above 0 in each case. The allowance of 24 around 160
  // covers the loss of the compressed types and of four bits per channel.
  EXPECT_NEAR(right[1], 0xA0, 24) << "green channel";
}

// ETC1 has no alpha, so the etc1 mode is only a preference: a cut-out picture goes to RGBA4444 and
// graded alpha to RGBA8888. The qortc2 case keeps its type for a cut-out, and rgba stays at
// RGBA8888 even for an opaque picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportEncoding,
    ::testing::Values(EncodingCase{"OpaqueEtc1", "etc1", 0, QORT_PIXEL_ETC},
                      EncodingCase{"CutOutEtc1", "etc1", 1, QORT_PIXEL_RGBA4444},
                      EncodingCase{"GradedAlphaEtc1", "etc1", 2, QORT_PIXEL_RGBA8888},
                      EncodingCase{"OpaqueQortc4", "qortc4", 0, QORT_PIXEL_QORTC4},
                      EncodingCase{"CutOutQortc2", "qortc2", 1, QORT_PIXEL_QORTC2},
                      EncodingCase{"OpaqueRgba", "rgba", 0, QORT_PIXEL_RGBA8888}),
    [](const ::testing::TestParamInfo<EncodingCase>& i) { return std::string(i.param.name); });

TEST(Import, TextureNamedByAWindowsPathIsFoundBesideTheInputInAnyCase) {
  TempDir dir;
  Rgba pic(4, 4, 0x808080FFu);
  ASSERT_TRUE(WritePng(dir.Path("brick.png"), pic));
  // Four backslashes in the source are two in the JSON, which stand for one in the name. The
  // folders do not exist here, and the file's name differs in case from brick.png on the disk.
  TexturedQuadFile(dir.Path("wall.gltf"), "C:\\\\Users\\\\artist\\\\Textures\\\\Brick.PNG");
  Imported r = RunImport(dir.Path("wall.gltf"), dir.Path("wall.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(CountContaining(r.warnings, "not found"), 0) << Joined(r.warnings);
  ASSERT_EQ(r.scene->model.numTextures, 1);
  EXPECT_EQ(r.scene->model.materials[0].diffuseTexture, 0);
  ASSERT_EQ(r.summary.textures.size(), 1u);
  // The summary gives the path that was really opened, with the spelling on the disk, and not the
  // one the scene names.
  EXPECT_EQ(r.summary.textures[0].source, dir.Path("brick.png"));
  EXPECT_TRUE(ReadQor(dir.Path(r.scene->model.textures[0].fileName)).ok);
}

TEST(Import, MissingTextureWarnsAndKeepsTheColourOrFailsWhenStrict) {
  TempDir dir;
  TexturedQuadFile(dir.Path("bare.gltf"), "textures/nowhere.png");
  Imported r = RunImport(dir.Path("bare.gltf"), dir.Path("bare.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(CountContaining(r.warnings, "nowhere.png not found"), 1) << Joined(r.warnings);
  // Just one warning in all: the missing picture must not be reported again for the texture or the
  // material that uses it.
  EXPECT_EQ(r.warnings.size(), 1u) << Joined(r.warnings);
  EXPECT_EQ(r.scene->model.numTextures, 0);
  // -1 stands for no texture, so the material does not point into the empty texture list.
  EXPECT_EQ(r.scene->model.materials[0].diffuseTexture, -1);

  // A folder of its own, because the first import has left bare.MOX in the other one and the
  // listing below must show what the strict run did.
  TempDir strictDir;
  TexturedQuadFile(strictDir.Path("bare.gltf"), "textures/nowhere.png");
  MoxImport::ImportOptions o;
  o.strict = true;
  Imported s = RunImport(strictDir.Path("bare.gltf"), strictDir.Path("bare.MOX"), o);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("nowhere.png not found"), std::string::npos) << s.error;
  EXPECT_EQ(strictDir.Files(), (std::set<std::string>{"bare.gltf", "bare.bin"})) << "nothing written";
}

TEST(Import, EmbeddedPictureBecomesATextureNamedAfterTheScene) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g), 0));
  Rgba pic(8, 8, 0x10C010FFu);
  // The picture's bytes go into the scene itself, so there is no file name from which the texture
  // could take its name.
  g.EmbeddedImage(PngBytes(pic));
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"name":"Moss","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("moss.gltf"));
  Imported r = RunImport(dir.Path("moss.gltf"), dir.Path("garden.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.scene->model.numTextures, 1);
  const std::string file = r.scene->model.textures[0].fileName;
  // The prefix comes from the output, garden.MOX, and not from the input, moss.gltf. Scenes
  // written into one folder under different names thus get different prefixes.
  EXPECT_EQ(file.rfind("garden_", 0), 0u) << file;
  Qor q = ReadQor(dir.Path(file));
  ASSERT_TRUE(q.ok);
  // The picture's green is 0xC0 = 192 and its red 0x10 = 16. The limits leave room for the loss in
  // compression but not for swapped channels.
  EXPECT_GT(q.At(4, 4)[1], 170);
  EXPECT_LT(q.At(4, 4)[0], 60);
}

// ------------------------------------------------------------------------------ materials

TEST(Import, MetallicRoughnessIsApproximatedAsTheUsageTextSays) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g), 0));
  // The values make the results easy to follow. With B = (1, 0.8, 0.2) and M = 1, the diffuse
  // colour is B x 0.5 = (0.5, 0.4, 0.1). With R = 0.5, the specular colour has the factor 1 - 0.5,
  // so it comes out the same here.
  g.materials.push_back(
      R"({"name":"Gold","pbrMetallicRoughness":{"baseColorFactor":[1,0.8,0.2,0.5],"metallicFactor":1,"roughnessFactor":0.5}})");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("gold.gltf"));
  Imported r = RunImport(dir.Path("gold.gltf"), dir.Path("gold.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  const SceneMaterial& mat = r.scene->model.materials[0];
  EXPECT_STREQ(mat.name, "Gold");
  ExpectPoint(ToV3d(mat.diffuseColour), {0.5, 0.4, 0.1}, 1e-5, "diffuse = B x (1 - M/2)");
  ExpectPoint(ToV3d(mat.ambientColour), {0.5, 0.4, 0.1}, 1e-5, "ambient = diffuse");
  ExpectPoint(ToV3d(mat.specularColour), {0.5, 0.4, 0.1}, 1e-5, "specular = B x (1 - R) for a metal");
  // Exponent 2 / 0.5^4 - 2 = 30: gloss (log2(30) - 2) / 10.
  EXPECT_NEAR(mat.shininess, (std::log2(30.0) - 2) / 10, 1e-5);
  // The fourth number of baseColorFactor. It is kept apart from the colours, which are not
  // multiplied by it.
  EXPECT_NEAR(mat.materialScalar, 0.5, 1e-6) << "opacity";
}

// ---------------------------------------------------------------------- cameras and lights

TEST(Import, CameraAndEachLightKindComeOverPlacedAsInTheFile) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  g.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.8,"aspectRatio":1.5,"znear":0.5,"zfar":500}})");
  g.lights.push_back(R"({"type":"directional","color":[1,0.5,0.25],"intensity":1})");
  g.lights.push_back(R"({"type":"point","color":[0,1,0],"intensity":1})");
  g.lights.push_back(R"({"type":"spot","color":[1,1,1],"intensity":1,"spot":{"innerConeAngle":0.2,"outerConeAngle":0.4}})");
  const double h = std::sqrt(0.5);
  // A turn of -90 degrees about X. Lights and cameras in glTF look along their own -Z, so a light
  // with this rotation shines straight down.
  const std::string down = "[" + GltfFixture::Number(-h) + ",0,0," + GltfFixture::Number(h) + "]";  // -Z turned to -Y
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.nodes.push_back(R"({"name":"eye","camera":0,"translation":[0,2,10]})");
  g.nodes.push_back(R"({"name":"sun","rotation":)" + down + R"(,"extensions":{"KHR_lights_punctual":{"light":0}}})");
  g.nodes.push_back(R"({"name":"bulb","translation":[4,5,6],"extensions":{"KHR_lights_punctual":{"light":1}}})");
  g.nodes.push_back(R"({"name":"lamp","translation":[0,8,0],"rotation":)" + down +
                    R"(,"extensions":{"KHR_lights_punctual":{"light":2}}})");
  g.roots = {0, 1, 2, 3, 4};
  g.Write(dir.Path("set.gltf"));
  Imported r = RunImport(dir.Path("set.gltf"), dir.Path("set.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  SceneModel& m = r.scene->model;
  ASSERT_EQ(m.numCameras, 1);
  ASSERT_EQ(m.numLights, 3);
  // The nodes are stored in groups: those with meshes, then the lights, then the cameras. The
  // first camera's node therefore follows numMeshNodes + numLights others.
  const SceneNode& camNode = m.nodes[m.numMeshNodes + m.numLights];
  EXPECT_STREQ(camNode.name, "eye");
  const SceneCamera& cam = m.cameras[camNode.objectIndex];
  // No target node: the direction the camera looks in has to come from its own node's rotation, as
  // in glTF.
  EXPECT_EQ(cam.targetIndex, -1);
  // The file gives the vertical angle, 0.8. Half of it has a tangent of about 0.423; times the
  // aspect ratio of 1.5 that is 0.634, whose angle doubled is about 1.13.
  EXPECT_NEAR(cam.fov, 2 * std::atan(1.5 * std::tan(0.4)), 1e-4) << "horizontal field of view";
  EXPECT_NEAR(cam.near, 0.5, 1e-6);
  EXPECT_NEAR(cam.far, 500, 1e-3);
  Vec3 pos, target, up;
  // The frame is set before the camera and the lights are asked for their pose, so both are read
  // at frame 0.
  m.SetAnimationFrame(0);
  m.CameraView(0, pos, target, up);
  ExpectPoint(ToV3d(pos), {0, 2, 10}, 1e-5, "camera position");
  ExpectPoint(ToV3d(target) - ToV3d(pos), {0, 0, -1}, 1e-5, "camera looks along -Z");
  ExpectPoint(ToV3d(up), {0, 1, 0}, 1e-5, "camera up");

  // Maps a light's name to its place among the lights, since their order in the file read back is
  // not assumed. LightPose takes this place directly; for the node, numMeshNodes has to be added.
  std::map<std::string, int> byName;
  for (int i = 0; i < m.numLights; ++i) byName[m.nodes[m.numMeshNodes + i].name] = i;
  ASSERT_EQ(byName.size(), 3u);
  Vec3 lp, ld;
  const int sun = byName["sun"], bulb = byName["bulb"], lamp = byName["lamp"];
  EXPECT_EQ(m.lights[m.nodes[m.numMeshNodes + sun].objectIndex].type, 1) << "directional";
  EXPECT_EQ(m.lights[m.nodes[m.numMeshNodes + bulb].objectIndex].type, 0) << "point";
  // The node's objectIndex leads to the entry in the list of lights, which need not be in the
  // order of the nodes.
  const SceneLight& spot = m.lights[m.nodes[m.numMeshNodes + lamp].objectIndex];
  EXPECT_EQ(spot.type, 2);
  ExpectPoint(ToV3d(m.lights[m.nodes[m.numMeshNodes + sun].objectIndex].colour), {1, 0.5, 0.25}, 1e-6, "sun colour");
  m.LightPose(sun, lp, ld);
  ExpectPoint(ToV3d(ld), {0, -1, 0}, 1e-5, "the sun shines down");
  m.LightPose(bulb, lp, ld);
  ExpectPoint(ToV3d(lp), {4, 5, 6}, 1e-5, "bulb position");
  m.LightPose(lamp, lp, ld);
  ExpectPoint(ToV3d(lp), {0, 8, 0}, 1e-5, "lamp position");
  ExpectPoint(ToV3d(ld), {0, -1, 0}, 1e-5, "lamp direction");
  // The outer cone angle of 0.4 is measured from the axis, which makes 0.8 across the whole cone.
  // The range accepts either way of stating it.
  EXPECT_GT(spot.falloffAngle, 0.39f);
  EXPECT_LT(spot.falloffAngle, 0.81f);
}

// ------------------------------------------------------------------------------ animation

TEST(Import, AnimatedNodeIsSampledAtEveryFrame) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  const int times = g.Floats({0, 1, 2}, "SCALAR", true);
  const int moves = g.Floats({0, 0, 0, 10, 0, 0, 10, 20, 0}, "VEC3");
  const double s = std::sin(kPi / 4), c = std::cos(kPi / 4);
  // Each quaternion has the sine of half the angle in y and the cosine in w. For 90 degrees that
  // is the sine and cosine of 45 degrees, and for 180 degrees it is (0, 1, 0, 0).
  const int turns = g.Floats({0, 0, 0, 1, 0, float(s), 0, float(c), 0, 1, 0, 0}, "VEC4");  // 0, 90, 180 about Y
  g.animations.push_back("{\"name\":\"Slide\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}},"
                         "{\"sampler\":1,\"target\":{\"node\":0,\"path\":\"rotation\"}}],\"samplers\":["
                         "{\"input\":" + std::to_string(times) + ",\"output\":" + std::to_string(moves) + "},"
                         "{\"input\":" + std::to_string(times) + ",\"output\":" + std::to_string(turns) + "}]}");
  g.nodes.push_back(R"({"name":"slider","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("slide.gltf"));
  MoxImport::ImportOptions o;
  o.fps = 10;
  Imported r = RunImport(dir.Path("slide.gltf"), dir.Path("slide.MOX"), o);
  ASSERT_TRUE(r.ok) << r.error;
  SceneModel& m = r.scene->model;
  // Each key of the file falls on a frame at this rate: 0, 1 and 2 seconds are frames 0, 10 and
  // 20.
  ASSERT_EQ(m.numFrames, 21) << "2 s at 10 fps, both ends";
  char text[32] = {};
  SceneModel attachments;
  // The buffer is zeroed and its last byte is held back from the reader, so the text is terminated
  // whatever its length. A second model is used, which leaves the one under test as it was loaded.
  ASSERT_EQ(attachments.LoadFromMemory(r.scene->bytes.data(), uint32_t(r.scene->bytes.size()), text, sizeof text - 1,
                                       nullptr, 0),
            0);
  EXPECT_STREQ(text, "fps=10\n") << "the first text attachment states the rate, for players";
  EXPECT_EQ(r.summary.clips, std::vector<std::string>{"Slide"});
  EXPECT_EQ(m.nodes[0].animationFlags & 3u, 3u) << "position and rotation animated";
  // Frames 5 and 15 lie half way between keys. At 0.5 s the node is at x = 5 and turned 45
  // degrees; at 1.5 s it is half way up the second move, at (10, 10, 0), and turned 135 degrees.
  const struct { int frame; V3d origin; double angle; } keys[] = {
      {0, {0, 0, 0}, 0}, {5, {5, 0, 0}, kPi / 4}, {10, {10, 0, 0}, kPi / 2}, {15, {10, 10, 0}, 3 * kPi / 4}, {20, {10, 20, 0}, kPi}};
  for (const auto& k : keys) {
    // WorldMatrix gives the pose of the current frame, so the frame has to be set first.
    m.SetAnimationFrame(float(k.frame));
    Mat4 w;
    m.WorldMatrix(0, w);
    ExpectPoint(Transform(w, {0, 0, 0}), k.origin, 1e-4, "origin");
    // (1, 0, 0) turned about Y by the angle: (cos a, 0, -sin a).
    ExpectPoint(Transform(w, {1, 0, 0}) - k.origin, {std::cos(k.angle), 0, -std::sin(k.angle)}, 1e-4, "turned x axis");
  }
}

// Clips in the way Blender writes one per object's action: "Short" moves box 0 by 1 along X in
// one second, "Long" box 1 by 3 along Y in three seconds, "Again" box 0 once more.
void ClipsFile(const std::string& path) {
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  // The keys of the two time lines serve three clips: Again borrows the input and output of Long
  // and differs only in the node it moves.
  const int t1 = g.Floats({0, 1}, "SCALAR", true), t3 = g.Floats({0, 3}, "SCALAR", true);
  const int alongX = g.Floats({0, 0, 0, 1, 0, 0}, "VEC3"), alongY = g.Floats({0, 0, 0, 0, 3, 0}, "VEC3");
  const struct { const char* name; int input, output, node; } clips[] = {
      {"Short", t1, alongX, 0}, {"Long", t3, alongY, 1}, {"Again", t3, alongY, 0}};
  for (const auto& k : clips)
    g.animations.push_back(std::string("{\"name\":\"") + k.name + "\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":" +
                           std::to_string(k.node) + ",\"path\":\"translation\"}}],\"samplers\":[{\"input\":" +
                           std::to_string(k.input) + ",\"output\":" + std::to_string(k.output) + "}]}");
  g.nodes.push_back(R"({"name":"box0","mesh":0})");
  g.nodes.push_back(R"({"name":"box1","mesh":0})");
  g.roots = {0, 1};
  g.Write(path);
}

TEST(Import, ClipsOfDifferentNodesPlayTogetherAndAClipOfTheSameNodeIsLeftOutByName) {
  TempDir dir;
  ClipsFile(dir.Path("clips.gltf"));
  std::vector<MoxImport::ClipInfo> clips;
  std::string why;
  // The list is made from the file alone, before any import, and has to foretell what the import
  // below plays and leaves out.
  ASSERT_TRUE(MoxImport::ListClips(dir.Path("clips.gltf"), &clips, &why)) << why;
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[1].name, "Long");
  EXPECT_NEAR(clips[1].seconds, 3.0, 1e-6);
  // -1 says that nothing stands in the clip's way. Otherwise leftOutFor is the index of the
  // earlier clip that already moves the same node.
  EXPECT_EQ(clips[0].leftOutFor, -1);
  EXPECT_EQ(clips[1].leftOutFor, -1);
  EXPECT_EQ(clips[2].leftOutFor, 0) << "Again animates box0, which Short animates";

  Imported r = RunImport(dir.Path("clips.gltf"), dir.Path("clips.MOX"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.summary.clips, (std::vector<std::string>{"Short", "Long"}));
  SceneModel& m = r.scene->model;
  ASSERT_EQ(m.numFrames, 91) << "one time line as long as the longest clip, 3 s at 30 fps";
  const int box0 = FindNode(m, "box0"), box1 = FindNode(m, "box1");
  ASSERT_GE(box0, 0);
  ASSERT_GE(box1, 0);
  // Frame 15 is 0.5 s. Box 0 is half way along its 1 unit, and box 1 has done a sixth of its 3
  // units, 0.5 as well. At frame 90 box 0 has been at rest for 2 seconds and must still be at 1,
  // not back at its start.
  const struct { float frame; V3d box0, box1; } keys[] = {
      {0, {0, 0, 0}, {0, 0, 0}}, {15, {0.5, 0, 0}, {0, 0.5, 0}}, {30, {1, 0, 0}, {0, 1, 0}}, {90, {1, 0, 0}, {0, 3, 0}}};
  for (const auto& k : keys) {
    ExpectPoint(WorldOrigin(m, box0, k.frame), k.box0, 1e-4, "box0: Short, then holding its last pose");
    ExpectPoint(WorldOrigin(m, box1, k.frame), k.box1, 1e-4, "box1: Long");
  }
  // One warning covers the clips left out, and the next check wants the clip's name in it, so that
  // a user knows what to ask for.
  ASSERT_EQ(CountContaining(r.warnings, "animation"), 1u) << Joined(r.warnings);
  EXPECT_NE(CountContaining(r.warnings, "left out: Again ("), 0u) << Joined(r.warnings);
}

TEST(Import, AClipChosenByNameOrIndexPlaysAlone) {
  TempDir dir;
  ClipsFile(dir.Path("clips.gltf"));
  // A clip is given by its name or by its index as text. The indices are 0 to 2, so "3" is just
  // past the end. Again can be chosen although the import without a choice leaves it out. One
  // second at 30 fps is 31 frames, three seconds are 91.
  const struct { const char* clip; int frames; bool box0Moves, box1Moves; bool ok; } cases[] = {
      {"Long", 91, false, true, true}, {"1", 91, false, true, true}, {"0", 31, true, false, true},
      {"Again", 91, true, false, true}, {"Walk", 0, false, false, false}, {"3", 0, false, false, false}};
  for (const auto& k : cases) {
    MoxImport::ImportOptions o;
    o.clip = k.clip;
    Imported r = RunImport(dir.Path("clips.gltf"), dir.Path("clips.MOX"), o);
    EXPECT_EQ(r.ok, k.ok) << k.clip << ": " << r.error;
    if (!r.ok) {
      // The message must lead the user to the option that lists the clips.
      EXPECT_NE(r.error.find("--list"), std::string::npos) << r.error;
      continue;
    }
    SceneModel& m = r.scene->model;
    EXPECT_EQ(m.numFrames, k.frames) << k.clip;
    // Frame 30 is one second in, when a box that moves is 1 unit from the origin in each of these
    // clips. The limit of 0.1 tells that from a box at rest.
    EXPECT_EQ(Length(WorldOrigin(m, FindNode(m, "box0"), 30) - V3d{}) > 0.1, k.box0Moves) << k.clip;
    EXPECT_EQ(Length(WorldOrigin(m, FindNode(m, "box1"), 30) - V3d{}) > 0.1, k.box1Moves) << k.clip;
    // Leaving out the other clips is what the user asked for here, so it must not be reported.
    EXPECT_EQ(CountContaining(r.warnings, "animation"), 0u) << k.clip << ": " << Joined(r.warnings);
  }
}

// ------------------------------------------------------------------------------- skinning

// A strip along X with one bone per unit (12 bones, each a root node at (k, 0, 0)); vertices at
// whole x follow bone x alone, vertices at x + 0.5 share bones x and x + 1 half and half. Bone k
// rises by k / 2 over the one-second clip.
void SkinnedStripFile(const std::string& path) {
  // More bones than the 8 that fit into one batch, so the importer is forced to split the mesh.
  constexpr int kBones = 12;
  GltfFixture g;
  std::vector<float> pos, ibm, times = {0, 1}, weights;
  std::vector<uint8_t> joints;
  std::vector<uint16_t> idx;
  // i runs from 0 to 22 in steps of half a unit: 23 columns of two vertices, or 46 vertices and 44
  // triangles. The last column is at x = 11, on the last bone.
  for (int i = 0; i <= 2 * (kBones - 1); ++i) {
    const float x = i * 0.5f;
    for (float z : {-0.5f, 0.5f}) {
      pos.insert(pos.end(), {x, 0, z});
      const int k = i / 2;
      if (i % 2 == 0) {
        joints.insert(joints.end(), {uint8_t(k), 0, 0, 0});
        weights.insert(weights.end(), {1, 0, 0, 0});
      } else {
        // i is odd here and at most 21, so k + 1 is at most 11 and names a bone that exists.
        joints.insert(joints.end(), {uint8_t(k), uint8_t(k + 1), 0, 0});
        weights.insert(weights.end(), {0.5f, 0.5f, 0, 0});
      }
    }
    if (i > 0) {
      // a and b are the first vertices of the previous column and of this one; the second vertex
      // of a column is one more. For i = 1 the triangles are 0 1 2 and 2 1 3, which share an edge.
      const uint16_t a = uint16_t((i - 1) * 2), b = uint16_t(i * 2);
      idx.insert(idx.end(), {a, uint16_t(a + 1), b, b, uint16_t(a + 1), uint16_t(b + 1)});
    }
  }
  // The matrices are stored by columns, so the translation is in the last four numbers. Moving by
  // -k takes a vertex from the strip's space into that of bone k, which stands at x = k.
  for (int k = 0; k < kBones; ++k) ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(-k), 0, 0, 1});
  const int p = g.Floats(pos, "VEC3", true), j = g.Joints(joints), w = g.Floats(weights, "VEC4"), ix = g.Indices(idx);
  const int inv = g.Floats(ibm, "MAT4"), t = g.Floats(times, "SCALAR", true);
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"JOINTS_0\":" +
                     std::to_string(j) + ",\"WEIGHTS_0\":" + std::to_string(w) + "},\"indices\":" + std::to_string(ix) + "}]}");
  std::string jointList, channels, samplers;
  for (int k = 0; k < kBones; ++k) {
    g.nodes.push_back("{\"name\":\"bone" + std::to_string(k) + "\",\"translation\":[" + std::to_string(k) + ",0,0]}");
    // The animated translation replaces the node's own, so x = k has to be repeated in both keys,
    // or the bone would jump to x = 0.
    const int out = g.Floats({float(k), 0, 0, float(k), k * 0.5f, 0}, "VEC3");
    jointList += (k ? "," : "") + std::to_string(k);
    channels += std::string(k ? "," : "") + "{\"sampler\":" + std::to_string(k) + ",\"target\":{\"node\":" + std::to_string(k) +
                ",\"path\":\"translation\"}}";
    samplers += std::string(k ? "," : "") + "{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(out) + "}";
  }
  // Node number 12, after the bones. The joint list and the channels use k as the node number, so
  // the bones have to be the first nodes added.
  g.nodes.push_back(R"({"name":"strip","mesh":0,"skin":0})");
  g.skins.push_back("{\"joints\":[" + jointList + "],\"inverseBindMatrices\":" + std::to_string(inv) + "}");
  g.animations.push_back("{\"name\":\"Rise\",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}");
  g.roots.clear();
  for (int k = 0; k <= kBones; ++k) g.roots.push_back(k);
  g.Write(path);
}

TEST(Import, SkinWithTwelveBonesIsSplitIntoBatchesWhoseVerticesFollowTheirBones) {
  TempDir dir;
  SkinnedStripFile(dir.Path("strip.gltf"));
  MoxImport::ImportOptions o;
  // One second at 4 fps gives 5 frames, at 0, 0.25, 0.5, 0.75 and 1 s: enough to see the motion
  // while each vertex is checked at each frame.
  o.fps = 4;
  Imported r = RunImport(dir.Path("strip.gltf"), dir.Path("strip.MOX"), o);
  ASSERT_TRUE(r.ok) << r.error;
  SceneModel& m = r.scene->model;
  ASSERT_EQ(m.numFrames, 5);
  const int meshNode = FindNode(m, "strip");
  ASSERT_GE(meshNode, 0);
  ASSERT_LT(meshNode, m.numMeshNodes);
  const SceneMesh& mesh = m.meshes[m.nodes[meshNode].objectIndex];
  const SceneBoneBatches& bb = mesh.boneBatches;
  EXPECT_EQ(bb.maxBonesPerBatch, 8);
  ASSERT_GE(bb.numBatches, 2) << "12 bones need at least two batches";
  // Collected by name in a set, because a bone at the border between two batches may be listed in
  // both.
  std::set<std::string> bonesSeen;
  for (int b = 0; b < bb.numBatches; ++b) {
    EXPECT_LE(bb.boneCounts[b], 8);
    // The table has 8 places for each batch, whether they are filled or not, so batch b begins at
    // b * 8. Its entries are indices of nodes.
    for (int k = 0; k < bb.boneCounts[b]; ++k) bonesSeen.insert(m.nodes[bb.bones[b * 8 + k]].name);
  }
  EXPECT_EQ(bonesSeen.size(), 12u);
  EXPECT_EQ(r.summary.bones, 12);
  EXPECT_EQ(r.summary.batches, bb.numBatches);
  ASSERT_EQ(mesh.boneWeights.count, 4);

  // Every vertex of every batch, skinned as the player does it, lands where the file says.
  int checked = 0;
  for (int frame = 0; frame < m.numFrames; ++frame) {
    const double t = frame / 4.0;
    for (int b = 0; b < bb.numBatches; ++b) {
      // A batch ends where the next one begins. The last has no successor and ends with the mesh's
      // last triangle.
      const int first = bb.faceOffsets[b], end = b + 1 < bb.numBatches ? bb.faceOffsets[b + 1] : mesh.numFaces;
      for (int f = first; f < end; ++f)
        for (int corner = 0; corner < 3; ++corner) {
          const int v = Index(mesh, f * 3 + corner);
          const V3d bind = Attribute(mesh, mesh.positions, v);
          const V3d weights = Attribute(mesh, mesh.boneWeights, v);
          // These indices count within the batch, not over the whole skin. They have to go through
          // the batch's bone list to give a node, which is why they are checked against boneCounts
          // below.
          const uint8_t* bones = BoneIndices(mesh, v);
          m.SetAnimationFrame(float(frame));
          V3d skinned{0, 0, 0};
          double total = 0;
          // A V3d holds three numbers, so the fourth weight is read on its own.
          const double w4[4] = {weights.x, weights.y, weights.z, Weight3(mesh, v)};
          for (int k = 0; k < 4; ++k) {
            // An unused place has weight 0 and its bone index may mean nothing, so it is passed
            // over before the index is checked.
            if (w4[k] <= 0) continue;
            ASSERT_LT(bones[k], bb.boneCounts[b]);
            Mat4 bm;
            m.BoneMatrix(m.nodes[meshNode], m.nodes[bb.bones[b * 8 + bones[k]]], bm);
            skinned = skinned + Transform(bm, bind) * w4[k];
            total += w4[k];
          }
          // With weights that did not add up to 1, the skinned point would be pulled towards the
          // origin or pushed away from it.
          EXPECT_NEAR(total, 1.0, 1e-5);
          // The file: a vertex at x rises with bone floor(x), or half each with the next bone.
          const double k = std::floor(bind.x + 1e-6);
          // At t = 1 a vertex at x = 3 rises by 3 * 0.5 = 1.5. One at x = 3.5 gets half of 1.5 and
          // half of bone 4's 2, which is 1.75 = 3.5 * 0.5. The small margins keep a whole x with a
          // rounding error from counting as a half.
          const double rise = std::fabs(bind.x - k) < 1e-6 ? k * 0.5 * t : (k + 0.5) * 0.5 * t;
          ExpectPoint(skinned, {bind.x, rise, bind.z}, 1e-4, "skinned vertex");
          ++checked;
        }
    }
  }
  // Guards against loops that ran over nothing. The 44 triangles of the file, with three corners
  // and five frames, make 660 checks.
  EXPECT_GT(checked, 200);
}

// glTF gives a skin without inverse bind matrices identity matrices: a vertex at the origin
// bound to a bone at (2, 0, 0) stands at the bone, and rises with it by 1 over the clip.
TEST(Import, SkinWithoutInverseBindMatricesHasIdentityMatrices) {
  TempDir dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", true);
  // Four joints for each of the three vertices, with the whole weight on the first. Joint 0 means
  // the first entry of the skin's joint list, which is node 1, the bone.
  const int j = g.Joints({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const int w = g.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
  const int t = g.Floats({0, 1}, "SCALAR", true), rise = g.Floats({2, 0, 0, 2, 1, 0}, "VEC3");
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" +
                     std::to_string(j) + ",\"WEIGHTS_0\":" + std::to_string(w) + "}}]}");
  g.nodes.push_back(R"({"name":"skinned","mesh":0,"skin":0})");
  g.nodes.push_back(R"({"name":"bone","translation":[2,0,0]})");
  g.skins.push_back(R"({"joints":[1]})");
  g.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"translation\"}}],"
                         "\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(rise) + "}]}");
  g.roots = {0, 1};
  g.Write(dir.Path("bare.gltf"));
  // The same scene as one binary block, buffer included. It is then read from a file and from
  // memory, so that each way in meets a skin without matrices.
  const std::vector<uint8_t> glb = g.Glb();
  WriteText(dir.Path("bare.glb"), std::string(glb.begin(), glb.end()));
  MoxImport::ConvertedScene fromMemory;
  MoxImport::ImportSummary summary;
  std::string why;
  ASSERT_TRUE(MoxImport::ImportFromMemory(glb.data(), glb.size(), "glb", MoxImport::ImportOptions(), nullptr,
                                          &fromMemory, &summary, &why)) << why;
  for (const char* name : {"bare.gltf", "bare.glb"}) {
    Imported r = RunImport(dir.Path(name), dir.Path("bare.MOX"));
    ASSERT_TRUE(r.ok) << name << ": " << r.error;
    SceneModel& m = r.scene->model;
    const int node = FindNode(m, "skinned");
    ASSERT_GE(node, 0);
    // At the default 30 fps, frame 30 is the end of the one-second clip, where the bone has risen
    // by 1.
    for (const auto& [frame, lift] : {std::pair<float, double>{0, 0}, {30, 1}}) {
      const std::vector<V3d> corners = WorldCorners(m, node, frame);
      ASSERT_EQ(corners.size(), 3u) << name;
      // With identity matrices the bone's place is added to the vertex: (0, 0, 0) goes to (2, 0,
      // 0). Had the importer made up the inverse of the bone's rest pose, the vertex would have
      // stayed at the origin.
      ExpectPoint(corners[0], {2, lift, 0}, 1e-4, name);
      ExpectPoint(corners[1], {3, lift, 0}, 1e-4, name);
    }
  }
}

// A live import (mox-view's, again at every save) leaves out only the steps that tidy the
// result: the same triangles at the same places, and vertices joined where the file's writer
// did not share them (an unindexed glTF mesh, OBJ) as well as in a final import.
TEST(Import, ALiveImportGivesTheSameTrianglesAndJoinsUnsharedVertices) {
  TempDir dir;
  {
    GltfFixture g;
    g.meshes.push_back(QuadMesh(AddQuad(g)));
    g.nodes.push_back(R"({"name":"quad","mesh":0})");
    g.roots = {0};
    g.Write(dir.Path("indexed.gltf"));
  }
  {
    GltfFixture g;
    // Two triangles written out as six vertices, so (0, 0, 0) and (1, 1, 0) occur twice with the
    // same normal. Joining them gives the four vertices expected below.
    const int pos = g.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", true);
    const int nrm = g.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                       ",\"NORMAL\":" + std::to_string(nrm) + "}}]}");
    g.nodes.push_back(R"({"name":"quad","mesh":0})");
    g.roots = {0};
    g.Write(dir.Path("unindexed.gltf"));
  }
  WriteText(dir.Path("quad.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n");
  MoxImport::ImportOptions live;
  live.live = true;
  for (const char* name : {"indexed.gltf", "unindexed.gltf", "quad.obj"}) {
    const Imported final = RunImport(dir.Path(name), dir.Path("final.MOX"));
    // Each import has an output of its own, so the live one cannot be compared with itself by
    // mistake.
    const Imported quick = RunImport(dir.Path(name), dir.Path("live.MOX"), live);
    ASSERT_TRUE(final.ok && quick.ok) << name << ": " << final.error << quick.error;
    ASSERT_EQ(quick.scene->model.numMeshes, 1) << name;
    const SceneMesh& a = final.scene->model.meshes[0];
    const SceneMesh& b = quick.scene->model.meshes[0];
    EXPECT_EQ(b.numVertices, 4) << name << ": the four corners, each once";
    EXPECT_EQ(a.numVertices, b.numVertices) << name;
    ASSERT_EQ(a.numFaces, b.numFaces) << name;
    // The triangles as sets of corners, in any order.
    auto triangles = [](const SceneMesh& m) {
      // The inner set drops the order of a triangle's corners and the outer one the order of the
      // triangles. The outer is a multiset, so a triangle written twice still counts as a
      // difference.
      std::multiset<std::set<std::pair<long, long>>> out;
      for (int f = 0; f < m.numFaces; ++f) {
        std::set<std::pair<long, long>> corners;
        for (int k = 0; k < 3; ++k) {
          const V3d p = Attribute(m, m.positions, Index(m, f * 3 + k));
          // The corners are at whole coordinates, so rounding removes small errors without making
          // two corners one.
          corners.insert({std::lround(p.x), std::lround(p.y)});
        }
        out.insert(corners);
      }
      return out;
    };
    EXPECT_EQ(triangles(a), triangles(b)) << name;
  }
}

// --------------------------------------------------------------------------------- errors

TEST(Import, DamagedFilesFailWithOneLineAndLeaveNothingBehind) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  const std::string good = g.Json("good.bin");
  // Kinds of damage: a text cut in half, a binary header followed by noise, an empty file, and a
  // node that names mesh 7 where there is one mesh. The noise is built with an explicit length of
  // 12 because it contains zero bytes, at which a plain string would end.
  const struct { const char* name; std::string text; } cases[] = {
      {"cut.gltf", good.substr(0, good.size() / 2)},
      {"noise.glb", std::string("glTF\x02\0\0\0\xff\xff\xff\x7f", 12) + std::string(64, '\x5a')},
      {"empty.gltf", ""},
      {"badindex.gltf", std::string(good).replace(good.find("\"mesh\":0"), 8, "\"mesh\":7")},
      {"camera.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"c","camera":0}],)"
                      R"("cameras":[{"type":"perspective","perspective":{"yfov":1,"znear":1}}]})"},
  };
  // Puts good.bin in place, so that the case with the wrong mesh index cannot fail merely because
  // its buffer is missing.
  g.Write(dir.Path("good.gltf"));
  MoxImport::ImportOptions live;  // a live import checks the file as much as a final one
  live.live = true;
  for (const auto& c : cases)
    for (const MoxImport::ImportOptions& options : {MoxImport::ImportOptions(), live}) {
      WriteText(dir.Path(c.name), c.text);
      Imported r = RunImport(dir.Path(c.name), dir.Path("out.MOX"), options);
      EXPECT_FALSE(r.ok) << c.name << (options.live ? " (live)" : "");
      EXPECT_FALSE(r.error.empty()) << c.name;
      EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name << ": " << r.error;
      // Every case writes to the same name, so a file left by any of them would show up here.
      EXPECT_EQ(dir.Files().count("out.MOX"), 0u) << c.name;
    }
  // A name that starts with a dot is taken for a temporary. The check comes after all the cases,
  // so it covers final and live imports alike.
  for (const std::string& f : dir.Files()) EXPECT_NE(f[0], '.') << "temporary file left: " << f;
}

TEST(Import, FromMemoryConvertsAnEmbeddedOnlyScene) {
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g), 0));
  Rgba pic(4, 4, 0xFFFFFFFFu);
  g.EmbeddedImage(PngBytes(pic));
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  // The buffer and the picture both travel inside this block, so the conversion needs no file at
  // all.
  const std::vector<uint8_t> glb = g.Glb();
  MoxImport::ConvertedScene converted;
  MoxImport::ImportSummary summary;
  std::string why;
  ASSERT_TRUE(MoxImport::ImportFromMemory(glb.data(), glb.size(), "glb", MoxImport::ImportOptions(), nullptr,
                                          &converted, &summary, &why))
      << why;
  ASSERT_EQ(converted.textures.size(), 1u);
  SceneModel m;
  ASSERT_EQ(m.LoadFromMemory(converted.sceneFile.data(), uint32_t(converted.sceneFile.size())), 0);
  EXPECT_EQ(m.numMeshNodes, 1);
  // The scene names the texture just as the result does. A caller that saves the textures under
  // these names gets a scene that finds them.
  EXPECT_STREQ(m.textures[0].fileName, converted.textures[0].fileName.c_str());
}

TEST(Import, FromMemoryOpensNoFileTheSceneNames) {
  TempDir dir;
  GltfFixture g;
  g.meshes.push_back(QuadMesh(AddQuad(g)));
  g.nodes.push_back(R"({"name":"quad","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("quad.gltf"));  // quad.bin exists, named relative to the working folder below
  // The JSON names a buffer that really exists at that path. A failure therefore shows that the
  // file was not opened, not that it was missing.
  const std::string text = g.Json(dir.Path("quad.bin"));
  MoxImport::ConvertedScene converted;
  MoxImport::ImportSummary summary;
  std::string why;
  EXPECT_FALSE(MoxImport::ImportFromMemory(text.data(), text.size(), "gltf", MoxImport::ImportOptions(), nullptr,
                                           &converted, &summary, &why));
  EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
  // The counterpart: read as a file, the scene imports, so its content is not the reason for the
  // refusal above.
  Imported fromFile = RunImport(dir.Path("quad.gltf"), dir.Path("quad.MOX"));
  EXPECT_TRUE(fromFile.ok) << "the same scene read as a file finds its buffer: " << fromFile.error;
}

}  // namespace
