// Keel::ShaderLibrary on Mesa: define blocks, the build log, the cache by flags, uniform
// look-ups and sampler units, and every variant a material can ask for.
#include "keel/Material.h"
#include "keel/Shader.h"
#include "keel/UberShader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KeelTestUtil.h"
#include "testsupport/GLTestContext.h"

namespace
{

using namespace Keel;

// Bits are passed in a scrambled order and the text must still come out in one fixed order, so
// equal flags give equal shader text whatever the order they were combined in.
TEST(ShaderDefineBlock, WritesLinesInTableOrderThenTwoNewlines)
{
    // No flags still gives the two closing newlines. After any define line there are three in a
    // row, because that line ends with a newline of its own.
    EXPECT_STREQ(ShaderLibrary::DefineBlock(0).c_str(), "\n\n");
    EXPECT_STREQ(ShaderLibrary::DefineBlock(OptHasSkinning | OptHasNormalMap | OptHasGlossMap | OptHasDiffuseMap).c_str(),
                 "#define MATERIAL_OPT_HAS_DIFFUSE_MAP\n"
                 "#define MATERIAL_OPT_HAS_NORMAL_MAP\n"
                 "#define MATERIAL_OPT_HAS_GLOSS_MAP\n"
                 "#define SHADER_SPECIAL_OPT_HAS_SKINNING\n\n\n");
    // With all 32 bits set only thirteen lines appear, so bits that have no define line are
    // dropped without a trace instead of producing an empty or broken line.
    EXPECT_STREQ(ShaderLibrary::DefineBlock(0xFFFFFFFFu).c_str(),
                 "#define MATERIAL_OPT_HAS_AMBIENT_MAP\n"
                 "#define MATERIAL_OPT_HAS_DIFFUSE_MAP\n"
                 "#define MATERIAL_OPT_HAS_DIFFUSE_LEVEL_MAP\n"
                 "#define MATERIAL_OPT_HAS_SPECULAR_MAP\n"
                 "#define MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP\n"
                 "#define MATERIAL_OPT_HAS_NORMAL_MAP\n"
                 "#define MATERIAL_OPT_HAS_GLOSS_MAP\n"
                 "#define MATERIAL_OPT_HAS_REFLECTION_MAP\n"
                 "#define MATERIAL_OPT_AMBIENT_IS_ZERO\n"
                 "#define MATERIAL_OPT_DIFFUSE_IS_ZERO\n"
                 "#define MATERIAL_OPT_AMBIENT_DIFFUSE_LOCK\n"
                 "#define MATERIAL_OPT_AMBIENT_DIFFUSE_TEXTURE_LOCK\n"
                 "#define SHADER_SPECIAL_OPT_HAS_SKINNING\n\n\n");
}

TEST(ShaderDefineBlock, LightingLinesFollowTheFlagsLines)
{
    // A directional and a spot light: set 1 + 3 * 2 + 4 = 10 of the pairs.
    LightSet set;
    set.count = 2;
    set.types[0] = LightDirectional;
    set.types[1] = LightSpot;
    // All three slot types are written even for two lights: the unused third slot gets -1, so a
    // shader can test KEEL_LIGHT2_TYPE without first checking that it is defined.
    EXPECT_STREQ(ShaderLibrary::DefineBlock(OptHasDiffuseMap, set.Index()).c_str(),
                 "#define MATERIAL_OPT_HAS_DIFFUSE_MAP\n"
                 "#define KEEL_LIGHTS_SPECIALISED\n"
                 "#define KEEL_LIGHT_COUNT 2\n"
                 "#define KEEL_LIGHT0_TYPE 0\n"
                 "#define KEEL_LIGHT1_TYPE 2\n"
                 "#define KEEL_LIGHT2_TYPE -1\n\n\n");
    EXPECT_STREQ(ShaderLibrary::DefineBlock(0, kOneColour).c_str(), "#define KEEL_ONE_COLOUR\n\n\n");
    // The general lighting adds no line of its own, so its block for flags 0 equals the one made
    // without a lighting argument.
    EXPECT_STREQ(ShaderLibrary::DefineBlock(0, kGeneralLights).c_str(), "\n\n");
    // The name starts with a space because it is appended straight after the flags in the build
    // log, as in "flags 0x0 for lights spot, point, directional."
    EXPECT_STREQ(ShaderLibrary::LightingName(set.Index()).c_str(), " for lights directional, spot");
    EXPECT_STREQ(ShaderLibrary::LightingName(0).c_str(), " for no light");
}

// Going from index to set and back must return the same index, which also proves that no two
// indices give the same set. The order of types counts, so n lights give 3^n sets: 1 + 3 + 9 + 27
// = 40 in all.
TEST(ShaderLightSets, EveryIndexNamesOneSetAndBack)
{
    int perCount[kMaxLights + 1] = {};
    for (int32_t i = 0; i < kLightSetCount; ++i)
    {
        const LightSet set = LightSet::At(i);
        EXPECT_EQ(set.Index(), i);
        ASSERT_GE(set.count, 0);
        ASSERT_LE(set.count, kMaxLights);
        ++perCount[set.count];
        // Slots below the count hold a type and the rest hold -1. For a count of 1, slot 0 must
        // differ from -1 and the later slots must equal it.
        for (int k = 0; k < kMaxLights; ++k)
            EXPECT_EQ(set.types[k] == -1, k >= set.count) << i;
    }
    EXPECT_EQ(perCount[0], 1);
    EXPECT_EQ(perCount[1], 3);
    EXPECT_EQ(perCount[2], 9);
    EXPECT_EQ(perCount[3], 27);
    // An index just outside either end gives the empty set. In the other direction, a set holding
    // an unknown type has no index and gives -1.
    EXPECT_EQ(LightSet::At(kLightSetCount).count, 0);
    EXPECT_EQ(LightSet::At(-1).count, 0);
    LightSet bad;
    bad.count = 1;
    bad.types[0] = 7;
    EXPECT_EQ(bad.Index(), -1);
}

// The stage texts are stored without the common part, and the library joins the two with the
// common text first. This test creates no GL context, so Init has to work without one.
TEST(ShaderTexts, StageTextsBeginWithTheCommentNamingTheCommonText)
{
    for (const char* text : { UberShaderVertexText, UberShaderFragmentText })
    {
        const std::string s(text);
        const std::string firstLine = s.substr(0, s.find('\n'));
        EXPECT_EQ(firstLine.rfind("//", 0), 0u);
        EXPECT_NE(firstLine.find("uber.common"), std::string::npos);
    }
    ShaderLibrary library;
    ASSERT_TRUE(library.Init());
    EXPECT_EQ(std::string(library.VertexSource().c_str()), std::string(UberShaderCommonText) + UberShaderVertexText);
    EXPECT_EQ(std::string(library.FragmentSource().c_str()), std::string(UberShaderCommonText) + UberShaderFragmentText);
}

class ShaderLibraryGL : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can use the context
        // and the library without checking them again.
        ASSERT_TRUE(gl.Ok()) << gl.Error();
        ASSERT_TRUE(library.Init());
    }
    // The context is declared before the library because members are destroyed in reverse order:
    // the library's programs must be deleted while the context still exists.
    GLTestContext gl;
    ShaderLibrary library;
};

