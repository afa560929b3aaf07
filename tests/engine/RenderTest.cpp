// Drawing through Keel::Renderer on Mesa, read back and compared with the lighting computed on
// the CPU: each light type, maps, locks, reflection, skinning, pass order and pass states.
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gltools/QORTExtensions.h"

namespace
{

using namespace Keel;
using keeltest::Mesh;
using keeltest::RenderGL;

// Draws small scenes and compares the pixels, GL state or uniforms with values worked out
// independently. Tests add materials, lights and geometry, generate the shaders, queue batches and
// draw; drawing empties the queue, so a second frame needs its batches queued again. The renderer
// has two paths: the written one uses a material's general program and keeps opaque batches in
// queuing order, while the tuned one, the default, uses programs specialised for the lights and
// draws opaque batches front to back. Tests that read the general program's uniforms or depend on
// queuing order therefore switch to the written path first.
const ImageTolerance kLitTolerance{ 2, 0.0 };

struct LitCase
{
    // Becomes part of the test's name, so it must be unique in its suite and hold just letters,
    // digits and underscores.
    const char* name;
    LightDesc light;
};

// The vector points from the surface towards the light and need not have unit length. Fields not
// set here keep the defaults of LightDesc.
LightDesc Directional(Vec3 towardsLight, Vec3 colour)
{
    LightDesc d;
    d.type = LightDirectional;
    d.direction = towardsLight;
    d.colour = colour;
    return d;
}

LightDesc Point(Vec3 position, Vec3 colour)
{
    LightDesc d;
    d.type = LightPoint;
    d.position = position;
    d.colour = colour;
    return d;
}

// The axis points from the light into the scene, the reverse of Directional's vector. Both angles
// are full cone angles in radians, since the reference halves them, and the inner one must be the
// smaller.
LightDesc Spot(Vec3 position, Vec3 axis, float inner, float outer, Vec3 colour)
{
    LightDesc d;
    d.type = LightSpot;
    d.position = position;
    d.direction = axis;
    d.innerAngle = inner;
    d.outerAngle = outer;
    d.colour = colour;
    return d;
}

// A rigid world matrix: lights and eye reach the shader in this quad's object space.
const Mat4 kQuadWorld = Mat4::Translate(0.3f, -0.2f, 0.0f) * Mat4::RotZ(0.5f);

class LitQuad : public RenderGL, public testing::WithParamInterface<LitCase>
{
};

// The reference works in world space while the shader gets lights and eye in object space, so a
// match also checks that conversion. The quad's matrix turns about z and shifts within the plane,
// so its surface stays at z = 0 with normal (0, 0, 1), as PixelCentre and RefShade assume.
TEST_P(LitQuad, MatchesTheLightingComputedOnTheCpu)
{
    const LightDesc& ld = GetParam().light;
    MaterialDesc md;
    md.ambientColour = Vec3(0.2f, 0.1f, 0.3f);
    md.diffuseColour = Vec3(0.6f, 0.5f, 0.4f);
    md.specularColour = Vec3(0.5f, 0.5f, 0.5f);
    md.specularLevel = 0.8f;
    md.glossiness = 0.3f;  // exponent 2^5
    Material* material = renderer->AddMaterial(md);
    Light* light = renderer->AddLight(ld);
    // Half a side of 3 keeps the whole image covered after the turn and shift: the farthest image
    // corner lies about 1.8 from the quad's centre.
    Geometry* quad = FullScreenQuad(3.0f);
    ASSERT_TRUE(Generate());

    // The last three numbers are the first index, the index count and the bone count. An index
    // count of 0 draws the whole geometry, and a bone count of 0 makes the matrix a plain world
    // matrix.
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &kQuadWorld, light, nullptr, nullptr, 0, 0, 0));
    const std::vector<uint8_t> got = Frame();

    const WorldDesc& w = world->Desc();
    // Counted as a side effect of the colour function, which Expected calls once per pixel, so for
    // a spot the three add up to 4096.
    int inside = 0, edge = 0, outside = 0;
    const std::vector<uint8_t> expected = Expected([&](int x, int y) {
        const Vec3 p = PixelCentre(x, y);
        if (ld.type == LightSpot)
        {
            const float a = keeltest::RefSpot((ld.position - p).Normalised(), ld);
            (a >= 1.0f ? inside : a <= 0.0f ? outside : edge)++;
        }
        // The reference takes the finished values: specular 0.5 * 0.8 = 0.4 and the exponent 2^5 =
        // 32.
        return keeltest::RefShade(p, Vec3(0, 0, 1), w.eyePosition, { ld }, md.diffuseColour, md.ambientColour,
                                  w.ambientColour, md.specularColour * md.specularLevel, 32.0f, false);
    });
    const ImageCompareResult r = CompareImages(got, expected, kSize, kSize, kLitTolerance);
    EXPECT_TRUE(r.ok) << GetParam().name << ": " << r.Describe();
    if (ld.type == LightSpot)
    {
        // The image holds points inside the inner cone, in the fall-off and outside.
        EXPECT_GT(inside, 100);
        // These counts keep the comparison meaningful: a cone that covered the whole image, or
        // missed it, would leave the fall-off untested.
        EXPECT_GT(edge, 100);
        EXPECT_GT(outside, 100);
        // Follows the axis from the light down to z = 0. From (0.1, -0.1, 1.5) along (0.1, 0, -1)
        // it lands at (0.25, -0.1), near pixel (40, 28).
        const Vec3 centre = ld.position + ld.direction.Normalised() * (ld.position.z / -ld.direction.Normalised().z);
        const int cx = static_cast<int>((centre.x + 1) * 0.5f * kSize), cy = static_cast<int>((centre.y + 1) * 0.5f * kSize);
        EXPECT_GT(At(got, cx, cy)[0], At(got, 1, 1)[0] + 40) << "lit under the spot's axis, dark in the corner";
    }
}

// The spot's half angles of 0.3 and 0.45 at height 1.5 give radii of about 0.46 and 0.72 around
// the axis. The image reaches from -1 to 1, so both cones end well inside it.
INSTANTIATE_TEST_SUITE_P(
    EachLightType, LitQuad,
    testing::Values(LitCase{ "directional", Directional(Vec3(0.3f, 0.4f, 0.866f), Vec3(0.8f, 0.6f, 0.4f)) },
                    LitCase{ "point", Point(Vec3(0.3f, -0.2f, 0.8f), Vec3(0.9f, 0.9f, 0.7f)) },
                    LitCase{ "spot", Spot(Vec3(0.1f, -0.1f, 1.5f), Vec3(0.1f, 0.0f, -1.0f), 0.6f, 0.9f, Vec3(1.0f, 0.9f, 0.8f)) }),
    [](const testing::TestParamInfo<LitCase>& info) { return std::string(info.param.name); });

