// Engine rules that need no graphics context: material flags, texture file names, batch
// queuing (list choice, limits, pool reuse), the inverse-transpose bone palette and the choice
// of render path.
#include "keel/Material.h"
#include "keel/Renderer.h"
#include "keel/Texture.h"
#include "keel/World.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <set>

#include "KeelTestUtil.h"

namespace
{

using namespace Keel;

// One static object, built on the first call, serves every caller. The pointer therefore stays
// valid after the lambda that stored it returns, and no test frees it.
Texture* FakeTexture()
{
    // Only the pointer's presence matters for the flags.
    static Texture t(CQORTString("x.png"));
    return &t;
}

TEST(MaterialFlags, DerivedFromMapsColourAndLocks)
{
    // One row of the table: `what` is printed when a check fails, `desc` is the input and `flags`
    // the exact value expected, so an extra bit fails as well as a missing one.
    struct Case
    {
        const char* what;
        MaterialDesc desc;
        uint32_t flags;
    };
    // Each row starts from a default description and states only what it changes. The first row
    // changes nothing, so it also relies on the defaults being a black diffuse colour and no
    // diffuse map.
    auto with = [](auto change) { MaterialDesc d; change(d); return d; };
    // The colour rows pin a strict limit on the sum of the components: 1e-7 counts as zero, 1e-6
    // does not. Some rows spell the bits as numbers, so renumbering the constants fails here; both
    // locks with a diffuse map give 0x3000002.
    const Case cases[] = {
        { "black untextured diffuse", with([](MaterialDesc&) {}), OptDiffuseIsZero },
        { "diffuse summing below 1e-6", with([](MaterialDesc& d) { d.diffuseColour = Vec3(0, 0, 1e-7f); }), OptDiffuseIsZero },
        { "diffuse summing to 1e-6", with([](MaterialDesc& d) { d.diffuseColour = Vec3(0, 0, 1e-6f); }), 0u },
        { "red diffuse", with([](MaterialDesc& d) { d.diffuseColour = Vec3(0.5f, 0, 0); }), 0u },
        { "diffuse map wins over a black colour", with([](MaterialDesc& d) { d.diffuseMap = FakeTexture(); }), OptHasDiffuseMap },
        { "both locks with a diffuse map",
          with([](MaterialDesc& d) { d.diffuseMap = FakeTexture(); d.ambientDiffuseLock = 1; d.ambientDiffuseTextureLock = 1; }),
          0x1000000u + 0x2000000u + 0x2u },
        { "lock bytes other than 1 do not count",
          with([](MaterialDesc& d) { d.diffuseColour = Vec3(1, 1, 1); d.ambientDiffuseLock = 2; d.ambientDiffuseTextureLock = 255; }), 0u },
        { "every map",
          with([](MaterialDesc& d) {
              // Seven maps are set but six bits are expected, 0xFA together. The default black
              // colour adds nothing, because a diffuse map is present.
              d.ambientMap = d.diffuseMap = d.specularMap = d.specularLevelMap = d.glossMap = d.normalMap = d.reflectionMap = FakeTexture();
          }),
          0x2u | 0x8u | 0x10u | 0x20u | 0x40u | 0x80u },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Material::DeriveFlags(c.desc), c.flags) << c.what;
        // The static function and the constructor must agree on the flags. Built with a null first
        // argument, the material has no programs yet, which the two null checks below rely on.
        Material m(nullptr, c.desc);
        EXPECT_EQ(m.Flags(), c.flags) << c.what;
        EXPECT_EQ(m.Program(), nullptr);
        EXPECT_EQ(m.SkinnedProgram(), nullptr);
    }
}