// The flags value has its top bit set and contains letter digits, so a signed conversion or
// upper-case output would change the lines. The default lighting adds no suffix after the number.
TEST_F(ShaderLibraryGL, BuildLogsEachStepWithTheFlagsInLowerCaseHex)
{
    keeltest::LogRecorder log;
    ASSERT_NE(library.GetProgram(0x800000ea), nullptr);
    const std::vector<std::string> expected = {
        "[ KEEL ] MESSAGE : Compiling vertex shader with flags 0x800000ea.\n",
        "[ KEEL ] MESSAGE : Compiled vertex shader with flags 0x800000ea.\n",
        "[ KEEL ] MESSAGE : Compiling fragment shader with flags 0x800000ea.\n",
        "[ KEEL ] MESSAGE : Compiled fragment shader with flags 0x800000ea.\n",
        "[ KEEL ] MESSAGE : Linking shader.\n",
        "[ KEEL ] MESSAGE : Linked shader.\n",
    };
    EXPECT_EQ(log.lines, expected);
}

// Each test gets a fresh fixture and with it an empty library, which is why the program counts can
// be exact: 1 after two requests for the same flags, 2 after a new combination.
TEST_F(ShaderLibraryGL, SameFlagsShareOneProgramAndNewFlagsBuildANewOne)
{
    ShaderProgram* a = library.GetProgram(OptHasDiffuseMap);
    ShaderProgram* b = library.GetProgram(OptHasDiffuseMap);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(library.ProgramCount(), 1u);
    ShaderProgram* c = library.GetProgram(OptHasDiffuseMap | OptHasSkinning);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->flags, OptHasDiffuseMap | OptHasSkinning);
    EXPECT_EQ(library.ProgramCount(), 2u);

    // A second build of the cached flags logs nothing.
    keeltest::LogRecorder log;
    EXPECT_EQ(library.GetProgram(OptHasDiffuseMap | OptHasSkinning), c);
    EXPECT_TRUE(log.lines.empty());
}