TEST_F(RenderGL, ThreeLightsAddUp)
{
    const std::vector<LightDesc> lights = {
        Directional(Vec3(-0.5f, 0.2f, 0.8f), Vec3(0.3f, 0.2f, 0.1f)),
        Point(Vec3(-0.4f, 0.5f, 0.6f), Vec3(0.2f, 0.4f, 0.3f)),
        Spot(Vec3(0.3f, 0.3f, 1.2f), Vec3(0.0f, 0.0f, -1.0f), 0.5f, 1.0f, Vec3(0.4f, 0.3f, 0.5f)),
    };
    MaterialDesc md;
    md.ambientColour = Vec3(0.1f, 0.1f, 0.1f);
    md.diffuseColour = Vec3(0.7f, 0.7f, 0.7f);
    md.specularColour = Vec3(0.3f, 0.3f, 0.3f);
    md.specularLevel = 1.0f;
    md.glossiness = 0.2f;  // exponent 2^4
    Material* material = renderer->AddMaterial(md);
    // Added in the order of `lights`, so that the slots and the reference describe the same three
    // lights.
    Light* l[3] = { renderer->AddLight(lights[0]), renderer->AddLight(lights[1]), renderer->AddLight(lights[2]) };
    Geometry* quad = FullScreenQuad(3.0f);
    ASSERT_TRUE(Generate());
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &kQuadWorld, l[0], l[1], l[2], 0, 0, 0));
    const std::vector<uint8_t> got = Frame();
    const WorldDesc& w = world->Desc();
    const auto expected = Expected([&](int x, int y) {
        // The specular level is 1 here, so the specular colour goes in unscaled, with the exponent
        // 2^4 = 16.
        return keeltest::RefShade(PixelCentre(x, y), Vec3(0, 0, 1), w.eyePosition, lights, md.diffuseColour,
                                  md.ambientColour, w.ambientColour, md.specularColour, 16.0f, false);
    });
    const ImageCompareResult r = CompareImages(got, expected, kSize, kSize, kLitTolerance);
    EXPECT_TRUE(r.ok) << r.Describe();
}

// Draws with known matrices and reads the uniforms back from the program. Each group of checks
// first draws a frame, because the values are examined as that draw left them.
TEST_F(RenderGL, LightUniformsFollowTheLightTypeAndObjectSpace)
{
    MaterialDesc md;
    md.diffuseColour = Vec3(1, 1, 1);
    Material* material = renderer->AddMaterial(md);
    // The outer angle is 2 degrees wider than the inner one, which makes the half angles 0.25 and
    // 0.26745329. The axis has length 2 to show that it is normalised before upload.
    Light* spot = renderer->AddLight(Spot(Vec3(1, 2, 5), Vec3(0, 0, -2), 0.5f, 0.5f + 0.034906585f, Vec3(1, 1, 1)));
    Light* point = renderer->AddLight(Point(Vec3(4, 4, 4), Vec3(1, 1, 1)));
    Light* sun = renderer->AddLight(Directional(Vec3(0, 3, 4), Vec3(1, 1, 1)));
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    // The uniforms of the general variant, the one the written path draws with.
    renderer->SetPath(RenderPath::Written);
    const ShaderProgram& p = *material->Program();
    // A pure translation, so object space is world space minus (1, 2, 3).
    const Mat4 W = Mat4::Translate(1.0f, 2.0f, 3.0f);

    auto vec3 = [&](GLint loc) { Vec3 v; glGetUniformfv(p.program, loc, v.ptr()); return v; };
    auto f1 = [&](GLint loc) { float v; glGetUniformfv(p.program, loc, &v); return v; };
    auto i1 = [&](GLint loc) { GLint v; glGetUniformiv(p.program, loc, &v); return v; };
    // Fills the positions and directions with a value no light here produces, so that a uniform
    // the renderer leaves alone can be told from one it uploads. glUniform writes to the program
    // in use, hence the glUseProgram first.
    auto poison = [&]() {
        glUseProgram(p.program);
        for (int k = 0; k < 3; ++k)
        {
            glUniform3f(p.lights[k].position, 9, 9, 9);
            glUniform3f(p.lights[k].direction, 9, 9, 9);
        }
    };

    // Spot in slot 0, point in slot 1.
    poison();
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &W, spot, point, nullptr, 0, 0, 0));
    Frame();
    EXPECT_EQ(i1(p.numLights), 2);
    // The eye (0.1, 0.2, 2) becomes (-0.9, -1.8, -1) in object space.
    EXPECT_EQ(vec3(p.eyePosition), world->Desc().eyePosition - Vec3(1, 2, 3));
    EXPECT_EQ(i1(p.lights[0].type), LightSpot);
    // (1, 2, 5) - (1, 2, 3) = (0, 0, 2). Translation does not affect the axis below.
    EXPECT_EQ(vec3(p.lights[0].position), Vec3(0, 0, 2));
    EXPECT_EQ(vec3(p.lights[0].direction), Vec3(0, 0, -1));
    EXPECT_FLOAT_EQ(f1(p.lights[0].spotOuterAlpha), std::cos(0.26745329f));
    // The cosines differ by just 0.0045, so the reciprocal is about 224 and small rounding in them
    // is magnified. That is why the tolerance is absolute and fairly wide.
    EXPECT_NEAR(f1(p.lights[0].spotRecipAlphaDelta), 1.0f / (std::cos(0.25f) - std::cos(0.26745329f)), 0.05f);
    EXPECT_EQ(i1(p.lights[1].type), LightPoint);
    EXPECT_EQ(vec3(p.lights[1].position), Vec3(3, 2, 1));
    EXPECT_EQ(vec3(p.lights[1].direction), Vec3(9, 9, 9)) << "a point light uploads no direction";

    // Directional in slot 0: a direction and a half vector, no position.
    poison();
    const Mat4 R = Mat4::RotZ(0.4f);
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &R, sun, nullptr, nullptr, 0, 0, 0));
    Frame();
    EXPECT_EQ(i1(p.numLights), 1);
    EXPECT_EQ(vec3(p.lights[0].position), Vec3(9, 9, 9)) << "a directional light uploads no position";
    // (0, 3, 4) has length 5, giving (0, 0.6, 0.8). A fourth component of 0 makes the inverse
    // matrix act on it as a direction, without translation.
    const Vec3 dirObject = Vec3(R.Inverse() * Vec4(0, 0.6f, 0.8f, 0)).Normalised();
    const Vec3 gotDir = vec3(p.lights[0].direction);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(gotDir[c], dirObject[c], 1e-6f);
    // View is the identity: the half vector of the backward axis and the light, in object space.
    const Vec3 h = (Vec3(0, 0, 1) + Vec3(0, 0.6f, 0.8f)).Normalised();
    // Before the turn into object space the half vector is (0, 0.6, 1.8) normalised, about (0,
    // 0.316, 0.949).
    const Vec3 hObject = Vec3(R.Inverse() * Vec4(h, 0)).Normalised();
    const Vec3 gotH = vec3(p.lights[0].directionalHalfVector);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(gotH[c], hObject[c], 1e-6f);

    // Slots are used from 0 to the first empty one.
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &W, point, nullptr, spot, 0, 0, 0));
    Frame();
    // The spot in the third slot is ignored because the second slot is empty.
    EXPECT_EQ(i1(p.numLights), 1);
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &W, nullptr, nullptr, nullptr, 0, 0, 0));
    Frame();
    EXPECT_EQ(i1(p.numLights), 0);
}