// The engine's list of shader variants holds exactly the flag sets materials can have (each
// plain and skinned): every combination of maps, diffuse colour and locks a description can hold.
TEST(MaterialFlags, TheVariantListHoldsEveryFlagSetAMaterialCanHave)
{
    std::set<uint32_t> derived;
    Texture* const maps[2] = { nullptr, FakeTexture() };
    // Eleven bits give 2048 descriptions: seven for the maps, one for the colour, one for the
    // first lock and two for the second. Many of them derive the same flags, and the set folds
    // those together.
    for (uint32_t m = 0; m < (1u << 11); ++m)
    {
        MaterialDesc d;
        auto bit = [m](int b) { return (m >> b) & 1u; };
        d.ambientMap = maps[bit(0)];
        d.diffuseMap = maps[bit(1)];
        d.specularMap = maps[bit(2)];
        d.specularLevelMap = maps[bit(3)];
        d.glossMap = maps[bit(4)];
        d.normalMap = maps[bit(5)];
        d.reflectionMap = maps[bit(6)];
        d.diffuseColour = Vec3(bit(7) ? 0.5f : 0.0f, 0.0f, 0.0f);
        d.ambientDiffuseLock = uint8_t(bit(8));
        // Adding two bits reaches the value 2, which must act like an unset lock because only 1
        // counts.
        d.ambientDiffuseTextureLock = uint8_t(bit(9) + bit(10));  // 0, 1 or 2
        derived.insert(Material::DeriveFlags(d));
    }
    std::set<uint32_t> listed;
    for (uint32_t flags : ShaderLibrary::MaterialFlagSets())
        listed.insert(flags);
    // Skinning is not part of a description, so each derived set is entered twice, without and
    // with that bit.
    std::set<uint32_t> expected;
    for (uint32_t flags : derived)
    {
        expected.insert(flags);
        expected.insert(flags | OptHasSkinning);
    }
    EXPECT_EQ(listed, expected);
    // The set above has already dropped duplicates, so comparing sizes is what reveals a flag set
    // listed twice.
    EXPECT_EQ(ShaderLibrary::MaterialFlagSets().size(), listed.size()) << "no flag set twice";
    // The variant list: every flag set with the general lighting, every lighting at least once.
    std::set<uint32_t> general;
    std::set<int32_t> lightings;
    for (const ShaderVariant& v : ShaderLibrary::Variants())
    {
        if (v.lighting == kGeneralLights)
            general.insert(v.flags);
        lightings.insert(v.lighting);
    }
    EXPECT_EQ(general, expected);
    // This checks how many different lightings occur, not which ones.
    EXPECT_EQ(lightings.size(), static_cast<size_t>(kLightSetCount - kOneColour));
}

