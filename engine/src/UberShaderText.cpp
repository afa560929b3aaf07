// The three uber shader texts. Every declaration carries its own precision: there is no
// version line and no default precision statement.
#include "keel/UberShader.h"

namespace Keel
{

// ---------------------------------------------------------------------------------------------
// Common text: material and light structures, constants, shared uniforms and varyings.
// ---------------------------------------------------------------------------------------------
const char* const UberShaderCommonText = R"GLSL(// uber.common: declarations shared by the vertex and the fragment stage.
#define MAX_NUM_LIGHTS 3
#define LIGHT_TYPE_DIRECTIONAL 0
#define LIGHT_TYPE_POINT 1
#define LIGHT_TYPE_SPOT 2

// Directional lights may use the half vector the renderer computes on the CPU:
// #define USE_PRECOMPUTED_DIRECTIONAL_HALF_VECTOR

struct KEELMaterial
{
#ifdef MATERIAL_OPT_HAS_AMBIENT_MAP
    lowp sampler2D AmbientMap;
#else
    highp vec3 AmbientColour;
#endif
#ifdef MATERIAL_OPT_HAS_DIFFUSE_MAP
    lowp sampler2D DiffuseMap;
#else
    highp vec3 DiffuseColour;
#endif
#ifdef MATERIAL_OPT_HAS_SPECULAR_MAP
    lowp sampler2D SpecularMap;
#else
    highp vec3 SpecularColour;
#endif
#ifdef MATERIAL_OPT_HAS_GLOSS_MAP
    lowp sampler2D GlossMap;
#else
    highp float Gloss;
#endif
#ifdef MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP
    lowp sampler2D SpecularLevelMap;
#else
    highp float SpecularLevel;
#endif
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    lowp sampler2D NormalMap;
#endif
#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
    lowp samplerCube ReflectionMap;
#endif
};

struct KEELLight
{
    lowp int Type;                            // LIGHT_TYPE_*
    highp vec3 Position;                      // in the space of the vertex data
    highp vec3 Direction;                     // directional: towards the light; spot: its axis
    highp vec3 DirectionalHalfVector;         // only with USE_PRECOMPUTED_DIRECTIONAL_HALF_VECTOR
    highp vec3 Colour;
    highp float SpotRecipAlphaDelta;          // 1 / (cos(inner / 2) - cos(outer / 2))
    highp float SpotOuterAlpha;               // cos(outer / 2)
};

uniform KEELMaterial wuMaterial;
uniform KEELLight wuLight[MAX_NUM_LIGHTS];
uniform highp vec3 wuWorldAmbientColour;
uniform lowp int wuNumLights;
#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
uniform highp mat4 wuWorldMatrix;
#endif

varying highp vec3 wvView;
varying highp vec2 wvTexCoord0;
#ifndef MATERIAL_OPT_HAS_NORMAL_MAP
varying highp vec3 wvNormal;
#endif
#ifdef KEEL_LIGHTS_SPECIALISED
// A variant built for its lights: KEEL_LIGHT_COUNT of them, KEEL_LIGHTn_TYPE the type of slot n
// (-1 past the count). Each light whose direction varies over the surface gets a varying of its
// own: point and spot lights, and directional ones under a normal map (turned per vertex into
// tangent space). A directional light without a normal map needs none.
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
#define KEEL_DIRECTIONAL_VARIES 1
#else
#define KEEL_DIRECTIONAL_VARIES 0
#endif
#if KEEL_LIGHT0_TYPE > LIGHT_TYPE_DIRECTIONAL || (KEEL_LIGHT0_TYPE == LIGHT_TYPE_DIRECTIONAL && KEEL_DIRECTIONAL_VARIES)
#define KEEL_LIGHT0_VARYING
varying highp vec3 wvLightL0;
#endif
#if KEEL_LIGHT1_TYPE > LIGHT_TYPE_DIRECTIONAL || (KEEL_LIGHT1_TYPE == LIGHT_TYPE_DIRECTIONAL && KEEL_DIRECTIONAL_VARIES)
#define KEEL_LIGHT1_VARYING
varying highp vec3 wvLightL1;
#endif
#if KEEL_LIGHT2_TYPE > LIGHT_TYPE_DIRECTIONAL || (KEEL_LIGHT2_TYPE == LIGHT_TYPE_DIRECTIONAL && KEEL_DIRECTIONAL_VARIES)
#define KEEL_LIGHT2_VARYING
varying highp vec3 wvLightL2;
#endif
#else
varying highp vec3 wvLightL[MAX_NUM_LIGHTS];
#endif
#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
varying highp mat3 wvTangentToWorldMatrix;
#else
varying highp vec3 wvReflectionTexCoord;
#endif
#endif
)GLSL";

