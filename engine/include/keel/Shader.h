// Keel::ShaderLibrary and Keel::ShaderProgram: variants of the uber shader (keel/UberShader.h)
// selected by 32-bit option flags, built on first request and kept as long as the library.
//
// Use:   Keel::ShaderLibrary lib;  lib.Init();
//        Keel::ShaderProgram* p = lib.GetProgram(Keel::OptHasDiffuseMap | Keel::OptHasSkinning);
// Each set flag adds one "#define" line in front of both stage sources, in the order of the
// table below (note: the normal-map line comes before the gloss-map line), then "\n\n".
//
//   bit         define line                                   set by
//   0x00000001  MATERIAL_OPT_HAS_AMBIENT_MAP                  (nothing; supported)
//   0x00000002  MATERIAL_OPT_HAS_DIFFUSE_MAP                  diffuse map
//   0x00000004  MATERIAL_OPT_HAS_DIFFUSE_LEVEL_MAP            (nothing; no shader code)
//   0x00000008  MATERIAL_OPT_HAS_SPECULAR_MAP                 specular map
//   0x00000010  MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP           specular level map
//   0x00000040  MATERIAL_OPT_HAS_NORMAL_MAP                   normal map
//   0x00000020  MATERIAL_OPT_HAS_GLOSS_MAP                    gloss map
//   0x00000080  MATERIAL_OPT_HAS_REFLECTION_MAP               reflection cube map
//   0x00010000  MATERIAL_OPT_AMBIENT_IS_ZERO                  (nothing; skips ambient uploads)
//   0x00020000  MATERIAL_OPT_DIFFUSE_IS_ZERO                  black untextured diffuse
//   0x01000000  MATERIAL_OPT_AMBIENT_DIFFUSE_LOCK             lock byte 1
//   0x02000000  MATERIAL_OPT_AMBIENT_DIFFUSE_TEXTURE_LOCK     texture lock byte 1
//   0x80000000  SHADER_SPECIAL_OPT_HAS_SKINNING               skinned variant of every material
//
// Beside its flags a variant is built for one lighting (the `lighting` argument):
// kGeneralLights, the light loop of the written uber shader, which reads the number of lights
// and each light's type per fragment; a light set 0..kLightSetCount-1 (LightSet), specialised
// for exactly those lights: its define lines follow the flags' ones, e.g. for a directional and
// a spot light
//   "#define KEEL_LIGHTS_SPECIALISED\n#define KEEL_LIGHT_COUNT 2\n"
//   "#define KEEL_LIGHT0_TYPE 0\n#define KEEL_LIGHT1_TYPE 2\n#define KEEL_LIGHT2_TYPE -1\n";
// or kOneColour, one flat colour ("#define KEEL_ONE_COLOUR\n"), the floor of a frame's cost.
// Every variant there is: each flag set with each lighting from kOneColour to kLightSetCount-1.
//
// Attributes are bound to fixed locations 0..6 (AttributeNames) and the seven samplers to
// fixed texture units 0..6 (TextureUnit) once after linking. A variant that fails to build
// logs the stage's error with the driver's log and is not remembered.
// A library made for a reload in the same graphics context can take over an earlier library's
// programs (Adopt): a variant requested from it is then the earlier one's linked program when
// both libraries generate the same source text for it, and is compiled only otherwise.
// What it does not do: no shader binaries, no rebuilding of variants once built, no sharing
// across contexts (a lost context builds every variant anew in a fresh library).
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QORTString.h"

namespace Keel
{

enum ShaderOption : uint32_t
{
    OptHasAmbientMap             = 0x1,
    OptHasDiffuseMap             = 0x2,
    OptHasDiffuseLevelMap        = 0x4,
    OptHasSpecularMap            = 0x8,
    OptHasSpecularLevelMap       = 0x10,
    OptHasGlossMap               = 0x20,
    OptHasNormalMap              = 0x40,
    OptHasReflectionMap          = 0x80,
    OptAmbientIsZero             = 0x10000,
    OptDiffuseIsZero             = 0x20000,
    OptAmbientDiffuseLock        = 0x1000000,
    OptAmbientDiffuseTextureLock = 0x2000000,
    OptHasSkinning               = 0x80000000u,
};

constexpr int kMaxLights       = 3;  // MAX_NUM_LIGHTS of the shader texts
constexpr int kMaxBones        = 8;  // MATRIX_PALETTE_SIZE of the shader texts
constexpr int kAttributeCount  = 7;

enum LightType
{
    LightDirectional = 0,
    LightPoint       = 1,
    LightSpot        = 2,
};

// The lighting a variant is built for, beside its flags (see above): one of these two, or the
// index of a LightSet, 0 .. kLightSetCount-1.
constexpr int32_t kOneColour     = -2;
constexpr int32_t kGeneralLights = -1;
constexpr int32_t kLightSetCount = 40;

// The lights a specialised variant is built for: how many, and the type of each slot in use.
struct LightSet
{
    int32_t count = 0;
    int32_t types[kMaxLights] = { -1, -1, -1 };  // LightType of the slots below count, else -1

