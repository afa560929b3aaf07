// Uber shader variants: define block, build with its log lines, uniform look-ups, the cache.
#include "keel/Shader.h"

#include <algorithm>
#include <cstdio>

#include "gltools/QORTShader.h"
#include "keel/Logger.h"
#include "keel/UberShader.h"

namespace Keel
{

// Turns a material's option flags and a lighting number into a linked GL program, and keeps the
// programs that link so later requests reuse them. Requests go through GetProgram, which looks
// among the library's own programs, then among those adopted from an earlier library, and builds
// one only when both fail. A build puts the define block for the flags and lighting in front of
// both stage texts, compiles and links them, and stores the uniform locations the renderer uploads
// through. Init must run before the first build, since it assembles the stage texts.
const char* const AttributeNames[kAttributeCount] = {  // in StreamSlot order
    "waPosition", "waNormal", "waTexCoord0", "waTangent", "waBinormal", "waBoneIndices", "waBoneWeights",
};

namespace
{

// Pairs an option bit with the define line it switches on. The macro must be spelled exactly as
// the uber shader tests it, or the option silently has no effect, and the line needs its own
// newline because a directive ends with its line.
struct DefineRow
{
    uint32_t bit;
    const char* line;
};

// The order in which the define lines are written.
const DefineRow kDefineRows[] = {
    { OptHasAmbientMap,             "#define MATERIAL_OPT_HAS_AMBIENT_MAP\n" },
    { OptHasDiffuseMap,             "#define MATERIAL_OPT_HAS_DIFFUSE_MAP\n" },
    { OptHasDiffuseLevelMap,        "#define MATERIAL_OPT_HAS_DIFFUSE_LEVEL_MAP\n" },
    { OptHasSpecularMap,            "#define MATERIAL_OPT_HAS_SPECULAR_MAP\n" },
    { OptHasSpecularLevelMap,       "#define MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP\n" },
    { OptHasNormalMap,              "#define MATERIAL_OPT_HAS_NORMAL_MAP\n" },
    { OptHasGlossMap,               "#define MATERIAL_OPT_HAS_GLOSS_MAP\n" },
    { OptHasReflectionMap,          "#define MATERIAL_OPT_HAS_REFLECTION_MAP\n" },
    { OptAmbientIsZero,             "#define MATERIAL_OPT_AMBIENT_IS_ZERO\n" },
    { OptDiffuseIsZero,             "#define MATERIAL_OPT_DIFFUSE_IS_ZERO\n" },
    { OptAmbientDiffuseLock,        "#define MATERIAL_OPT_AMBIENT_DIFFUSE_LOCK\n" },
    { OptAmbientDiffuseTextureLock, "#define MATERIAL_OPT_AMBIENT_DIFFUSE_TEXTURE_LOCK\n" },
    { OptHasSkinning,               "#define SHADER_SPECIAL_OPT_HAS_SKINNING\n" },
};

// Gives -1 for a name the linked variant does not use, such as the diffuse colour when a diffuse
// map replaces it. GL ignores uploads to location -1, so callers may upload without asking which
// options are on.
GLint Uniform(GLuint program, const char* name)
{
    return glGetUniformLocation(program, name);
}

// Acts on the program that is current, so it belongs after a successful link.
void SetSampler(GLint location, int unit)
{
    if (location != -1)
        glUniform1i(location, unit);
}

} // namespace

// --- Light sets ------------------------------------------------------------------------------

namespace
{

// Index of the first set of each light count: (3^count - 1) / 2.
const int32_t kFirstSetOfCount[kMaxLights + 2] = { 0, 1, 4, 13, 40 };

} // namespace

// Numbers a set by its count and its types, read as base-3 digits with slot 0 lowest. A point
// light then a spot light (1, 2) give 2 * 3 + 1 = 7, plus 4 for the sets of fewer lights, so 11.
// The slot order matters: spot then point gives 5 + 4 = 9. A bad count or type gives -1.
int32_t LightSet::Index() const
{
    if (count < 0 || count > kMaxLights)
        return -1;
    int32_t index = 0;
    for (int32_t i = count - 1; i >= 0; --i)
    {
        if (types[i] < LightDirectional || types[i] > LightSpot)
            return -1;
        index = index * 3 + types[i];
    }
    return kFirstSetOfCount[count] + index;
}

// The inverse of Index: 11 lies between 4 and 13, so the count is 2; the rest, 7, yields 7 % 3 = 1
// (point) and then 2 (spot). An index out of range gives a set as constructed.
LightSet LightSet::At(int32_t index)
{
    LightSet set;
    if (index < 0 || index >= kLightSetCount)
        return set;
    // The table's last entry is the end of the three-light sets, which stops this loop before it
    // reads past the table.
    while (index >= kFirstSetOfCount[set.count + 1])
        ++set.count;
    int32_t rest = index - kFirstSetOfCount[set.count];
    for (int32_t i = 0; i < set.count; ++i)
    {
        set.types[i] = rest % 3;
        rest /= 3;
    }
    return set;
}

// --- Define block ----------------------------------------------------------------------------

CQORTString ShaderLibrary::DefineBlock(uint32_t flags, int32_t lighting)
{
    // The block can stand before the stage text only because that text has no #version line, which
    // would have to come first. A lighting that is neither one colour nor a light set adds no
    // lighting define, and so selects the shader's loop over the lights.
    CQORTString block;
    for (const DefineRow& row : kDefineRows)
    {
        if (flags & row.bit)
            block += row.line;
    }
    if (lighting == kOneColour)
    {
        block += "#define KEEL_ONE_COLOUR\n";
    }
    else if (lighting >= 0 && lighting < kLightSetCount)
    {
        const LightSet set = LightSet::At(lighting);
        char line[64];
        block += "#define KEEL_LIGHTS_SPECIALISED\n";
        snprintf(line, sizeof(line), "#define KEEL_LIGHT_COUNT %d\n", set.count);
        block += line;
        // Slots past the count are written too, because the shader text compares the type macro of
        // all three slots when it declares its varyings.
        for (int i = 0; i < kMaxLights; ++i)
        {
            snprintf(line, sizeof(line), "#define KEEL_LIGHT%d_TYPE %d\n", i, set.types[i]);
            block += line;
        }
    }
    block += "\n\n";
    return block;
}

// The suffix for log lines. It starts with a space so that it can follow the flags directly: light
// set 11 gives " for lights point, spot", and the general lighting gives nothing.
CQORTString ShaderLibrary::LightingName(int32_t lighting)
{
    if (lighting == kOneColour)
        return CQORTString(" for one colour");
    if (lighting < 0 || lighting >= kLightSetCount)
        return CQORTString();
    const LightSet set = LightSet::At(lighting);
    if (set.count == 0)
        return CQORTString(" for no light");
    static const char* const kTypeNames[] = { "directional", "point", "spot" };
    CQORTString name(" for lights ");
    for (int i = 0; i < set.count; ++i)
    {
        if (i > 0)
            name += ", ";
        name += kTypeNames[set.types[i]];
    }
    return name;
}

// Lists 3 diffuse states * 128 subsets of the optional flags * 2 for skinning, 768 flag sets in
// all. A new material option has to be added here too, or its variants are missing from the list.
std::vector<uint32_t> ShaderLibrary::MaterialFlagSets()
{
    const uint32_t diffuseStates[] = { OptHasDiffuseMap, OptDiffuseIsZero, 0 };
    const uint32_t optional[] = { OptHasSpecularMap,   OptHasSpecularLevelMap, OptHasGlossMap,
                                  OptHasNormalMap,     OptHasReflectionMap,    OptAmbientDiffuseLock,
                                  OptAmbientDiffuseTextureLock };
    const uint32_t optionalCount = sizeof(optional) / sizeof(optional[0]);
    std::vector<uint32_t> variants;
    for (uint32_t diffuse : diffuseStates)
    {
        for (uint32_t subset = 0; subset < (1u << optionalCount); ++subset)
        {
            uint32_t flags = diffuse;
            for (uint32_t b = 0; b < optionalCount; ++b)
            {
                // Bit b of the subset picks optional[b]: subset 5 (binary 101) takes the specular
                // map and the gloss map.
                if (subset & (1u << b))
                    flags |= optional[b];
            }
            variants.push_back(flags);
            variants.push_back(flags | OptHasSkinning);
        }
    }
    return variants;
}

std::vector<ShaderVariant> ShaderLibrary::Variants()
{
    std::vector<ShaderVariant> variants;
    const std::vector<uint32_t> flagSets = MaterialFlagSets();
    for (uint32_t flags : flagSets)
        variants.push_back({ flags, kGeneralLights });
    // The light code of the other lightings depends on the flags only through the normal map
    // (lights in tangent space) and skinning (the position lit): each of the four pairs, once
    // with no other option and once with every other option a material can have.
    const uint32_t others = OptHasDiffuseMap | OptHasSpecularMap | OptHasSpecularLevelMap | OptHasGlossMap |
                            OptHasReflectionMap | OptAmbientDiffuseLock | OptAmbientDiffuseTextureLock;
    for (int32_t lighting = kOneColour; lighting < kLightSetCount; ++lighting)
    {
        // The general lighting is already listed above, with every flag set.
        if (lighting == kGeneralLights)
            continue;
        for (uint32_t pair : { 0u, uint32_t(OptHasNormalMap), uint32_t(OptHasSkinning), uint32_t(OptHasNormalMap | OptHasSkinning) })
        {
            variants.push_back({ pair, lighting });
            variants.push_back({ pair | others, lighting });
        }
    }
    return variants;
}

ShaderProgram::~ShaderProgram()
{
    // After a lost context the name belongs to a context that is gone; deleting a name the
    // current one does not know would raise GL_INVALID_VALUE for the next check to find.
    if (program != 0 && glIsProgram(program))
        glDeleteProgram(program);
}

// Builds with the flags and lighting the object was constructed with. On failure it logs the
// reason, releases the GL objects it made and returns false; the uniform locations are looked up
// only after a successful link.
bool ShaderProgram::Build(const CQORTString& vertexSource, const CQORTString& fragmentSource)
{
    Logger& log = Logger::Instance();
    const CQORTString block = ShaderLibrary::DefineBlock(flags, lighting);
    const CQORTString lightingName = ShaderLibrary::LightingName(lighting);
    const char* const forLighting = lightingName.c_str();
    const CQORTString vertexText = block + vertexSource;
    const CQORTString fragmentText = block + fragmentSource;
    CQORTString error;

    log.Write(LogMessage, "Compiling vertex shader with flags 0x%x%s.", flags, forLighting);
    GLuint vertexShader = 0;
    if (QORTCompileShaderSource(vertexText.c_str(), GL_VERTEX_SHADER, &vertexShader, &error, nullptr, 0) != 0)
    {
        log.Write(LogError, "Failed to compile vertex shader.\n %s", error.c_str());
        return false;
    }
    log.Write(LogMessage, "Compiled vertex shader with flags 0x%x%s.", flags, forLighting);

    log.Write(LogMessage, "Compiling fragment shader with flags 0x%x%s.", flags, forLighting);
    GLuint fragmentShader = 0;
    if (QORTCompileShaderSource(fragmentText.c_str(), GL_FRAGMENT_SHADER, &fragmentShader, &error, nullptr, 0) != 0)
    {
        log.Write(LogError, "Failed to compile fragment shader.\n %s", error.c_str());
        glDeleteShader(vertexShader);
        return false;
    }
    log.Write(LogMessage, "Compiled fragment shader with flags 0x%x%s.", flags, forLighting);

    log.Write(LogMessage, "Linking shader.");
    // The attribute names go in by slot order, so that a vertex stream and the attribute it feeds
    // share one number. Reordering the names alone would feed attributes from the wrong streams.
    if (QORTLinkProgram(&program, vertexShader, fragmentShader, AttributeNames, kAttributeCount, &error) != 0)
    {
        log.Write(LogError, "Failed to link shader program.\n%s", error.c_str());
        glDeleteProgram(program);
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        // Cleared so that the destructor does not delete the same name a second time.
        program = 0;
        return false;
    }
    log.Write(LogMessage, "Linked shader.");
    // The program keeps its stages alive while they are attached: they go with it.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);

    // The linker left the program current, so the samplers can be set right away.
    eyePosition             = Uniform(program, "wuEyePosition");
    worldAmbient            = Uniform(program, "wuWorldAmbientColour");
    worldViewProjection     = Uniform(program, "wuWorldViewProjectionMatrix");
    world                   = Uniform(program, "wuWorldMatrix");
    viewProjection          = Uniform(program, "wuViewProjectionMatrix");
    boneCount               = Uniform(program, "wuBoneCount");
    // The location of element 0 lets one upload fill as many palette entries as the batch has
    // bones.
    bonePalette             = Uniform(program, "wuBoneMatrixPalette[0]");
    boneInvTransposePalette = Uniform(program, "wuBoneMatrixInvTransposePalette[0]");
    materialAmbientColour   = Uniform(program, "wuMaterial.AmbientColour");
    materialDiffuseColour   = Uniform(program, "wuMaterial.DiffuseColour");
    materialSpecularColour  = Uniform(program, "wuMaterial.SpecularColour");
    materialGloss           = Uniform(program, "wuMaterial.Gloss");
    ambientMap              = Uniform(program, "wuMaterial.AmbientMap");
    diffuseMap              = Uniform(program, "wuMaterial.DiffuseMap");
    specularMap             = Uniform(program, "wuMaterial.SpecularMap");
    specularLevelMap        = Uniform(program, "wuMaterial.SpecularLevelMap");
    materialSpecularLevel   = Uniform(program, "wuMaterial.SpecularLevel");
    glossMap                = Uniform(program, "wuMaterial.GlossMap");
    normalMap               = Uniform(program, "wuMaterial.NormalMap");
    reflectionMap           = Uniform(program, "wuMaterial.ReflectionMap");

    SetSampler(ambientMap, UnitAmbient);
    SetSampler(diffuseMap, UnitDiffuse);
    SetSampler(specularMap, UnitSpecular);
    SetSampler(specularLevelMap, UnitSpecularLevel);
    SetSampler(glossMap, UnitGloss);
    SetSampler(normalMap, UnitNormal);
    SetSampler(reflectionMap, UnitReflection);

    for (int i = 0; i < kMaxLights; ++i)
    {
        char name[64];
        const int prefix = snprintf(name, sizeof(name), "wuLight[%i].", i);
        // Rewrites only the part after the prefix, so one buffer serves all members:
        // "wuLight[1].Type" becomes "wuLight[1].Colour".
        auto member = [&](const char* memberName) {
            snprintf(name + prefix, sizeof(name) - prefix, "%s", memberName);
            return Uniform(program, name);
        };
        ShaderLightLocations& light = lights[i];
        light.type                  = member("Type");
        light.colour                = member("Colour");
        light.position              = member("Position");
        light.direction             = member("Direction");
        light.directionalHalfVector = member("DirectionalHalfVector");
        light.spotRecipAlphaDelta   = member("SpotRecipAlphaDelta");
        light.spotOuterAlpha        = member("SpotOuterAlpha");
    }
    // Only the shader's loop over the lights reads this; a variant built for a light set has its
    // count as a constant.
    numLights = Uniform(program, "wuNumLights");
    return true;
}

ShaderLibrary::~ShaderLibrary() = default;

bool ShaderLibrary::Init()
{
    m_vertexSource = CQORTString(UberShaderCommonText) + UberShaderVertexText;
    m_fragmentSource = CQORTString(UberShaderCommonText) + UberShaderFragmentText;
    return true;
}

// The pointer stays valid as long as this library, which shares ownership of the program; growing
// the list does not move the program itself. Returns null for a lighting out of range or a failed
// build.
ShaderProgram* ShaderLibrary::GetProgram(uint32_t flags, int32_t lighting)
{
    if (lighting < kOneColour || lighting >= kLightSetCount)
        return nullptr;
    for (const std::shared_ptr<ShaderProgram>& program : m_programs)
    {
        if (program->flags == flags && program->lighting == lighting)
            return program.get();
    }
    for (std::shared_ptr<ShaderProgram>& adopted : m_adopted)
    {
        // Entries taken earlier stay in the list as null pointers, hence the first test.
        if (adopted && adopted->flags == flags && adopted->lighting == lighting)
        {
            // The earlier renderer's record of the material whose uniforms the program holds
            // names a material of another scene: nothing is taken as uploaded.
            adopted->uploadedMaterial = nullptr;
            // Renderer::Draw skips 0 when it numbers frames, so this never matches and the next
            // draw uploads the uniforms again.
            adopted->uploadedFrame = 0;
            m_programs.push_back(std::move(adopted));
            return m_programs.back().get();
        }
    }
    // Counts attempts, failed ones included. A failure is not remembered, so asking again compiles
    // again; the renderer avoids this by storing the general program in the material instead.
    ++m_buildCount;
    auto program = std::make_shared<ShaderProgram>(flags, lighting);
    if (!program->Build(m_vertexSource, m_fragmentSource))
        return nullptr;
    m_programs.push_back(std::move(program));
    return m_programs.back().get();
}

// Offers the programs of an earlier library for reuse without building. Call it after Init, since
// the stage texts are compared. Ownership is shared, so the programs outlive the earlier library,
// and they move into m_programs only when GetProgram asks for them.
void ShaderLibrary::Adopt(const ShaderLibrary& earlier)
{
    // A variant's text is its define block in front of the stage texts: the same stage texts
    // give the same text for every variant.
    if (&earlier == this || m_vertexSource != earlier.m_vertexSource || m_fragmentSource != earlier.m_fragmentSource)
        return;
    for (const std::shared_ptr<ShaderProgram>& program : earlier.m_programs)
    {
        const bool had = std::any_of(m_programs.begin(), m_programs.end(), [&](const std::shared_ptr<ShaderProgram>& p) {
            return p->flags == program->flags && p->lighting == program->lighting;
        });
        if (!had)
            m_adopted.push_back(program);
    }
}

} // namespace Keel