// A location of -1 means the linked program has no such active uniform. GL silently ignores values
// set at -1, so a misspelt name would draw wrongly without an error; the checks for other than -1
// catch that.
TEST_F(ShaderLibraryGL, UniformsExistOnlyInTheVariantsThatDeclareThem)
{
    const ShaderProgram* plain = library.GetProgram(0);
    const ShaderProgram* full = library.GetProgram(OptHasDiffuseMap | OptHasSpecularMap | OptHasSpecularLevelMap |
                                                   OptHasGlossMap | OptHasNormalMap | OptHasReflectionMap | OptHasSkinning);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(full, nullptr);

    EXPECT_NE(plain->worldViewProjection, -1);
    EXPECT_EQ(plain->viewProjection, -1);
    EXPECT_EQ(plain->bonePalette, -1);
    EXPECT_EQ(plain->normalMap, -1);
    EXPECT_EQ(plain->diffuseMap, -1);
    EXPECT_EQ(plain->world, -1);
    EXPECT_NE(plain->materialDiffuseColour, -1);
    EXPECT_NE(plain->materialGloss, -1);
    EXPECT_NE(plain->numLights, -1);
    for (int i = 0; i < kMaxLights; ++i)
    {
        EXPECT_NE(plain->lights[i].type, -1) << i;
        EXPECT_NE(plain->lights[i].colour, -1) << i;
        EXPECT_NE(plain->lights[i].spotOuterAlpha, -1) << i;
    }

    // Skinned vertices are placed by the bone palette, so this variant takes the view-projection
    // matrix and a separate world matrix in place of the combined one. The diffuse and specular
    // maps likewise leave the plain diffuse colour and gloss uniforms unused.
    EXPECT_EQ(full->worldViewProjection, -1);
    EXPECT_NE(full->viewProjection, -1);
    EXPECT_NE(full->boneCount, -1);
    EXPECT_NE(full->bonePalette, -1);
    EXPECT_NE(full->boneInvTransposePalette, -1);
    EXPECT_NE(full->world, -1);
    EXPECT_EQ(full->materialDiffuseColour, -1);
    EXPECT_EQ(full->materialGloss, -1);

    // Each sampler holds its fixed unit.
    const std::pair<GLint, int> samplers[] = {
        { full->diffuseMap, UnitDiffuse },       { full->specularMap, UnitSpecular },
        { full->specularLevelMap, UnitSpecularLevel }, { full->glossMap, UnitGloss },
        { full->normalMap, UnitNormal },         { full->reflectionMap, UnitReflection },
    };
    for (const auto& s : samplers)
    {
        // The location is checked first because glGetUniformiv raises an error for -1 and would
        // leave the unit unwritten.
        ASSERT_NE(s.first, -1);
        GLint unit = -1;
        // This reads the value stored in the program object, so the program need not be in use.
        // Samplers start at 0 after linking, so any other unit must have been set during the
        // build.
        glGetUniformiv(full->program, s.first, &unit);
        EXPECT_EQ(unit, s.second);
    }
    const ShaderProgram* ambientMapped = library.GetProgram(OptHasAmbientMap);
    ASSERT_NE(ambientMapped, nullptr);
    ASSERT_NE(ambientMapped->ambientMap, -1);
    GLint unit = -1;
    glGetUniformiv(ambientMapped->program, ambientMapped->ambientMap, &unit);
    EXPECT_EQ(unit, UnitAmbient);
}