// ---------------------------------------------------------------------------------------------
// Vertex text.
// ---------------------------------------------------------------------------------------------
const char* const UberShaderVertexText = R"GLSL(// uber.vertex, preceded by uber.common
uniform highp vec3 wuEyePosition;
#ifndef SHADER_SPECIAL_OPT_HAS_SKINNING
uniform highp mat4 wuWorldViewProjectionMatrix;
#else
uniform highp mat4 wuViewProjectionMatrix;
#endif

attribute highp vec3 waPosition;
attribute highp vec3 waNormal;
attribute highp vec2 waTexCoord0;
attribute highp vec3 waTangent;
attribute highp vec3 waBinormal;

#ifdef SHADER_SPECIAL_OPT_HAS_SKINNING
#define MATRIX_PALETTE_SIZE 8
uniform lowp int wuBoneCount;
uniform highp mat4 wuBoneMatrixPalette[MATRIX_PALETTE_SIZE];
uniform highp mat3 wuBoneMatrixInvTransposePalette[MATRIX_PALETTE_SIZE];

attribute lowp vec4 waBoneIndices;
attribute highp vec4 waBoneWeights;

// Adds one bone's weighted share to the accumulated position and frame.
void ProcessBone(lowp int index, highp float weight,
                 inout highp vec4 position, inout highp vec3 normal
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
                 , inout highp vec3 tangent, inout highp vec3 binormal
#endif
                 )
{
    if (weight > 0.0)
    {
        position += wuBoneMatrixPalette[index] * vec4(waPosition, 1.0) * weight;
        normal += wuBoneMatrixInvTransposePalette[index] * waNormal * weight;
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
        tangent += wuBoneMatrixInvTransposePalette[index] * waTangent * weight;
        binormal += wuBoneMatrixInvTransposePalette[index] * waBinormal * weight;
#endif
    }
}

#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
#define PROCESS_BONE(index, weight) ProcessBone(index, weight, position, normal, tangent, binormal)
#else
#define PROCESS_BONE(index, weight) ProcessBone(index, weight, position, normal)
#endif
#endif

#ifdef KEEL_LIGHTS_SPECIALISED
// The vector towards light `index` of the constant `type`: the direction of a directional light,
// from the vertex to the light otherwise; in tangent space under a normal map.
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
#define KEEL_TO_LIGHT_SPACE(v) ((v) * tangentMatrix)
#else
#define KEEL_TO_LIGHT_SPACE(v) (v)
#endif
#define KEEL_LIGHT_VECTOR(index, type) KEEL_TO_LIGHT_SPACE((type) == LIGHT_TYPE_DIRECTIONAL ? wuLight[index].Direction : wuLight[index].Position - position.xyz)
#endif

