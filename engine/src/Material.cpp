// Keel::Material flags and uploads; the light upload of one batch.
#include "keel/Material.h"

#include <cmath>

#include "keel/Texture.h"

namespace Keel
{

namespace
{

// Turns a material description into option flags, then sends the uniforms and binds the maps those
// flags call for; the light functions do the same for one batch's lights. The flags are derived
// once, in the constructor, and steer each upload step. Upload runs the three steps together,
// while separate calls let BindTextures use a record of bound textures. Uniform calls write to the
// program in use, so the one passed in must be current.
void BindToUnit(const Texture* texture, int unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    if (texture)
        texture->Bind();
}

void Uniform3(GLint location, const Vec3& v)
{
    glUniform3f(location, v.x, v.y, v.z);
}

Vec3 Xyz(const Vec4& v)
{
    return Vec3(v.x, v.y, v.z);
}

} // namespace

Material::Material(Renderer* renderer, const MaterialDesc& desc)
    : m_renderer(renderer)
    , m_desc(desc)
    , m_flags(DeriveFlags(desc))
{
}

uint32_t Material::DeriveFlags(const MaterialDesc& d)
{
    uint32_t flags = 0;
    // A diffuse map takes precedence, so the zero flag is set only without one. The dot product
    // sums the channels: black gives 0 and sets it, (0.2, 0, 0) gives 0.2 and does not.
    if (d.diffuseMap)
        flags |= OptHasDiffuseMap;
    else if (d.diffuseColour.Dot(Vec3(1.0f, 1.0f, 1.0f)) < 1e-6f)
        flags |= OptDiffuseIsZero;
    if (d.specularMap)
        flags |= OptHasSpecularMap;
    if (d.specularLevelMap)
        flags |= OptHasSpecularLevelMap;
    if (d.glossMap)
        flags |= OptHasGlossMap;
    if (d.normalMap)
        flags |= OptHasNormalMap;
    if (d.reflectionMap)
        flags |= OptHasReflectionMap;
    if (d.ambientDiffuseLock == 1)
        flags |= OptAmbientDiffuseLock;
    if (d.ambientDiffuseTextureLock == 1)
        flags |= OptAmbientDiffuseTextureLock;
    return flags;
}

void Material::Upload(const ShaderProgram& p, const Vec3& worldAmbient, const Mat4& world) const
{
    UploadUniforms(p, worldAmbient);
    BindTextures(nullptr);
    UploadWorld(p, world);
}

void Material::UploadUniforms(const ShaderProgram& p, const Vec3& worldAmbient) const
{
    const uint32_t f = m_flags;
    if (!(f & OptAmbientIsZero))
    {
        Uniform3(p.worldAmbient, worldAmbient);
        if (!(f & OptHasAmbientMap))
            Uniform3(p.materialAmbientColour, m_desc.ambientColour);
    }
    if (!(f & (OptDiffuseIsZero | OptHasDiffuseMap)))
        Uniform3(p.materialDiffuseColour, m_desc.diffuseColour);
    if (!(f & OptHasSpecularMap))
        Uniform3(p.materialSpecularColour, m_desc.specularColour);
    if (!(f & OptHasSpecularLevelMap))
        glUniform1f(p.materialSpecularLevel, m_desc.specularLevel);
    // The exponent is 2^(10g + 2): glossiness 0 gives 4, 0.5 gives 128 and 1 gives 4096.
    if (!(f & OptHasGlossMap))
        glUniform1f(p.materialGloss, static_cast<float>(std::pow(2.0, static_cast<double>(m_desc.glossiness) * 10.0 + 2.0)));
}

// Without a record every used map is bound again. With one, a map already on its unit costs no GL
// call, which holds only while the record matches the real GL state: a bind made elsewhere must be
// entered in it, or a needed bind is skipped.
void Material::BindTextures(TextureUnits* units) const
{
    const uint32_t f = m_flags;
    const struct
    {
        bool used;
        const Texture* texture;
        int unit;
    } maps[] = {
        { !(f & OptAmbientIsZero) && (f & OptHasAmbientMap) != 0, m_desc.ambientMap, UnitAmbient },
        { !(f & OptDiffuseIsZero) && (f & OptHasDiffuseMap) != 0, m_desc.diffuseMap, UnitDiffuse },
        { (f & OptHasSpecularMap) != 0, m_desc.specularMap, UnitSpecular },
        { (f & OptHasSpecularLevelMap) != 0, m_desc.specularLevelMap, UnitSpecularLevel },
        { (f & OptHasGlossMap) != 0, m_desc.glossMap, UnitGloss },
        { (f & OptHasReflectionMap) != 0, m_desc.reflectionMap, UnitReflection },
        { (f & OptHasNormalMap) != 0, m_desc.normalMap, UnitNormal },
    };
    for (const auto& m : maps)
    {
        if (!m.used)
            continue;
        if (!units)
        {
            BindToUnit(m.texture, m.unit);
            continue;
        }
        if (!m.texture || units->bound[m.unit] == m.texture)
            continue;
        // Texture::Bind works on the active unit, so the right unit must be selected before it.
        if (units->active != m.unit)
            glActiveTexture(GL_TEXTURE0 + m.unit);
        m.texture->Bind();
        units->active = m.unit;
        units->bound[m.unit] = m.texture;
    }
}

void Material::UploadWorld(const ShaderProgram& p, const Mat4& world) const
{
    if (m_flags & OptHasReflectionMap)
    {
        // The scale acts after the world transform: a point landing at (1, 2, 3) comes out as (1,
        // -2, -3).
        const Mat4 reflectionWorld = Mat4::Scale(1.0f, -1.0f, -1.0f) * world;
        glUniformMatrix4fv(p.world, 1, GL_FALSE, reflectionWorld.f);
    }
}

LightSet LightSetOf(Light* const lights[kMaxLights])
{
    LightSet set;
    while (set.count < kMaxLights && lights[set.count] != nullptr)
    {
        const int32_t type = lights[set.count]->Desc().type;
        // Types other than directional and spot are recorded as point lights.
        set.types[set.count] = type == LightDirectional || type == LightSpot ? type : LightPoint;
        ++set.count;
    }
    return set;
}

void UploadLights(const ShaderProgram& p, Light* const lights[kMaxLights], bool skinned,
                  const Mat4& world, const Mat4& inverseView, const Vec3& eyePosition)
{
    // Slots are filled from 0; an empty slot ends the list even if later ones are set.
    int n = 0;
    while (n < kMaxLights && lights[n] != nullptr)
        ++n;
    glUniform1i(p.numLights, n);

    // The eye goes up even without lights: the reflection term needs it too, and a value left
    // from another batch would point the reflection anywhere.
    const Mat4 inverseWorld = skinned ? world : world.Inverse();
    const Vec3 eye = skinned ? eyePosition : Xyz(inverseWorld * Vec4(eyePosition, 1.0f));
    Uniform3(p.eyePosition, eye);
    if (n == 0)
        return;

    for (int k = 0; k < n; ++k)
    {
        const LightDesc& d = lights[k]->Desc();
        const ShaderLightLocations& loc = p.lights[k];
        glUniform1i(loc.type, d.type);
        Uniform3(loc.colour, d.colour);
        if (d.type == LightDirectional)
        {
            // The camera's backward axis in world space; w = 0 leaves out the translation. Using
            // one axis for the whole view gives a single half vector per batch.
            const Vec3 backward = Xyz(inverseView * Vec4(0.0f, 0.0f, 1.0f, 0.0f)).Normalised();
            const Vec3 h = (backward + d.direction.Normalised()).Normalised();
            // Component j: h against column j of the world matrix's upper 3 x 3.
            const float* w = world.f;
            // This multiplies by the transpose, which for a rotation is the inverse: a quarter
            // turn about z takes (0, 1, 0) back to (1, 0, 0). Normalising afterwards removes a
            // uniform scale.
            const Vec3 hObject(h.x * w[0] + h.y * w[1] + h.z * w[2],
                               h.x * w[4] + h.y * w[5] + h.z * w[6],
                               h.x * w[8] + h.y * w[9] + h.z * w[10]);
            Uniform3(loc.directionalHalfVector, hObject.Normalised());
        }
        else
        {
            // Positions use w = 1 and directions w = 0, so a world shifted by (5, 0, 0) moves a
            // light at (5, 2, 0) to (0, 2, 0) but leaves its direction alone.
            const Vec3 position = skinned ? d.position : Xyz(inverseWorld * Vec4(d.position, 1.0f));
            Uniform3(loc.position, position);
        }
        if (d.type != LightPoint)
        {
            const Vec3 direction = skinned ? d.direction : Xyz(inverseWorld * Vec4(d.direction, 0.0f)).Normalised();
            Uniform3(loc.direction, direction);
        }
        if (d.type == LightSpot)
        {
            // The angles are full cone angles in radians, hence the halving. Inner 60 and outer 90
            // degrees give cosines of about 0.866 and 0.707, and a reciprocal of about 6.29.
            const float cosInner = std::cos(d.innerAngle * 0.5f);
            const float cosOuter = std::cos(d.outerAngle * 0.5f);
            glUniform1f(loc.spotRecipAlphaDelta, 1.0f / (cosInner - cosOuter));
            glUniform1f(loc.spotOuterAlpha, cosOuter);
        }
    }
}

} // namespace Keel