// Diffuse and specular are white, so light leaking in from an unused slot would brighten the
// pixels. What remains is the ambient colour times 0.2: (0.1, 0.2, 0.05).
TEST_F(RenderGL, NoLightsLeaveTheAmbientTermAlone)
{
    MaterialDesc md;
    md.ambientColour = Vec3(0.5f, 1.0f, 0.25f);
    md.diffuseColour = Vec3(1, 1, 1);
    md.specularColour = Vec3(1, 1, 1);
    md.specularLevel = 1;
    Material* material = renderer->AddMaterial(md);
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0));
    const auto img = Frame();
    ExpectColour(img, 32, 32, Vec3(0.1f, 0.2f, 0.05f));
    ExpectColour(img, 3, 60, Vec3(0.1f, 0.2f, 0.05f));
}

TEST_F(RenderGL, DiffuseMapIsSampledAcrossTheQuad)
{
    // 2 x 2 texels, rows bottom-up: red, green / blue, white.
    const std::vector<uint8_t> texels = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
    Texture* tex = TextureFromPixels("checker.png", 2, 2, texels);
    ASSERT_NE(tex, nullptr);
    // Nearest filtering gives hard edges between the texels; with linear filtering the colours
    // would blend and the per-quadrant reference below would not hold.
    glBindTexture(GL_TEXTURE_2D, tex->GLName());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    MaterialDesc md;
    md.diffuseMap = tex;
    md.diffuseColour = Vec3(0, 0, 0);  // ignored with a map
    md.ambientColour = Vec3(0.5f, 0.5f, 0.5f);
    Material* material = renderer->AddMaterial(md);
    EXPECT_EQ(material->Flags(), OptHasDiffuseMap);
    // Shines straight on the quad, so the diffuse factor is 1. With 0.8 of light and 0.1 of
    // ambient the brightest channel is 0.9 and nothing is clamped.
    Light* light = renderer->AddLight(Directional(Vec3(0, 0, 1), Vec3(0.8f, 0.8f, 0.8f)));
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &I, light, nullptr, nullptr, 0, 0, 0));
    const auto img = Frame();
    const Vec3 ambient(0.1f, 0.1f, 0.1f);
    const auto expected = Expected([&](int x, int y) {
        // Picks the texel by image quadrant. Pixel (40, 10) gives tx = 1 and ty = 0, the green
        // texel, and expects (0.1, 0.9, 0.1).
        const int tx = x < kSize / 2 ? 0 : 1, ty = y < kSize / 2 ? 0 : 1;
        const uint8_t* t = &texels[(ty * 2 + tx) * 4];
        return Vec3(t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f) * 0.8f + ambient;
    });
    const ImageCompareResult r = CompareImages(img, expected, kSize, kSize, kLitTolerance);
    EXPECT_TRUE(r.ok) << r.Describe();
}

// Two separate locks exist: `lock` applies to a material without a diffuse map and `textureLock`
// to one with a map. `locked` states the outcome expected for the combination.
struct LockCase
{
    const char* name;
    bool diffuseMap;
    uint8_t lock;
    uint8_t textureLock;
    bool locked;  // whether the applicable lock is on
};

class AmbientDiffuseLock : public RenderGL, public testing::WithParamInterface<LockCase>
{
};

TEST_P(AmbientDiffuseLock, AmbientFollowsDiffuseOnlyUnderTheApplicableLock)
{
    const LockCase& c = GetParam();
    // The colours are chosen to tell the outcomes apart: locked gives (0.16, 0.08, 0.04) and
    // unlocked gives pure green, (0, 0.2, 0).
    const Vec3 diffuse(0.8f, 0.4f, 0.2f), ambient(0.0f, 1.0f, 0.0f);
    MaterialDesc md;
    md.diffuseColour = diffuse;
    md.ambientColour = ambient;
    md.ambientDiffuseLock = c.lock;
    md.ambientDiffuseTextureLock = c.textureLock;
    // The map has the same colour as the plain diffuse colour, so one expectation serves both
    // kinds of material. The case's name in the texture name gives each case its own file.
    if (c.diffuseMap)
        md.diffuseMap = SolidTexture(std::string("lock-") + c.name + ".png", diffuse);
    Material* material = renderer->AddMaterial(md);
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0));
    // No lights: the colour is the ambient term, from the diffuse colour or map when locked.
    const Vec3 expected = (c.locked ? diffuse : ambient) * 0.2f;
    ExpectColour(Frame(), 32, 32, expected);
}

