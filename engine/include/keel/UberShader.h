// The engine's uber shader texts (OpenGL ES Shading Language 1.00), carried inside the program.
//
// A stage's source is the common text followed by the stage text; the shader library puts a
// block of option defines in front (see keel/Shader.h). The option macros each text reacts to:
//
//   MATERIAL_OPT_HAS_AMBIENT_MAP            ambient from a map (unit 0) instead of a colour
//   MATERIAL_OPT_HAS_DIFFUSE_MAP            diffuse from a map (unit 1)
//   MATERIAL_OPT_HAS_SPECULAR_MAP           specular colour from a map (unit 2)
//   MATERIAL_OPT_HAS_SPECULAR_LEVEL_MAP     specular level from a map's red channel (unit 3)
//   MATERIAL_OPT_HAS_GLOSS_MAP              exponent 2^(2 + 10 * red) from a map (unit 4)
//   MATERIAL_OPT_HAS_NORMAL_MAP             tangent-space normal map (unit 5)
//   MATERIAL_OPT_HAS_REFLECTION_MAP         cube-map reflection (unit 6)
//   MATERIAL_OPT_AMBIENT_DIFFUSE_LOCK       ambient follows the diffuse colour
//   MATERIAL_OPT_AMBIENT_DIFFUSE_TEXTURE_LOCK ambient follows the diffuse map
//   SHADER_SPECIAL_OPT_HAS_SKINNING         four-bone matrix-palette skinning (8 matrices)
//
// Beside the material options, the lighting a variant is built for (keel/Shader.h):
//
//   (none of these)                         general: a loop over wuNumLights lights whose
//                                           types are read from wuLight[i].Type per fragment
//   KEEL_LIGHTS_SPECIALISED                 specialised: KEEL_LIGHT_COUNT (0 to 3) lights, the
//   KEEL_LIGHT_COUNT, KEEL_LIGHTn_TYPE      type of slot n in KEEL_LIGHTn_TYPE (LIGHT_TYPE_*,
//                                           -1 past the count); no loop, no branch on a type,
//                                           and a varying only for the lights that need one
//   KEEL_ONE_COLOUR                         one flat colour: the floor of a frame's cost
//
// Vertex data are in object space for unskinned variants and in world space for skinned ones;
// the renderer moves the eye and the lights into that space. Output alpha is always 1.
//
// Portability: every variant compiles with the Khronos reference compiler as GLSL ES 1.00, and
// the largest ones fit the smallest GPU that OpenGL ES 2.0 allows (uniforms and varyings packed
// into rows of four as GLSL ES 1.00 packs them; tests/engine/ShaderPortabilityTest.cpp checks
// both and prints the figures):
//
//   resource                  largest variant                         GLES 2.0 minimum
//   vertex uniform vectors     71  (skinned: 8 bone mat4 + 8 mat3)     128
//   fragment uniform vectors    9  (3 lights, untextured diffuse)       16
//   varying vectors             8  (normal map: 3 light vectors and     8  -- at the limit:
//                                   the tangent frame)                      one more breaks it
//   vertex attributes           7                                       8
//   texture units               6  (fragment stage)                     8
//   vertex texture units        0                                       0
#pragma once

namespace Keel
{

extern const char* const UberShaderCommonText;
extern const char* const UberShaderVertexText;
extern const char* const UberShaderFragmentText;

} // namespace Keel
