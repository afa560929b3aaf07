// Keel::Material and Keel::Light: the surface a batch names and a light of the world, with
// the uploads that bring them to the uber shader's uniforms for one batch.
//
// Use:   Keel::MaterialDesc md;  md.diffuseMap = tex;  md.opacity = 1.0f;
//        Keel::Material* m = renderer->AddMaterial(md);        // flags derived once, here
//        Keel::LightDesc ld;  ld.type = Keel::LightSpot; ...
//        Keel::Light* l = renderer->AddLight(ld);  l->SetPosition(p);  // every frame
// Flags: diffuse map -> 0x2, else a diffuse colour summing below 1e-6 -> 0x20000; specular,
// specular level, gloss, normal, reflection maps -> 0x8, 0x10, 0x20, 0x40, 0x80; lock bytes
// equal to 1 -> 0x1000000, 0x2000000. Other bits are never derived (the uploads honour 0x1 and
// 0x10000 all the same).
// What it does not do: materials do not own their textures; nothing here checks that a
// texture pointer is valid beyond skipping null ones.
#pragma once

#include <cstdint>

#include "keel/Shader.h"
#include "math/QORTMath.h"

namespace Keel
{

class Renderer;
class Texture;

struct MaterialDesc
{
    Texture* ambientMap = nullptr;        // unit 0
    Texture* diffuseMap = nullptr;        // unit 1
    Texture* specularMap = nullptr;       // unit 2
    Texture* specularLevelMap = nullptr;  // unit 3
    Texture* glossMap = nullptr;          // unit 4
    Texture* normalMap = nullptr;         // unit 5
    Texture* reflectionMap = nullptr;     // unit 6, a cube map
    Vec3     ambientColour = Vec3(0.0f, 0.0f, 0.0f);
    Vec3     diffuseColour = Vec3(0.0f, 0.0f, 0.0f);
    Vec3     specularColour = Vec3(0.0f, 0.0f, 0.0f);
    float    specularLevel = 0.0f;         // multiplier of the specular colour
    float    glossiness = 0.0f;            // exponent 2^(10 * glossiness + 2)
    float    opacity = 1.0f;               // above 0.999: drawn in the opaque pass
    uint8_t  ambientDiffuseLock = 0;       // 1: ambient follows the diffuse colour
    uint8_t  ambientDiffuseTextureLock = 0;// 1: ambient follows the diffuse map
};

class Material
{
public:
    Material(Renderer* renderer, const MaterialDesc& desc);

    const MaterialDesc& Desc() const { return m_desc; }
    uint32_t Flags() const { return m_flags; }
    ShaderProgram* Program() const { return m_program; }
    ShaderProgram* SkinnedProgram() const { return m_skinnedProgram; }
    Renderer* GetRenderer() const { return m_renderer; }
    void SetPrograms(ShaderProgram* plain, ShaderProgram* skinned)
    {
        m_program = plain;
        m_skinnedProgram = skinned;
        m_programsDeferred = false;
    }
    // Set by the renderer's GenerateShaders when it builds the two variants above only when a
    // batch first needs them (Renderer::SetGeneralShadersOnDemand); SetPrograms clears it.
    void DeferPrograms() { m_programsDeferred = true; }
    bool ProgramsDeferred() const { return m_programsDeferred; }

    // The variant for another lighting than the general one (a light set's index or
    // kOneColour), null until the renderer stored it with SetLightingProgram.
    ShaderProgram* LightingProgram(bool skinned, int32_t lighting) const
    {
        return m_lightingPrograms[skinned ? 1 : 0][lighting - kOneColour];
    }
    void SetLightingProgram(bool skinned, int32_t lighting, ShaderProgram* program)
    {
        m_lightingPrograms[skinned ? 1 : 0][lighting - kOneColour] = program;
    }

    static uint32_t DeriveFlags(const MaterialDesc& desc);

    // Uploads this material for one batch: `program` is current, `world` the batch's first
    // matrix, `worldAmbient` the world's ambient colour. The same as UploadUniforms,
    // BindTextures(nullptr) and UploadWorld in turn.
    void Upload(const ShaderProgram& program, const Vec3& worldAmbient, const Mat4& world) const;

    // The textures bound to each unit and the active unit, as far as the caller knows them
    // (null and -1: unknown).
    struct TextureUnits
    {
        const Texture* bound[kTextureUnitCount] = {};
        int32_t active = -1;
    };

    // The material's colour and level uniforms and the world ambient colour (`program` current).
    void UploadUniforms(const ShaderProgram& program, const Vec3& worldAmbient) const;
    // Binds the material's maps to their units; with `units`, only those not bound already,
    // and `units` is updated.
    void BindTextures(TextureUnits* units) const;
    // What depends on the batch's world matrix: the reflection map's world matrix.
    void UploadWorld(const ShaderProgram& program, const Mat4& world) const;

private:
    Renderer*      m_renderer;
    MaterialDesc   m_desc;
    uint32_t       m_flags;
    ShaderProgram* m_program = nullptr;
    ShaderProgram* m_skinnedProgram = nullptr;
    bool           m_programsDeferred = false;
    ShaderProgram* m_lightingPrograms[2][kLightSetCount - kOneColour] = {};
};

struct LightDesc
{
    int32_t type = LightDirectional;
    Vec3    position = Vec3(0.0f, 0.0f, 0.0f);   // world position
    Vec3    direction = Vec3(0.0f, 0.0f, 1.0f);  // directional: towards the light; spot: its axis
    Vec3    colour = Vec3(1.0f, 1.0f, 1.0f);
    float   attenuationConstant = 1.0f;          // carried, not used
    float   attenuationLinear = 0.0f;            // carried, not used
    float   attenuationQuadratic = 0.0f;         // carried, not used
    float   innerAngle = 0.0f;                   // full cone angle where the fall-off starts
    float   outerAngle = 0.0f;                   // full cone angle where the light ends
};

class Light
{
public:
    explicit Light(const LightDesc& desc) : m_desc(desc) {}
    virtual ~Light() = default;

    void SetPosition(const Vec3& position) { m_desc.position = position; }
    void SetDirection(const Vec3& direction) { m_desc.direction = direction; }
    const LightDesc& Desc() const { return m_desc; }

private:
    LightDesc m_desc;
};

// The light set of a batch's light slots: the slots from 0 up to the first empty one, each of
// its own type (a type the shader does not know lights as a point light does).
LightSet LightSetOf(Light* const lights[kMaxLights]);

// Uploads the lights of one batch. The lights used are the slots from 0 up to the first empty
// one. Unskinned batches get the eye and the lights in object space (through the inverse of
// `world`); skinned ones get them in world space unchanged. `inverseView` is the inverse of
// the world's view matrix (its third column is the camera's backward axis).
void UploadLights(const ShaderProgram& program, Light* const lights[kMaxLights], bool skinned,
                  const Mat4& world, const Mat4& inverseView, const Vec3& eyePosition);

} // namespace Keel