TEST(TextureFileName, ExtensionBecomesQor)
{
    // The three characters after the last dot are replaced and anything beyond them stays, so
    // "tiff" becomes "qorf". A dot before the last slash or backslash belongs to a directory and
    // is no extension.
    const std::pair<const char*, const char*> cases[] = {
        { "Skull.png", "Skull.qor" },
        { "a.b.png", "a.b.qor" },
        { "x.tiff", "x.qorf" },          // a longer extension keeps its further characters
        { "x.gz", "x.qor" },             // a shorter one is replaced whole
        { "x.", "x.qor" },
        { "wood", "wood.qor" },          // no extension: appended
        { "dir.d/wood", "dir.d/wood.qor" },
        { "dir.d\\wood", "dir.d\\wood.qor" },
        { "", ".qor" },
        { ".png", ".qor" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Texture::QorFileName(CQORTString(c.first)).c_str(), c.second) << c.first;
}

TEST(TextureFileName, FailedLoadLogsTheQorNameAndKeepsTheRequestedName)
{
    // The recorder must exist before the load so that it catches both lines. The whole list is
    // compared, so a further message or another order fails too.
    keeltest::LogRecorder log;
    Texture t(CQORTString("no-such-texture.png"));
    EXPECT_FALSE(t.Load());
    EXPECT_STREQ(t.Name().c_str(), "no-such-texture.png");
    const std::vector<std::string> expected = {
        "[ KEEL ] MESSAGE : Loading texture 'no-such-texture.qor'.\n",
        "[ KEEL ] ERROR : Failed to load no-such-texture.qor.\n",
    };
    EXPECT_EQ(log.lines, expected);
}

// The test framework builds a new fixture for each test, so every test starts with empty lists.
class BatchQueue : public testing::Test
{
protected:
    BatchQueue() : world(WorldDesc()), renderer(&world) {}

    Material* MaterialWithOpacity(float opacity)
    {
        MaterialDesc d;
        d.opacity = opacity;
        return renderer.AddMaterial(d);
    }

    // The world is declared before the renderer because the renderer's constructor takes its
    // address. Members are destroyed in reverse, so the world also outlives the renderer.
    World world;
    Renderer renderer;
    // A batch keeps the pointer and not a copy, so the matrix is a member and lives as long as the
    // fixture.
    Mat4 matrix = Mat4::Identity();
};

TEST_F(BatchQueue, OpacityAbove0999GoesToTheOpaqueList)
{
    // The limit is strict: 0.999 itself still goes to the transparent list, while 0.9991 is
    // opaque.
    const std::pair<float, bool> cases[] = { { 0.999f, false }, { 0.9991f, true }, { 1.0f, true }, { 0.5f, false }, { 0.0f, false } };
    for (const auto& c : cases)
    {
        // The lists are not cleared between rows, so each row compares counts before and after its
        // own batch.
        const int opaqueBefore = renderer.Opaque().Count();
        const int transparentBefore = renderer.Transparent().Count();
        ASSERT_TRUE(renderer.AddBatch(MaterialWithOpacity(c.first), nullptr, 0.0f, &matrix, nullptr, nullptr, nullptr, 0, 0, 0));
        EXPECT_EQ(renderer.Opaque().Count() - opaqueBefore, c.second ? 1 : 0) << c.first;
        EXPECT_EQ(renderer.Transparent().Count() - transparentBefore, c.second ? 0 : 1) << c.first;
    }
}

TEST_F(BatchQueue, BatchRecordHoldsEveryArgument)
{
    Material* m = MaterialWithOpacity(1.0f);
    Light* l0 = renderer.AddLight(LightDesc());
    Light* l1 = renderer.AddLight(LightDesc());
    Mat4 bones[3] = { matrix, matrix, matrix };
    // A made-up address that must never be dereferenced. It only shows that the pointer reaches
    // the record unchanged.
    Geometry* g = reinterpret_cast<Geometry*>(0x1000);
    // The arguments differ from each other, so two swapped fields would show. Opacity 1 sends the
    // batch to the opaque list, where it is the first record.
    ASSERT_TRUE(renderer.AddBatch(m, g, 2.5f, bones, l0, l1, nullptr, 6, 12, 3));
    const Renderer::Batch& b = *renderer.Opaque().At(0);
    EXPECT_EQ(b.material, m);
    EXPECT_EQ(b.geometry, g);
    EXPECT_EQ(b.matrices, bones);
    EXPECT_EQ(b.sortKey, 2.5f);
    EXPECT_EQ(b.first, 6);
    EXPECT_EQ(b.count, 12);
    EXPECT_EQ(b.boneCount, 3);
    EXPECT_EQ(b.lights[0], l0);
    EXPECT_EQ(b.lights[1], l1);
    EXPECT_EQ(b.lights[2], nullptr);
}

TEST_F(BatchQueue, MoreThanEightBonesIsRefusedWithAnError)
{
    keeltest::LogRecorder log;
    Material* m = MaterialWithOpacity(1.0f);
    // Nine real matrices, so even the refused count of 9 describes memory that exists.
    Mat4 bones[9];
    for (Mat4& b : bones)
        b = Mat4::Identity();
    EXPECT_TRUE(renderer.AddBatch(m, nullptr, 0.0f, bones, nullptr, nullptr, nullptr, 0, 0, 8));
    EXPECT_FALSE(renderer.AddBatch(m, nullptr, 0.0f, bones, nullptr, nullptr, nullptr, 0, 0, 9));
    // A negative count is refused as well, and neither refusal leaves a record: the count below
    // stays at 1.
    EXPECT_FALSE(renderer.AddBatch(m, nullptr, 0.0f, bones, nullptr, nullptr, nullptr, 0, 0, -1));
    EXPECT_EQ(renderer.Opaque().Count(), 1);
    EXPECT_TRUE(log.Contains("[ KEEL ] ERROR : Batch refused: 9 bones, at most 8 are supported."));
}

TEST(BatchList, FullListRefusesFurtherBatchesWithOneErrorLinePerFrame)
{
    keeltest::LogRecorder log;
    Renderer::BatchList list;
    Renderer::Batch* first = list.Add();
    ASSERT_NE(first, nullptr);
    // Starts at 1 because `first` already holds one record. The loop fills the list to exactly its
    // limit, which is also the pool's capacity.
    for (int i = 1; i < Renderer::kMaxBatches; ++i)
        ASSERT_NE(list.Add(), nullptr) << i;
    EXPECT_EQ(list.Count(), Renderer::kMaxBatches);
    EXPECT_EQ(list.Pool().Used(), list.Pool().Capacity());
    EXPECT_EQ(list.Add(), nullptr);
    EXPECT_EQ(list.Add(), nullptr);
    EXPECT_EQ(list.Count(), Renderer::kMaxBatches);
    ASSERT_EQ(log.lines.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the message free.
    EXPECT_EQ(log.lines[0].rfind("[ KEEL ] ERROR : Batch list full", 0), 0u);

    // After a clear the records come from the start of the pool again, and a new frame
    // may report once more.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Pool().Used(), 0u);
    // The same address as before the clear shows that the pool's storage is reused.
    EXPECT_EQ(list.Add(), first);
    for (int i = 1; i < Renderer::kMaxBatches; ++i)
        list.Add();
    EXPECT_EQ(list.Add(), nullptr);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(RendererLists, TexturePositionsOutsideTheListGiveNull)
{
    // With braces this is an object; with parentheses the line would declare a function.
    World world{WorldDesc()};
    Renderer renderer(&world);
    EXPECT_EQ(renderer.GetTexture(0), nullptr);
    // The conversion turns -1, the answer for a texture not found, into the largest 32-bit
    // position, so an unchecked search result still gives null.
    EXPECT_EQ(renderer.GetTexture(static_cast<uint32_t>(-1)), nullptr);
    EXPECT_EQ(renderer.FindTexture("unknown.png"), -1);
    EXPECT_EQ(renderer.FindTexture(nullptr), -1);
    // Lights and materials keep their creation order as positions.
    Light* a = renderer.AddLight(LightDesc());
    Light* b = renderer.AddLight(LightDesc());
    EXPECT_EQ(renderer.GetLight(0), a);
    EXPECT_EQ(renderer.GetLight(1), b);
    b->SetPosition(Vec3(1, 2, 3));
    b->SetDirection(Vec3(0, -1, 0));
    EXPECT_EQ(b->Desc().position, Vec3(1, 2, 3));
    EXPECT_EQ(b->Desc().direction, Vec3(0, -1, 0));
}

TEST(BonePalette, InverseTransposeOfTheUpperLeft3x3)
{
    // Non-uniform scale and a rotation: the inverse-transpose of S * R is S^-1 * R.
    const Mat4 m = Mat4::Scale(2.0f, 4.0f, 0.5f) * Mat4::RotZ(0.7f) * Mat4::Translate(5.0f, 6.0f, 7.0f);
    const Mat3 got = Renderer::InverseTranspose3(m);
    const Mat4 expected = Mat4::Scale(0.5f, 0.25f, 2.0f) * Mat4::RotZ(0.7f);
    const Mat3 want(expected);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(got.f[i], want.f[i], 1e-5f) << i;

    // A zero scale has no inverse. The result must be exactly zero in all nine elements, with no
    // infinity or NaN from dividing by a zero determinant.
    const Mat3 singular = Renderer::InverseTranspose3(Mat4::Scale(1.0f, 0.0f, 1.0f));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(singular.f[i], 0.0f) << i;
}

// One description is changed and reused for three lights, so the expected types hold only if each
// light keeps its own copy.
TEST(LightSets, TakeTheSlotsUpToTheFirstEmptyOneWithUnknownTypesAsPoints)
{
    LightDesc d;
    d.type = LightSpot;
    Light spot(d);
    d.type = LightDirectional;
    Light sun(d);
    d.type = 7;  // no type the shader knows: lit as a point light, as the general variant does
    Light odd(d);
    struct Case
    {
        Light* slots[kMaxLights];
        LightSet expected;
    };
    // In the second row the spot light behind the empty slot is ignored: the count is 1 and the
    // unused types are -1.
    const Case cases[] = {
        { { nullptr, nullptr, nullptr }, { 0, { -1, -1, -1 } } },
        { { &sun, nullptr, &spot }, { 1, { LightDirectional, -1, -1 } } },
        { { &spot, &odd, &sun }, { 3, { LightSpot, LightPoint, LightDirectional } } },
    };
    for (const Case& c : cases)
    {
        const LightSet got = LightSetOf(c.slots);
        EXPECT_EQ(got.count, c.expected.count);
        for (int k = 0; k < kMaxLights; ++k)
            EXPECT_EQ(got.types[k], c.expected.types[k]) << k;
        EXPECT_EQ(got.Index(), c.expected.Index());
    }
}

} // namespace

namespace
{

TEST(RenderPaths, NamesChooseAPathAndAnythingElseIsRefused)
{
    const std::pair<const char*, RenderPath> named[] = {
        { nullptr, RenderPath::Tuned }, { "", RenderPath::Tuned }, { "tuned", RenderPath::Tuned },
        { "written", RenderPath::Written }, { "one-colour", RenderPath::OneColour },
    };
    for (const auto& n : named)
    {
        // The start value always differs from the expected path, so a call that returns true
        // without writing its result fails.
        RenderPath path = RenderPath::OneColour == n.second ? RenderPath::Written : RenderPath::OneColour;
        EXPECT_TRUE(RenderPathNamed(n.first, &path)) << (n.first ? n.first : "null");
        EXPECT_EQ(path, n.second) << (n.first ? n.first : "null");
    }
    // Names must match exactly: a capital letter, another spelling or a trailing space is enough
    // to be refused.
    for (const char* name : { "Tuned", "one-color", "written ", "fast" })
    {
        RenderPath path = RenderPath::Written;
        EXPECT_FALSE(RenderPathNamed(name, &path)) << name;
        EXPECT_EQ(path, RenderPath::Written) << name << ": a refused name leaves the path alone";
    }
}

TEST(RenderPaths, TheEnvironmentIsReadOnceAndAWorldDrawsTheWayItsDescSays)
{
    const RenderPath first = RenderPathFromEnvironment();
    // Picks a name for a path other than the current one, so a second read of the environment
    // would change the answer.
    const char* other = first == RenderPath::Written ? "one-colour" : "written";
    ASSERT_EQ(setenv("KEEL_RENDER_PATH", other, 1), 0);
    EXPECT_EQ(RenderPathFromEnvironment(), first);
    EXPECT_EQ(WorldDesc().renderPath, first) << "a world of this run draws like the others";

    // A path set in the description overrides the default taken from the environment, and the
    // renderer takes it from its world.
    for (RenderPath path : { RenderPath::Written, RenderPath::Tuned, RenderPath::OneColour })
    {
        WorldDesc desc;
        desc.renderPath = path;
        World world(desc);
        Renderer renderer(&world);
        EXPECT_EQ(renderer.Path(), path);
    }
    unsetenv("KEEL_RENDER_PATH");
}

} // namespace