void main()
{
    highp vec4 position = vec4(0.0);
    highp vec3 normal = vec3(0.0);
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    highp vec3 tangent = vec3(0.0);
    highp vec3 binormal = vec3(0.0);
#endif

#ifndef SHADER_SPECIAL_OPT_HAS_SKINNING
    position = vec4(waPosition, 1.0);
    normal = waNormal;
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    tangent = waTangent;
    binormal = waBinormal;
#endif
    gl_Position = wuWorldViewProjectionMatrix * vec4(waPosition, 1.0);
#else
    PROCESS_BONE(int(waBoneIndices.x), waBoneWeights.x);
    if (wuBoneCount > 1)
    {
        PROCESS_BONE(int(waBoneIndices.y), waBoneWeights.y);
        if (wuBoneCount > 2)
        {
            PROCESS_BONE(int(waBoneIndices.z), waBoneWeights.z);
            if (wuBoneCount > 3)
            {
                PROCESS_BONE(int(waBoneIndices.w), waBoneWeights.w);
            }
        }
    }
    normal = normalize(normal);
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    tangent = normalize(tangent);
    binormal = normalize(binormal);
#endif
    gl_Position = wuViewProjectionMatrix * position;
#endif

    wvTexCoord0 = waTexCoord0;
    wvView = wuEyePosition - position.xyz;

#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    highp mat3 tangentMatrix = mat3(-binormal, normal, tangent);
    wvView = wvView * tangentMatrix;
#else
    wvNormal = normal;
#endif

#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
    // The upper-left 3 x 3 of the world matrix.
    highp mat3 worldRotation = mat3(wuWorldMatrix[0].xyz, wuWorldMatrix[1].xyz, wuWorldMatrix[2].xyz);
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
    wvTangentToWorldMatrix = worldRotation * tangentMatrix;
#else
    wvReflectionTexCoord = worldRotation * reflect(normalize(-wvView), normal);
#endif
#endif

#ifdef KEEL_LIGHTS_SPECIALISED
    // Each light with a varying, by its type: no loop, no branch.
#ifdef KEEL_LIGHT0_VARYING
    wvLightL0 = KEEL_LIGHT_VECTOR(0, KEEL_LIGHT0_TYPE);
#endif
#ifdef KEEL_LIGHT1_VARYING
    wvLightL1 = KEEL_LIGHT_VECTOR(1, KEEL_LIGHT1_TYPE);
#endif
#ifdef KEEL_LIGHT2_VARYING
    wvLightL2 = KEEL_LIGHT_VECTOR(2, KEEL_LIGHT2_TYPE);
#endif
#else
    // The bound is a constant so that the index stays inside the arrays.
    for (lowp int i = 0; i < MAX_NUM_LIGHTS; ++i)
    {
        if (i >= wuNumLights)
            break;
        if (wuLight[i].Type != LIGHT_TYPE_DIRECTIONAL)
        {
            wvLightL[i] = wuLight[i].Position - position.xyz;
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
            wvLightL[i] = wvLightL[i] * tangentMatrix;
#endif
        }
        else
        {
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
            wvLightL[i] = wuLight[i].Direction * tangentMatrix;
#endif
        }
    }
#endif
}
)GLSL";

// ---------------------------------------------------------------------------------------------
// Fragment text.
// ---------------------------------------------------------------------------------------------
const char* const UberShaderFragmentText = R"GLSL(// uber.fragment, preceded by uber.common

// The helpers take the light itself, not its index: GLSL ES 1.00 (and so WebGL) lets a
// fragment shader index a uniform array only with a constant or a loop index, which a
// function's parameter is not.

// 1 inside the inner cone, 0 outside the outer cone, linear in the cosine in between.
highp float ComputeSpotAttenuation(KEELLight light, highp vec3 L)
{
    highp float alpha = max(0.0, dot(-L, light.Direction));
    return clamp((alpha - light.SpotOuterAlpha) * light.SpotRecipAlphaDelta, 0.0, 1.0);
}

#ifndef KEEL_LIGHTS_SPECIALISED
// Direction from the surface towards `light`, whose varying direction is `lightL`.
highp vec3 GetLightL(KEELLight light, highp vec3 lightL)
{
#ifndef MATERIAL_OPT_HAS_NORMAL_MAP
    if (light.Type == LIGHT_TYPE_DIRECTIONAL)
        return light.Direction;
#endif
    return normalize(lightL);
}
#endif