    // The position of this set among all of them: no light, then the 3 single lights, the 9
    // pairs and the 27 triples, slot 0's type counting fastest. -1 for a malformed set.
    int32_t Index() const;
    // The set at `index` (0 .. kLightSetCount-1); the empty set for anything else.
    static LightSet At(int32_t index);
};

// Vertex attribute names; the index is the location (and the geometry's StreamSlot).
extern const char* const AttributeNames[kAttributeCount];

// Fixed texture unit of each material sampler.
enum TextureUnit
{
    UnitAmbient       = 0,
    UnitDiffuse       = 1,
    UnitSpecular      = 2,
    UnitSpecularLevel = 3,
    UnitGloss         = 4,
    UnitNormal        = 5,
    UnitReflection    = 6,
};
constexpr int kTextureUnitCount = 7;

// Uniform locations of one light of a program (-1 when inactive).
struct ShaderLightLocations
{
    GLint type = -1;
    GLint position = -1;
    GLint direction = -1;
    GLint directionalHalfVector = -1;
    GLint spotRecipAlphaDelta = -1;
    GLint spotOuterAlpha = -1;
    GLint colour = -1;
};

// One linked variant and its uniform locations (-1 when the program has no such active uniform).
// Destroying it deletes the GL program (and with it its shaders) in the current context; a
// program the current context does not know (one of a lost context) is left alone.
class ShaderProgram
{
public:
    explicit ShaderProgram(uint32_t optionFlags, int32_t lightingKind = kGeneralLights)
        : flags(optionFlags), lighting(lightingKind) {}
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Compiles and links this variant from the two stage sources (common text included),
    // logging each step; then looks up every uniform and sets the samplers' units.
    bool Build(const CQORTString& vertexSource, const CQORTString& fragmentSource);

    GLuint program = 0;
    GLint worldViewProjection = -1;
    GLint viewProjection = -1;
    GLint boneCount = -1;
    GLint bonePalette = -1;
    GLint boneInvTransposePalette = -1;
    GLint world = -1;
    GLint worldAmbient = -1;
    GLint eyePosition = -1;
    GLint materialAmbientColour = -1;
    GLint materialDiffuseColour = -1;
    GLint materialSpecularColour = -1;
    GLint materialGloss = -1;
    GLint ambientMap = -1;
    GLint diffuseMap = -1;
    GLint specularMap = -1;
    GLint specularLevelMap = -1;
    GLint materialSpecularLevel = -1;
    GLint glossMap = -1;
    GLint normalMap = -1;
    GLint reflectionMap = -1;
    ShaderLightLocations lights[kMaxLights];
    GLint numLights = -1;
    uint32_t flags;
    int32_t lighting;                      // kGeneralLights, a light set's index or kOneColour

    // The renderer's record of the material whose uniforms this program holds in the current
    // frame, so that batches of one material upload them once (see Renderer::Draw).
    const void* uploadedMaterial = nullptr;
    uint32_t uploadedFrame = 0;
};

// One variant: material flags and lighting.
struct ShaderVariant
{
    uint32_t flags;
    int32_t  lighting;
};

class ShaderLibrary
{
public:
    ShaderLibrary() = default;
    ~ShaderLibrary();

    // Puts the common text in front of each stage text. Always succeeds.
    bool Init();

    // The variant for exactly these flags and this lighting, built on first request (or taken
    // from the adopted programs); null when it cannot be built (or the lighting is out of range).
    ShaderProgram* GetProgram(uint32_t flags, int32_t lighting = kGeneralLights);

    // Offers this library the programs of `earlier`, a library of the same graphics context
    // (after Init of both): when the two generate the same source text (the same stage texts,
    // so the same text for every variant), a variant requested later is taken from them, shared
    // with `earlier` and not compiled again. Programs never requested are let go with this
    // library. Programs of an earlier context must never be offered: their names mean nothing
    // in the current one.
    void Adopt(const ShaderLibrary& earlier);

    // The define lines of the flags in table order, those of the lighting, then "\n\n".
    static CQORTString DefineBlock(uint32_t flags, int32_t lighting = kGeneralLights);
    // How the build log names a lighting: "" for the general one, else e.g. " for lights
    // directional, spot", " for no light", " for one colour".
    static CQORTString LightingName(int32_t lighting);

    // Each flag set Material::DeriveFlags can give (the diffuse state with every subset of the
    // other maps and locks), plain and skinned: 768 sets.
    static std::vector<uint32_t> MaterialFlagSets();
    // The variants the tests build on Mesa and compile with the reference compiler as GLSL ES
    // 1.00: every flag set with the general lighting, and every other lighting (each light set
    // and one colour) with the flag sets its light code depends on: no normal map or one,
    // plain or skinned, each bare and with every other option (8 sets). A new kind of variant
    // belongs in this list.
    static std::vector<ShaderVariant> Variants();

    size_t ProgramCount() const { return m_programs.size(); }
    // How many variants this library compiled and linked itself (failed ones included), not
    // counting those taken from an adopted library.
    size_t BuildCount() const { return m_buildCount; }
    const CQORTString& VertexSource() const { return m_vertexSource; }
    const CQORTString& FragmentSource() const { return m_fragmentSource; }

private:
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Shared: a program taken over by a later library lives as long as either needs it.
    std::vector<std::shared_ptr<ShaderProgram>> m_programs;  // in order of creation
    std::vector<std::shared_ptr<ShaderProgram>> m_adopted;   // offered by an earlier library
    size_t m_buildCount = 0;
    CQORTString m_vertexSource;
    CQORTString m_fragmentSource;
};

} // namespace Keel