// The library's programs, and the stages attached to them, are deleted with it.
TEST_F(ShaderLibraryGL, ProgramsAndTheirShadersAreDeletedWithTheLibrary)
{
    // A second library on the heap can be destroyed in the middle of the test while the fixture's
    // context stays current for the queries that follow.
    auto own = std::make_unique<ShaderLibrary>();
    ASSERT_TRUE(own->Init());
    std::vector<GLuint> programs, shaders;
    for (uint32_t flags : { 0u, OptHasDiffuseMap | OptHasSkinning })
    {
        const ShaderProgram* p = own->GetProgram(flags);
        ASSERT_NE(p, nullptr);
        programs.push_back(p->program);
        GLsizei count = 0;
        GLuint attached[2] = {};
        glGetAttachedShaders(p->program, 2, &count, attached);
        ASSERT_EQ(count, 2);
        shaders.insert(shaders.end(), attached, attached + 2);
    }
    // GL keeps a shader that is marked for deletion as long as it is attached, so this holds
    // whether or not the build has already deleted its shader names.
    for (GLuint s : shaders)
        EXPECT_TRUE(glIsShader(s)) << "attached stages stay while their program lives";
    own.reset();
    // The program in use goes when it is no longer used (the next frame's first program).
    glUseProgram(0);
    for (GLuint p : programs)
        EXPECT_FALSE(glIsProgram(p)) << p;
    for (GLuint s : shaders)
        EXPECT_FALSE(glIsShader(s)) << s;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A program of a lost context: its name means nothing here, and nothing is raised.
    {
        // The destructor runs at the closing brace with a name this context has not handed out.
        // glDeleteProgram raises GL_INVALID_VALUE for such a name, so passing it on unchecked
        // would fail the error check after the block.
        ShaderProgram stale(0);
        stale.program = 4000;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderLibraryGL, AttributesAreBoundToTheirFixedLocations)
{
    // An attribute the linker drops reports -1, so the variant must use every attribute in the
    // table; normal mapping and skinning together do. The position in AttributeNames is the
    // expected location.
    const ShaderProgram* p = library.GetProgram(OptHasNormalMap | OptHasSkinning);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < kAttributeCount; ++i)
        EXPECT_EQ(glGetAttribLocation(p->program, AttributeNames[i]), i) << AttributeNames[i];
}