// Blinn half vector of `light`.
highp vec3 GetLightH(KEELLight light, highp vec3 L, highp vec3 V)
{
#if defined(USE_PRECOMPUTED_DIRECTIONAL_HALF_VECTOR) && !defined(MATERIAL_OPT_HAS_NORMAL_MAP)
    if (light.Type == LIGHT_TYPE_DIRECTIONAL)
        return light.DirectionalHalfVector;
#endif
    return normalize(L + V);
}

#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
#define NORMAL normalize(texture2D(wuMaterial.NormalMap, wvTexCoord0).rgb * 2.0 - vec3(1.0))
#else
#define NORMAL normalize(wvNormal)
#endif

#ifdef MATERIAL_OPT_HAS_GLOSS_MAP
#define MATERIAL_GLOSS pow(2.0, 2.0 + 10.0 * texture2D(wuMaterial.GlossMap, wvTexCoord0).r)
#else
#define MATERIAL_GLOSS wuMaterial.Gloss
#endif

#ifdef MATERIAL_OPT_HAS_AMBIENT_MAP
#define MATERIAL_AMBIENT texture2D(wuMaterial.AmbientMap, wvTexCoord0).rgb
#else
#define MATERIAL_AMBIENT wuMaterial.AmbientColour
#endif

#ifdef MATERIAL_OPT_HAS_DIFFUSE_MAP
#define MATERIAL_DIFFUSE texture2D(wuMaterial.DiffuseMap, wvTexCoord0).rgb
#else
#define MATERIAL_DIFFUSE wuMaterial.DiffuseColour
#endif

#ifdef MATERIAL_OPT_HAS_SPECULAR_MAP
#ifdef MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP
#define MATERIAL_SPECULAR texture2D(wuMaterial.SpecularMap, wvTexCoord0).rgb * texture2D(wuMaterial.SpecularLevelMap, wvTexCoord0).r
#else
#define MATERIAL_SPECULAR texture2D(wuMaterial.SpecularMap, wvTexCoord0).rgb * wuMaterial.SpecularLevel
#endif
#else
#ifdef MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP
#define MATERIAL_SPECULAR wuMaterial.SpecularColour * texture2D(wuMaterial.SpecularLevelMap, wvTexCoord0).r
#else
#define MATERIAL_SPECULAR wuMaterial.SpecularColour * wuMaterial.SpecularLevel
#endif
#endif

#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
#ifdef MATERIAL_OPT_HAS_NORMAL_MAP
#define KEEL_REFLECTION_DIRECTION (wvTangentToWorldMatrix * reflect(normalize(-wvView), Normal))
#else
#define KEEL_REFLECTION_DIRECTION wvReflectionTexCoord
#endif
// The reflection is tinted by the specular colour: the map's where the material has one.
#ifdef MATERIAL_OPT_HAS_SPECULAR_MAP
#define KEEL_REFLECTION_TINT texture2D(wuMaterial.SpecularMap, wvTexCoord0).rgb
#else
#define KEEL_REFLECTION_TINT wuMaterial.SpecularColour
#endif
#define MATERIAL_REFLECTION (textureCube(wuMaterial.ReflectionMap, KEEL_REFLECTION_DIRECTION).rgb * KEEL_REFLECTION_TINT)
#endif

// Adds `light` of type `type` with the direction L towards it to the two sums. A specialised
// variant passes its types as constants, so the spot branch folds away.
void AddLight(KEELLight light, lowp int type, highp vec3 L, highp vec3 View, highp vec3 Normal,
              highp float gloss, inout highp vec3 cumulativeDiffuse, inout highp vec3 cumulativeSpecular)
{
    highp float lightDiffuse = max(0.0, dot(L, Normal));
    highp vec3 H = GetLightH(light, L, View);
    highp float lightSpecular = pow(max(0.0, dot(H, Normal)), gloss);
    if (type == LIGHT_TYPE_SPOT)
    {
        highp float attenuation = ComputeSpotAttenuation(light, L);
        lightDiffuse *= attenuation;
        lightSpecular *= attenuation;
    }
    cumulativeDiffuse += lightDiffuse * light.Colour;
    cumulativeSpecular += lightSpecular * light.Colour;
}