// In the two cases named "only", the lock that does not apply is on, and it must have no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmbientDiffuseLock,
    testing::Values(LockCase{ "colour_unlocked", false, 0, 0, false }, LockCase{ "colour_locked", false, 1, 0, true },
                    LockCase{ "colour_texture_lock_only", false, 0, 1, false },
                    LockCase{ "map_unlocked", true, 0, 0, false }, LockCase{ "map_texture_locked", true, 0, 1, true },
                    LockCase{ "map_colour_lock_only", true, 1, 0, false }),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST_F(RenderGL, NormalMapTiltsTheShadingNormal)
{
    // Tangent-space normal (x along -binormal, y along the normal, z along the tangent).
    const uint8_t texel[4] = { 40, 200, 210, 255 };
    Texture* normalMap = TextureFromPixels("tilt-normal.png", 1, 1, std::vector<uint8_t>(texel, texel + 4));
    ASSERT_NE(normalMap, nullptr);
    // Maps bytes 0..255 to -1..1 and normalises: (40, 200, 210) gives about (-0.62, 0.52, 0.59).
    // After the change of axes below, the world normal is about (0.59, 0.62, 0.52). The texture
    // has one texel, so this normal holds over the whole quad.
    const Vec3 nt = Vec3(texel[0] / 255.0f * 2 - 1, texel[1] / 255.0f * 2 - 1, texel[2] / 255.0f * 2 - 1).Normalised();
    // Tangent (1,0,0), binormal (0,1,0), normal (0,0,1): the world normal.
    const Vec3 nWorld = Vec3(nt.z, -nt.x, nt.y);

    MaterialDesc md;
    md.normalMap = normalMap;
    md.diffuseColour = Vec3(0.7f, 0.6f, 0.5f);
    md.ambientColour = Vec3(0.1f, 0.1f, 0.1f);
    md.specularColour = Vec3(0.4f, 0.4f, 0.4f);
    md.specularLevel = 1.0f;
    md.glossiness = 0.3f;
    Material* material = renderer->AddMaterial(md);
    const std::vector<LightDesc> lights = { Directional(Vec3(0.3f, 0.2f, 0.93f), Vec3(0.6f, 0.6f, 0.6f)),
                                            Point(Vec3(-0.5f, 0.4f, 0.7f), Vec3(0.5f, 0.4f, 0.3f)) };
    Light* l0 = renderer->AddLight(lights[0]);
    Light* l1 = renderer->AddLight(lights[1]);
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &I, l0, l1, nullptr, 0, 0, 0));
    const auto img = Frame();
    const WorldDesc& w = world->Desc();
    const auto expected = Expected([&](int x, int y) {
        return keeltest::RefShade(PixelCentre(x, y), nWorld, w.eyePosition, lights, md.diffuseColour, md.ambientColour,
                                  w.ambientColour, md.specularColour, 32.0f, false);
    });
    const ImageCompareResult r = CompareImages(img, expected, kSize, kSize, kLitTolerance);
    EXPECT_TRUE(r.ok) << r.Describe();
    // The tilt is visible: a flat normal would shade differently.
    const Vec3 flat = keeltest::RefShade(PixelCentre(32, 32), Vec3(0, 0, 1), w.eyePosition, lights, md.diffuseColour,
                                         md.ambientColour, w.ambientColour, md.specularColour, 32.0f, false);
    const auto flatBytes = keeltest::Bytes(flat);
    const auto tilted = At(img, 32, 32);
    // Sums the differences over three channels. It guards against lights for which the flat and
    // the tilted normal would look alike, where the comparison above would prove little.
    EXPECT_GT(std::abs(tilted[0] - flatBytes[0]) + std::abs(tilted[1] - flatBytes[1]) + std::abs(tilted[2] - flatBytes[2]), 30);
}

// Cube faces +X, -X, +Y, -Y, +Z, -Z in distinct colours.
const Vec3 kFaces[6] = { Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 0), Vec3(0, 1, 1), Vec3(1, 0, 1) };

struct ReflectionCase
{
    const char* name;
    float turnY;      // the quad's turn about Y
    // Counts in the order of kFaces, so the head-on quad's 5 is the -Z face.
    int face;         // the face seen in its middle
    bool specularMap; // tint from a specular map instead of the specular colour
};

class ReflectionMap : public RenderGL, public testing::WithParamInterface<ReflectionCase>
{
};

TEST_P(ReflectionMap, MiddleOfTheQuadShowsTheMirroredFaceTinted)
{
    const ReflectionCase& c = GetParam();
    // Faces of 4 x 4 texels in one colour each, so that filtering across a face's edges does
    // not reach the middle of a face.
    std::vector<uint8_t> faces;
    for (const Vec3& f : kFaces)
    {
        const auto b = keeltest::Bytes(f);
        // Sixteen copies fill one 4 x 4 face. The faces follow one another in `faces`, as
        // MakeQorRGBA expects for a cube map.
        for (int t = 0; t < 16; ++t)
            faces.insert(faces.end(), b.begin(), b.end());
    }
    Texture* cube = TextureFromPixels(std::string("sky-") + c.name + ".png", 4, 4, faces, true);
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->IsCubeMap());
    EXPECT_EQ(cube->Target(), static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));

    // The two tints differ, and both scale the channels unequally, so a missing or wrong tint
    // shows in the result.
    const Vec3 tint = c.specularMap ? Vec3(0.4f, 0.8f, 0.6f) : Vec3(0.5f, 1.0f, 0.75f);
    MaterialDesc md;
    md.reflectionMap = cube;
    md.specularColour = tint;
    if (c.specularMap)
        md.specularMap = SolidTexture(std::string("tint-") + c.name + ".png", tint);
    // With black diffuse and ambient colours, and no lights in the batch, the reflection is the
    // sole source of colour.
    md.diffuseColour = Vec3(0, 0, 0);
    md.ambientColour = Vec3(0, 0, 0);
    Material* material = renderer->AddMaterial(md);
    Geometry* quad = FullScreenQuad(0.6f);
    ASSERT_TRUE(Generate());
    // Puts the eye on the z axis, so that the line of sight to the quad's centre runs straight
    // along -z. The fixture's eye is off that axis and would shift the reflected direction.
    world->SetEyePosition(Vec3(0.0f, 0.0f, 2.0f));
    const Mat4 W = Mat4::RotY(c.turnY);
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &W, nullptr, nullptr, nullptr, 0, 0, 0));
    const Vec3 f = kFaces[c.face];
    // For the head-on quad, magenta (1, 0, 1) times (0.5, 1, 0.75) gives (0.5, 0, 0.75), or bytes
    // 128, 0, 191.
    const Vec3 tinted(f.x * tint.x, f.y * tint.y, f.z * tint.z);
    ExpectColour(Frame(), 32, 32, tinted, 3);
}

// The turns are a quarter of pi, 45 degrees. Turning a mirror by 45 degrees swings the reflected
// ray by 90, from the middle of one face to the middle of the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReflectionMap,
    testing::Values(ReflectionCase{ "facing", 0.0f, 5, false }, ReflectionCase{ "turned_left", 0.7853982f, 1, false },
                    ReflectionCase{ "turned_right", -0.7853982f, 0, false },
                    ReflectionCase{ "with_specular_map", 0.0f, 5, true }),
    [](const testing::TestParamInfo<ReflectionCase>& info) { return std::string(info.param.name); });