TEST_F(ShaderLibraryGL, FailedStagesLogTheirErrorWithTheDriversLog)
{
    const char* goodVertex = "varying highp vec3 v; void main() { v = vec3(1.0); gl_Position = vec4(0.0); }";
    const char* goodFragment = "varying highp vec3 v; void main() { gl_FragColor = vec4(v, 1.0); }";
    const char* otherFragment = "varying highp vec2 v; void main() { gl_FragColor = vec4(v, 0.0, 1.0); }";
    struct Case
    {
        const char* vertex;
        const char* fragment;
        const char* error;  // the start of the error line
        size_t linesBefore;  // message lines before it
    };
    // Each finished step logs two messages and the failing one only its first: a vertex error
    // follows 1 line, a fragment error 2 + 1 = 3, a link error 2 + 2 + 1 = 5. In the link case
    // both stages compile, but the varying v is vec3 in one and vec2 in the other.
    const Case cases[] = {
        { "not a shader", goodFragment, "[ KEEL ] ERROR : Failed to compile vertex shader.\n Failed to compile shader: ", 1 },
        { goodVertex, "not a shader", "[ KEEL ] ERROR : Failed to compile fragment shader.\n Failed to compile shader: ", 3 },
        { goodVertex, otherFragment, "[ KEEL ] ERROR : Failed to link shader program.\nFailed to link: ", 5 },
    };
    for (const Case& c : cases)
    {
        keeltest::LogRecorder log;
        ShaderProgram program(0x10);
        EXPECT_FALSE(program.Build(CQORTString(c.vertex), CQORTString(c.fragment)));
        EXPECT_EQ(program.program, 0u);
        // The error counts as a single recorded entry although its text contains line breaks,
        // hence exactly one more than the messages before it.
        ASSERT_EQ(log.lines.size(), c.linesBefore + 1) << c.error;
        EXPECT_EQ(log.lines.back().rfind(c.error, 0), 0u) << log.lines.back();
        EXPECT_GT(log.lines.back().size(), strlen(c.error) + 2) << "the driver's log follows";
    }
    // Empties GL's error queue so that nothing raised by the failed builds is left behind.
    while (glGetError() != GL_NO_ERROR) {}
}

// Every variant of the engine's list (each flag set Material::DeriveFlags can produce, plain
// and skinned, with the general lighting; each other lighting with the flag sets its light
// code depends on) compiles and links. The specialised variants read no light count.
TEST_F(ShaderLibraryGL, EveryVariantOfTheListCompilesAndLinks)
{
    const std::vector<ShaderVariant> variants = ShaderLibrary::Variants();
    size_t general = 0;
    for (const ShaderVariant& v : variants)
        general += v.lighting == kGeneralLights;
    // The 768 are 384 material flag sets, each plain and skinned. A change to the flags a material
    // can derive will move this number.
    ASSERT_EQ(general, 768u);

    keeltest::LogRecorder log;
    int failed = 0;
    for (const ShaderVariant& v : variants)
    {
        const ShaderProgram* p = library.GetProgram(v.flags, v.lighting);
        // A failed variant is recorded and skipped, so one run reports all the broken ones.
        if (!p)
        {
            ++failed;
            ADD_FAILURE() << "flags 0x" << std::hex << v.flags << std::dec << " lighting " << v.lighting << " did not build";
            continue;
        }
        EXPECT_EQ(p->lighting, v.lighting);
        // Lightings from 0 up are light set indices. Their count is compiled in as
        // KEEL_LIGHT_COUNT, so the uniform must be gone; set 0 has no light and therefore no light
        // uniforms to check.
        if (v.lighting >= 0)
        {
            EXPECT_EQ(p->numLights, -1);
            if (LightSet::At(v.lighting).count > 0)
            {
                EXPECT_NE(p->lights[0].colour, -1) << v.lighting;
            }
        }
    }
    EXPECT_EQ(failed, 0);
    // Equal numbers show that the list has no repeated pair and that the cache tells lightings
    // apart as well as flags; a repeat would return the cached program and leave the count lower.
    EXPECT_EQ(library.ProgramCount(), variants.size());
    EXPECT_FALSE(log.Contains("ERROR"));
    EXPECT_TRUE(log.Contains("Compiling fragment shader with flags 0x0 for lights spot, point, directional."));
    // One step beyond either end of the lighting range must give null. These requests come last so
    // that whatever they log or store cannot affect the checks above.
    EXPECT_EQ(library.GetProgram(0, kLightSetCount), nullptr);
    EXPECT_EQ(library.GetProgram(0, kOneColour - 1), nullptr);
}

} // namespace