#ifdef KEEL_LIGHTS_SPECIALISED
// Direction towards each light: its varying, or the constant direction of a directional light.
#ifdef KEEL_LIGHT0_VARYING
#define KEEL_LIGHT0_L normalize(wvLightL0)
#else
#define KEEL_LIGHT0_L wuLight[0].Direction
#endif
#ifdef KEEL_LIGHT1_VARYING
#define KEEL_LIGHT1_L normalize(wvLightL1)
#else
#define KEEL_LIGHT1_L wuLight[1].Direction
#endif
#ifdef KEEL_LIGHT2_VARYING
#define KEEL_LIGHT2_L normalize(wvLightL2)
#else
#define KEEL_LIGHT2_L wuLight[2].Direction
#endif
#endif

void main()
{
#ifdef KEEL_ONE_COLOUR
    // The floor of a frame's cost: the same geometry with next to no shading.
    gl_FragColor = vec4(0.5, 0.5, 0.5, 1.0);
#else
    highp vec3 View = normalize(wvView);
    highp vec3 Normal = NORMAL;
    highp vec3 cumulativeDiffuse = vec3(0.0);
    highp vec3 cumulativeSpecular = vec3(0.0);
    highp float materialGloss = MATERIAL_GLOSS;
    highp vec3 materialSpecular = MATERIAL_SPECULAR;

#ifdef KEEL_LIGHTS_SPECIALISED
#if KEEL_LIGHT_COUNT > 0
    AddLight(wuLight[0], KEEL_LIGHT0_TYPE, KEEL_LIGHT0_L, View, Normal, materialGloss, cumulativeDiffuse, cumulativeSpecular);
#endif
#if KEEL_LIGHT_COUNT > 1
    AddLight(wuLight[1], KEEL_LIGHT1_TYPE, KEEL_LIGHT1_L, View, Normal, materialGloss, cumulativeDiffuse, cumulativeSpecular);
#endif
#if KEEL_LIGHT_COUNT > 2
    AddLight(wuLight[2], KEEL_LIGHT2_TYPE, KEEL_LIGHT2_L, View, Normal, materialGloss, cumulativeDiffuse, cumulativeSpecular);
#endif
#else
    // The bound is a constant so that the index stays inside the arrays.
    for (lowp int i = 0; i < MAX_NUM_LIGHTS; ++i)
    {
        if (i >= wuNumLights)
            break;
        AddLight(wuLight[i], wuLight[i].Type, GetLightL(wuLight[i], wvLightL[i]), View, Normal, materialGloss, cumulativeDiffuse, cumulativeSpecular);
    }
#endif

    // The lock that applies: the texture lock for a diffuse map, else the colour lock.
#if (defined(MATERIAL_OPT_HAS_DIFFUSE_MAP) && defined(MATERIAL_OPT_AMBIENT_DIFFUSE_TEXTURE_LOCK)) || (!defined(MATERIAL_OPT_HAS_DIFFUSE_MAP) && defined(MATERIAL_OPT_AMBIENT_DIFFUSE_LOCK))
    highp vec3 finalColour = MATERIAL_DIFFUSE * (cumulativeDiffuse + wuWorldAmbientColour);
#else
    highp vec3 finalColour = MATERIAL_DIFFUSE * cumulativeDiffuse + MATERIAL_AMBIENT * wuWorldAmbientColour;
#endif
    finalColour += materialSpecular * cumulativeSpecular;
#ifdef MATERIAL_OPT_HAS_REFLECTION_MAP
    finalColour += MATERIAL_REFLECTION;
#endif
    gl_FragColor = vec4(finalColour, 1.0);
#endif
}
)GLSL";

} // namespace Keel