TEST_F(RenderGL, SkinnedMeshFollowsItsBones)
{
    // Left square on bone 0, right square on bone 1; both name bone 0 as their second bone
    // with weight 0, which must add nothing.
    Mesh m;
    m.Quad(-0.9f, -0.9f, -0.1f, -0.1f, 0.0f, Vec3(0, 0, 1), { 0, 0, 0, 0 }, { 1, 0, 0, 0 });
    m.Quad(0.1f, -0.9f, 0.9f, -0.1f, 0.0f, Vec3(0, 0, 1), { 1, 0, 0, 0 }, { 1, 0, 0, 0 });
    // The geometry passes two of the vertex's four bone components to the shader.
    Geometry* g = AddMesh(m, 2);
    MaterialDesc md;
    md.ambientColour = Vec3(1, 1, 1);
    Material* material = renderer->AddMaterial(md);
    ASSERT_TRUE(Generate());
    renderer->SetPath(RenderPath::Written);  // the bone count is read from the general variant

    // No vertex names the third bone. It is there to make the bone count given to AddBatch larger
    // than the stream's component count.
    const Mat4 bones[3] = { Mat4::Identity(), Mat4::Translate(0.0f, 1.0f, 0.0f), Mat4::Translate(5, 5, 5) };
    // For a skinned batch the matrix argument is the start of an array, and the last argument says
    // how many matrices it holds.
    ASSERT_TRUE(renderer->AddBatch(material, g, 0.0f, bones, nullptr, nullptr, nullptr, 0, 0, 3));
    const auto img = Frame();
    const Vec3 white(0.2f, 0.2f, 0.2f), black(0, 0, 0);
    // The squares show ambient 1 * 0.2. Pixel 16 lies at about -0.48, inside the left square. Bone
    // 1 lifts the right square from -0.9..-0.1 to 0.1..0.9, which holds pixel 48 at about 0.52.
    ExpectColour(img, 16, 16, white);   // left square where it was
    ExpectColour(img, 48, 16, black);   // right square moved away ...
    ExpectColour(img, 48, 48, white);   // ... one unit up
    ExpectColour(img, 16, 48, black);

    // Three bones were given but the index stream has two components.
    GLint boneCount = 0;
    glGetUniformiv(material->SkinnedProgram()->program, material->SkinnedProgram()->boneCount, &boneCount);
    EXPECT_EQ(boneCount, 2);
}

TEST_F(RenderGL, SkinnedNormalsUseTheInverseTransposePalette)
{
    // A bone that stretches x: a tilted normal must lean back towards z.
    Mesh m;
    // Half as wide as the image, because the bone doubles x and the stretched quad then fills it.
    m.Quad(-0.5f, -1.0f, 0.5f, 1.0f, 0.0f, Vec3(0.6f, 0.0f, 0.8f), { 0, 0, 0, 0 }, { 1, 0, 0, 0 });
    Geometry* g = AddMesh(m, 1);
    MaterialDesc md;
    md.diffuseColour = Vec3(1, 1, 1);
    Material* material = renderer->AddMaterial(md);
    Light* light = renderer->AddLight(Directional(Vec3(0, 0, 1), Vec3(1, 1, 1)));
    ASSERT_TRUE(Generate());
    // The inverse transpose scales x by 0.5, turning (0.6, 0, 0.8) into (0.3, 0, 0.8). The light
    // comes along z, so the brightness is the normalised z component.
    const Mat4 bone = Mat4::Scale(2.0f, 1.0f, 1.0f);
    ASSERT_TRUE(renderer->AddBatch(material, g, 0.0f, &bone, light, nullptr, nullptr, 0, 0, 1));
    const float lit = 0.8f / Vec3(0.3f, 0.0f, 0.8f).Length();  // 0.936; the plain matrix would give 0.555
    ExpectColour(Frame(), 32, 32, Vec3(lit, lit, lit));
}

TEST_F(RenderGL, OpaqueBatchesDrawInQueuingOrderOnTheWrittenPath)
{
    MaterialDesc red, green;
    red.ambientColour = Vec3(5, 0, 0);
    green.ambientColour = Vec3(0, 5, 0);
    Material* r = renderer->AddMaterial(red);
    Material* gr = renderer->AddMaterial(green);
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    renderer->SetPath(RenderPath::Written);
    const Mat4 I = Mat4::Identity();
    // Equal depth: with the depth test "less", the first batch keeps the pixel.
    renderer->AddBatch(r, quad, 9.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    // The second frame swaps the order but keeps each material's key. Sorting by key, in either
    // direction, would give the same winner in both frames, so one of the two checks would fail.
    renderer->AddBatch(gr, quad, 1.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    ExpectColour(Frame(), 32, 32, Vec3(1, 0, 0));
    renderer->AddBatch(gr, quad, 1.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    renderer->AddBatch(r, quad, 9.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    ExpectColour(Frame(), 32, 32, Vec3(0, 1, 0));
}

TEST_F(RenderGL, TunedOpaqueBatchesDrawFrontToBack)
{
    // Two overlapping quads in one plane: where they overlap, the depth test "less" keeps the
    // first one drawn. The eye stands to the left, so the left quad's centre is the nearer.
    world->SetEyePosition(Vec3(-4.0f, 0.0f, 1.0f));
    MaterialDesc red, green;
    red.ambientColour = Vec3(5, 0, 0);
    green.ambientColour = Vec3(0, 5, 0);
    Material* r = renderer->AddMaterial(red);
    Material* gr = renderer->AddMaterial(green);
    Mesh left, right;
    // The centres lie at x = -0.25 and 0.25. From the eye at x = -4 they are 3.75 and 4.25 away
    // along x, and the quads overlap between -0.5 and 0.5, where the tested pixel lies.
    left.Quad(-1.0f, -1.0f, 0.5f, 1.0f, 0.0f);
    right.Quad(-0.5f, -1.0f, 1.0f, 1.0f, 0.0f);
    Geometry* gLeft = AddMesh(left);
    Geometry* gRight = AddMesh(right);
    ASSERT_TRUE(Generate());
    ASSERT_EQ(renderer->Path(), RenderPath::Tuned) << "the default path";
    const Mat4 I = Mat4::Identity();
    // Queues the pair in both orders with equal keys. Red must win both times, so neither the
    // queue nor the key can be what decides.
    for (int order = 0; order < 2; ++order)
    {
        if (order == 0)
        {
            renderer->AddBatch(gr, gRight, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
            renderer->AddBatch(r, gLeft, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
        }
        else
        {
            renderer->AddBatch(r, gLeft, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
            renderer->AddBatch(gr, gRight, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
        }
        ExpectColour(Frame(), 32, 32, Vec3(1, 0, 0));  // the overlap belongs to the nearer quad
    }
    // The written path keeps the queuing order.
    renderer->SetPath(RenderPath::Written);
    renderer->AddBatch(gr, gRight, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    renderer->AddBatch(r, gLeft, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    // Green was queued first and keeps the overlap although its quad is the farther one.
    ExpectColour(Frame(), 32, 32, Vec3(0, 1, 0));
}

TEST_F(RenderGL, TunedPathDecodesCompressedTexturesOnlyOnASoftwareRenderer)
{
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(name, nullptr);
    // Mesa's software rasterisers name themselves in the renderer string, and the flag is expected
    // to follow that name.
    const bool software = strstr(name, "llvmpipe") || strstr(name, "softpipe");
    EXPECT_TRUE(software) << "the tests run on Mesa's software renderer, not on " << name;
    EXPECT_EQ(renderer->DecodesCompressedTextures(), software);
    WorldDesc wd;
    World written(wd);
    // The first Init provides the renderer on which the path is set. The flag is checked after the
    // second Init, which runs with the written path chosen.
    ASSERT_TRUE(written.Init());
    written.GetRenderer()->SetPath(RenderPath::Written);
    ASSERT_TRUE(written.Init());
    EXPECT_FALSE(written.GetRenderer()->DecodesCompressedTextures());
}

TEST_F(RenderGL, MaterialsTakingTurnsOnOneProgramKeepTheirOwnColoursAndMaps)
{
    // Four quads side by side at one distance: one program, materials alternating, so the tuned
    // path's once-per-material uploads and its texture binding must follow each change.
    const Vec3 colours[2] = { Vec3(0.9f, 0.1f, 0.1f), Vec3(0.1f, 0.1f, 0.9f) };
    Material* plain[2];
    Material* mapped[2];
    for (int k = 0; k < 2; ++k)
    {
        MaterialDesc md;
        md.diffuseColour = colours[k];
        // With the lock on, the diffuse colour shows through the ambient term, so no light is
        // needed to tell the materials apart.
        md.ambientDiffuseLock = 1;
        plain[k] = renderer->AddMaterial(md);
        // Each map carries the other material's colour. A draw that used the plain colour, or the
        // map bound for the previous batch, would therefore show the wrong one.
        md.diffuseMap = SolidTexture("turn" + std::to_string(k) + ".png", colours[1 - k]);
        md.ambientDiffuseTextureLock = 1;
        mapped[k] = renderer->AddMaterial(md);
    }
    Mesh strip[4];
    Geometry* g[4];
    for (int q = 0; q < 4; ++q)
    {
        strip[q].Quad(-1.0f + 0.5f * q, -1.0f, -0.5f + 0.5f * q, 1.0f, 0.0f);
        g[q] = AddMesh(strip[q]);
    }
    ASSERT_TRUE(Generate());
    world->SetEyePosition(Vec3(0.0f, 0.0f, 10.0f));
    const Mat4 I = Mat4::Identity();
    for (int frame = 0; frame < 2; ++frame)
    {
        Material* const* set = frame == 0 ? plain : mapped;
        // Alternates the two materials, so that each batch differs in material from its neighbours
        // in the strip.
        for (int q = 0; q < 4; ++q)
            renderer->AddBatch(set[q % 2], g[q], 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
        const auto img = Frame();
        for (int q = 0; q < 4; ++q)
        {
            // Ambient 0.2 of a locked diffuse colour (or map), no light.
            const Vec3 c = frame == 0 ? colours[q % 2] : colours[1 - q % 2];
            // The strips are 16 pixels wide, and x = 8, 24, 40 and 56 lie in their middles. A
            // channel of 0.9 comes out as 0.18.
            ExpectColour(img, 8 + 16 * q, 32, c * 0.2f);
        }
    }
}

// The tuned path draws each batch with the variant specialised for its lights; it must draw
// the picture of the general variant, for every kind of light and a mix of three, on a plain,
// a mapped and normal-mapped, and a skinned material.
struct LightMix
{
    const char* name;
    // At most three, the number of light slots in a batch.
    std::vector<LightDesc> lights;
};

class SpecialisedLights : public RenderGL, public testing::WithParamInterface<LightMix>
{
};

TEST_P(SpecialisedLights, DrawTheGeneralVariantsPicture)
{
    const std::vector<LightDesc>& descs = GetParam().lights;
    // Slots without a light stay null, which ends the batch's light list.
    Light* lights[3] = { nullptr, nullptr, nullptr };
    for (size_t k = 0; k < descs.size(); ++k)
        lights[k] = renderer->AddLight(descs[k]);

    std::vector<uint8_t> bump;
    // Red climbs from 100 to 220 and green falls from 200 to 110 over the 16 texels. The normal
    // thus varies over the quad, so both variants have to agree on interpolated normals too.
    for (int t = 0; t < 16; ++t)
    {
        const uint8_t n[4] = { uint8_t(100 + 8 * t), uint8_t(200 - 6 * t), 220, 255 };
        bump.insert(bump.end(), n, n + 4);
    }
    MaterialDesc plainMd;
    plainMd.diffuseColour = Vec3(0.6f, 0.5f, 0.4f);
    plainMd.ambientColour = Vec3(0.2f, 0.1f, 0.3f);
    plainMd.specularColour = Vec3(0.5f, 0.5f, 0.5f);
    plainMd.specularLevel = 0.8f;
    plainMd.glossiness = 0.3f;
    MaterialDesc mappedMd = plainMd;
    mappedMd.diffuseMap = SolidTexture("mix-diffuse.png", Vec3(0.7f, 0.6f, 0.3f));
    mappedMd.normalMap = TextureFromPixels("mix-bump.png", 4, 4, bump);
    mappedMd.ambientDiffuseTextureLock = 1;
    Material* plain = renderer->AddMaterial(plainMd);
    Material* mapped = renderer->AddMaterial(mappedMd);
    Material* skinnedMaterial = renderer->AddMaterial(plainMd);

    Mesh left, middle, right;
    left.Quad(-1.0f, -1.0f, -0.35f, 1.0f, 0.0f);
    middle.Quad(-0.3f, -1.0f, 0.3f, 1.0f, 0.0f);
    // The vertices blend bone 0 at 0.7 with bone 1 at 0.3, so both paths have to weight the
    // matrices alike, not just pick one.
    right.Quad(0.35f, -1.0f, 1.0f, 1.0f, 0.0f, Vec3(0, 0, 1), { 0, 1, 0, 0 }, { 0.7f, 0.3f, 0, 0 });
    Geometry* gLeft = AddMesh(left);
    Geometry* gMiddle = AddMesh(middle);
    Geometry* gRight = AddMesh(right, 2);
    ASSERT_TRUE(Generate());
    const Mat4 bones[2] = { Mat4::Identity(), Mat4::Translate(0.0f, 0.1f, 0.2f) * Mat4::RotY(0.2f) };

    std::vector<uint8_t> images[2];
    // The first pass draws the reference with the general programs and the second draws the same
    // batches with the specialised ones. They are queued anew because drawing empties the lists.
    for (int pass = 0; pass < 2; ++pass)
    {
        renderer->SetPath(pass == 0 ? RenderPath::Written : RenderPath::Tuned);
        renderer->AddBatch(plain, gLeft, 0.0f, &kQuadWorld, lights[0], lights[1], lights[2], 0, 0, 0);
        renderer->AddBatch(mapped, gMiddle, 0.0f, &kQuadWorld, lights[0], lights[1], lights[2], 0, 0, 0);
        renderer->AddBatch(skinnedMaterial, gRight, 0.0f, bones, lights[0], lights[1], lights[2], 0, 0, 2);
        images[pass] = Frame();
    }
    // Allows less than the comparisons with the CPU model do, since here two GPU images of one
    // scene are compared.
    const ImageCompareResult r = CompareImages(images[1], images[0], kSize, kSize, ImageTolerance{ 1, 0.0 });
    EXPECT_TRUE(r.ok) << GetParam().name << ": " << r.Describe();

    // The tuned frame drew with the specialised variants, and the picture is not empty.
    const int32_t set = LightSetOf(lights).Index();
    for (const auto& [material, skinned] : { std::pair<Material*, bool>{ plain, false }, { mapped, false }, { skinnedMaterial, true } })
    {
        // Looks the program up by skinning and light set. The checks below confirm that it was
        // built for exactly that set, with the material's own flags plus skinning where the batch
        // had bones.
        const ShaderProgram* p = material->LightingProgram(skinned, set);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->lighting, set);
        EXPECT_EQ(p->flags, material->Flags() | (skinned ? OptHasSkinning : 0u));
    }
    int drawn = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            drawn += At(images[1], x, y) != std::array<int, 3>{ 0, 0, 0 };
    // More than 2048 of the 4096 pixels must be non-black; otherwise two equally empty images
    // would pass. Without lights the ambient term supplies the colour.
    EXPECT_GT(drawn, kSize * kSize / 2);
}

INSTANTIATE_TEST_SUITE_P(
    EachLightCombination, SpecialisedLights,
    testing::Values(LightMix{ "none", {} },
                    LightMix{ "directional", { Directional(Vec3(0.3f, 0.4f, 0.866f), Vec3(0.8f, 0.6f, 0.4f)) } },
                    LightMix{ "point", { Point(Vec3(0.3f, -0.2f, 0.8f), Vec3(0.9f, 0.9f, 0.7f)) } },
                    LightMix{ "spot", { Spot(Vec3(0.1f, -0.1f, 1.5f), Vec3(0.1f, 0.0f, -1.0f), 0.6f, 0.9f, Vec3(1.0f, 0.9f, 0.8f)) } },
                    LightMix{ "three_mixed",
                              { Spot(Vec3(0.3f, 0.3f, 1.2f), Vec3(0.0f, 0.0f, -1.0f), 0.5f, 1.0f, Vec3(0.4f, 0.3f, 0.5f)),
                                Directional(Vec3(-0.5f, 0.2f, 0.8f), Vec3(0.3f, 0.2f, 0.1f)),
                                Point(Vec3(-0.4f, 0.5f, 0.6f), Vec3(0.2f, 0.4f, 0.3f)) } }),
    [](const testing::TestParamInfo<LightMix>& info) { return std::string(info.param.name); });

TEST_F(RenderGL, TransparentBatchesDrawLargerKeysFirstWithoutDepthWrites)
{
    MaterialDesc md[3];
    const Vec3 colours[3] = { Vec3(5, 0, 0), Vec3(0, 5, 0), Vec3(0, 0, 5) };
    Material* m[3];
    for (int k = 0; k < 3; ++k)
    {
        md[k].ambientColour = colours[k];
        // An opacity below 1 sends the material's batches to the transparent list, as the counts
        // below confirm.
        md[k].opacity = 0.5f;
        m[k] = renderer->AddMaterial(md[k]);
    }
    Geometry* small = FullScreenQuad(0.25f);
    Geometry* medium = FullScreenQuad(0.5f);
    Geometry* large = FullScreenQuad(0.75f);
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    // Keys 1, 3, 2 queued in this order are drawn 3, 2, 1: large, medium, small. All at one
    // depth, so each is drawn over the last only because depth writes are off.
    renderer->AddBatch(m[0], small, 1.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    renderer->AddBatch(m[2], large, 3.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    renderer->AddBatch(m[1], medium, 2.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(renderer->Transparent().Count(), 3);
    EXPECT_EQ(renderer->Opaque().Count(), 0);
    const auto img = Frame();
    // The squares end at 0.25, 0.5 and 0.75. Going up the middle column, y = 44, 54 and 62 lie at
    // about 0.39, 0.70 and 0.95, so each sample falls in a different ring. The colours come out
    // unmixed although the opacity is 0.5.
    ExpectColour(img, 32, 32, Vec3(1, 0, 0));   // small, drawn last
    ExpectColour(img, 32, 44, Vec3(0, 1, 0));   // medium ring
    ExpectColour(img, 32, 54, Vec3(0, 0, 1));   // large ring
    ExpectColour(img, 32, 62, Vec3(0, 0, 0));   // clear colour
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE) << "depth writes are on again after the frame";
    // Output alpha is 1 even in the transparent pass.
    EXPECT_EQ(img[(32 * kSize + 32) * 4 + 3], 255);
}

TEST_F(RenderGL, EmptyFrameClearsAndSetsTheDepthState)
{
    WorldDesc wd;
    wd.clearColour = Vec3(0.2f, 0.4f, 0.6f);
    World other(wd);
    ASSERT_TRUE(other.Init());
    // Sets these states to the opposite of what the frame should leave, so that the checks cannot
    // pass on leftovers. The depth mask matters for the clear as well: GL does not clear the depth
    // buffer while depth writes are off.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    ASSERT_TRUE(other.GetRenderer()->Draw());
    const auto img = ReadPixelsRGBA(0, 0, kSize, kSize);
    ExpectColour(img, 5, 5, Vec3(0.2f, 0.4f, 0.6f), 1);
    // Byte 3 is the alpha of the bottom left pixel.
    EXPECT_EQ(img[3], 255);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint func = 0, cull = 0, front = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(func, GL_LESS);
    EXPECT_EQ(cull, GL_BACK);
    EXPECT_EQ(front, GL_CCW);
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_EQ(depthWrites, GL_TRUE);
}

TEST_F(RenderGL, DrawEmptiesBothListsAndTheirPools)
{
    MaterialDesc opaque, clear;
    clear.opacity = 0.2f;
    Material* a = renderer->AddMaterial(opaque);
    Material* b = renderer->AddMaterial(clear);
    Geometry* quad = FullScreenQuad();
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    renderer->AddBatch(a, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    // Kept for its address alone: the frame resets the pool, so afterwards the pointer is compared
    // but not read through.
    const Renderer::Batch* firstRecord = renderer->Opaque().At(0);
    renderer->AddBatch(b, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    Frame();
    EXPECT_EQ(renderer->Opaque().Count(), 0);
    EXPECT_EQ(renderer->Transparent().Count(), 0);
    EXPECT_EQ(renderer->Opaque().Pool().Used(), 0u);
    EXPECT_EQ(renderer->Transparent().Pool().Used(), 0u);
    renderer->AddBatch(a, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(renderer->Opaque().At(0), firstRecord) << "the next frame starts at the beginning of the pool";
    // Draws the batch still queued, so the test ends with empty lists.
    Frame();
}

TEST_F(RenderGL, BatchesOfOneGeometryReuseItsSetUp)
{
    // Two ranges of one index buffer, as a skinned mesh's bone batches are drawn.
    Mesh m;
    // The quads fill the left and right halves of the image and take indices 0 to 5 and 6 to 11,
    // the two ranges queued below. Pixels 10 and 54 then check one range each.
    m.Quad(-1, -1, 0, 1, 0);
    m.Quad(0, -1, 1, 1, 0);
    Geometry* g = AddMesh(m);
    MaterialDesc md;
    md.ambientColour = Vec3(5, 5, 5);
    Material* material = renderer->AddMaterial(md);
    ASSERT_TRUE(Generate());
    const Mat4 I = Mat4::Identity();
    renderer->AddBatch(material, g, 0.0f, &I, nullptr, nullptr, nullptr, 0, 6, 0);
    renderer->AddBatch(material, g, 0.0f, &I, nullptr, nullptr, nullptr, 6, 6, 0);
    const auto img = Frame();
    ExpectColour(img, 10, 32, Vec3(1, 1, 1));
    ExpectColour(img, 54, 32, Vec3(1, 1, 1));
    EXPECT_EQ(Geometry::DrawCache(), g);

    // A following frame's first draw of the same geometry binds nothing again.
    GLuint stray = 0;
    // Binds an unrelated buffer behind the renderer's back. Setting the geometry up again would
    // bind its own vertex buffer in place of this one, so finding it still bound shows that the
    // set-up was skipped. The draw can still work because the attribute pointers remember the
    // buffer they were set with.
    glGenBuffers(1, &stray);
    glBindBuffer(GL_ARRAY_BUFFER, stray);
    renderer->AddBatch(material, g, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
    Frame();
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(stray));
    glDeleteBuffers(1, &stray);
}

TEST_F(RenderGL, GeneralVariantsOnDemandAreBuiltWhenABatchFirstNeedsThem)
{
    // Set before the material is added and Generate is called, so that neither builds the general
    // programs.
    renderer->SetGeneralShadersOnDemand(true);
    MaterialDesc md;
    md.ambientColour = Vec3(0.1f, 0.1f, 0.1f);
    md.diffuseColour = Vec3(0.7f, 0.6f, 0.5f);
    Material* material = renderer->AddMaterial(md);
    Light* light = renderer->AddLight(Directional(Vec3(0.3f, 0.4f, 0.866f), Vec3(0.8f, 0.6f, 0.4f)));
    Geometry* quad = FullScreenQuad(3.0f);
    ASSERT_TRUE(Generate());
    const ShaderLibrary& library = *renderer->GetShaderLibrary();
    EXPECT_EQ(library.ProgramCount(), 0u) << "nothing built before the first frame";
    EXPECT_EQ(material->Program(), nullptr);

    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &kQuadWorld, light, nullptr, nullptr, 0, 0, 0));
    const std::vector<uint8_t> tuned = Frame();
    EXPECT_EQ(library.ProgramCount(), 1u) << "the tuned path built only the variant for its light";
    EXPECT_EQ(material->Program(), nullptr);

    // The written path asks for the general variants: both are built then, and draw the same.
    renderer->SetPath(RenderPath::Written);
    ASSERT_TRUE(renderer->AddBatch(material, quad, 0.0f, &kQuadWorld, light, nullptr, nullptr, 0, 0, 0));
    const std::vector<uint8_t> written = Frame();
    // The specialised program from the first frame plus two general ones, unskinned and skinned.
    // The skinned one is built although this batch has no bones.
    EXPECT_EQ(library.ProgramCount(), 3u);
    ASSERT_NE(material->Program(), nullptr);
    EXPECT_NE(material->SkinnedProgram(), nullptr);
    // Makes sure that the two images compared below are lit, not merely equally dark.
    EXPECT_GT(At(tuned, kSize / 2, kSize / 2)[0], 60) << "lit by the light";
    const ImageCompareResult r = CompareImages(written, tuned, kSize, kSize, kLitTolerance);
    EXPECT_TRUE(r.ok) << r.Describe();
}

TEST_F(RenderGL, MissingShadersSkipTheBatchWithAnError)
{
    // Whether or not general variants wait for their first use, a material whose shaders were
    // never generated is not drawn.
    for (const bool onDemand : { false, true })
    {
        SCOPED_TRACE(onDemand ? "general variants on demand" : "general variants at once");
        renderer->SetGeneralShadersOnDemand(onDemand);
        // Lives for one pass of the loop, so each pass counts its own lines and the listener is
        // removed before the next recorder is set.
        keeltest::LogRecorder log;
        MaterialDesc md;
        Material* material = renderer->AddMaterial(md);
        // Generate is deliberately not called between adding the material and queuing its batches.
        Geometry* quad = FullScreenQuad();
        const Mat4 I = Mat4::Identity();
        renderer->AddBatch(material, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
        renderer->AddBatch(material, quad, 0.0f, &I, nullptr, nullptr, nullptr, 0, 0, 0);
        // Frame also expects Draw to succeed: a batch that cannot be drawn is skipped and does not
        // fail the frame.
        Frame();
        EXPECT_EQ(renderer->Opaque().Count(), 0);
        int errors = 0;
        for (const std::string& l : log.lines)
            errors += l.find("ERROR") != std::string::npos;
        // Two batches of the same material give a single error. The second pass adds a new
        // material and expects one error of its own.
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(renderer->GetShaderLibrary()->ProgramCount(), 0u);
    }
}

} // namespace
