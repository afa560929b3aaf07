// Shared fixture of the engine's drawing tests: a 64 x 64 context with a world and renderer,
// quad builders, QOR textures from the memory registry and a CPU model of the lighting.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KeelTestUtil.h"
#include "foundation/QORTResourceFile.h"
#include "keel/Renderer.h"
#include "keel/World.h"
#include "testsupport/GLTestContext.h"

namespace keeltest
{

using namespace Keel;

// Builds small scenes in a GL context, draws them and predicts the resulting pixels on the CPU. A
// test fills a Mesh, passes it through AddMesh, adds materials and lights, calls Generate, queues
// batches on the renderer and gets the image from Frame. Expected images come from RefShade
// evaluated at PixelCentre, or single pixels are checked with ExpectColour. Images are RGBA bytes
// with the bottom row first. The vertex struct is interleaved, and Desc takes its offsets and
// stride from the struct itself, so a changed layout carries through.
struct Vtx
{
    float pos[3];
    float normal[3];
    float uv[2];
    float tangent[3];
    float binormal[3];
    uint8_t bones[4];
    float weights[4];
};

// A mesh being built: vertices and 16-bit indices.
struct Mesh
{
    std::vector<Vtx> v;
    std::vector<uint16_t> i;

    // A counter-clockwise quad in the plane z, uv 0..1 over it, tangent +x, binormal +y.
    void Quad(float x0, float y0, float x1, float y1, float z, Vec3 n = Vec3(0, 0, 1),
              std::array<uint8_t, 4> bones = { 0, 0, 0, 0 }, std::array<float, 4> weights = { 1, 0, 0, 0 })
    {
        // Lets several quads share one mesh: the second starts at vertex 4 and gets the indices 4,
        // 5, 6, 4, 6, 7. Indices are 16-bit, so a mesh can address at most 65536 vertices.
        const uint16_t base = static_cast<uint16_t>(v.size());
        const float corners[4][4] = { { x0, y0, 0, 0 }, { x1, y0, 1, 0 }, { x1, y1, 1, 1 }, { x0, y1, 0, 1 } };
        for (const auto& c : corners)
        {
            Vtx t = {};
            t.pos[0] = c[0]; t.pos[1] = c[1]; t.pos[2] = z;
            t.normal[0] = n.x; t.normal[1] = n.y; t.normal[2] = n.z;
            t.uv[0] = c[2]; t.uv[1] = c[3];
            t.tangent[0] = 1;
            t.binormal[1] = 1;
            for (int k = 0; k < 4; ++k)
            {
                t.bones[k] = bones[k];
                t.weights[k] = weights[k];
            }
            v.push_back(t);
        }
        // Both triangles keep the corners' counter-clockwise order. The renderer culls back faces,
        // so a reversed order would make the quad vanish when seen from +z.
        for (uint16_t k : { 0, 1, 2, 0, 2, 3 })
            i.push_back(static_cast<uint16_t>(base + k));
    }

    // boneComponents: 0 for no skinning streams, else the components of slots 5 and 6.
    GeometryDesc Desc(int boneComponents = 0) const
    {
        // The description points into `v` and `i`. It is valid while the mesh lives and no further
        // quad is added, since growth may move the arrays.
        GeometryDesc d;
        d.streams[StreamPosition] = { GL_FLOAT, 3, offsetof(Vtx, pos), 0 };
        d.streams[StreamNormal] = { GL_FLOAT, 3, offsetof(Vtx, normal), 0 };
        d.streams[StreamTexCoord0] = { GL_FLOAT, 2, offsetof(Vtx, uv), 0 };
        d.streams[StreamTangent] = { GL_FLOAT, 3, offsetof(Vtx, tangent), 0 };
        d.streams[StreamBinormal] = { GL_FLOAT, 3, offsetof(Vtx, binormal), 0 };
        if (boneComponents > 0)
        {
            // Indices and weights must have the same number of components, 1 to 4, because the
            // vertex holds four of each.
            d.streams[StreamBoneIndices] = { GL_UNSIGNED_BYTE, boneComponents, offsetof(Vtx, bones), 0 };
            d.streams[StreamBoneWeights] = { GL_FLOAT, boneComponents, offsetof(Vtx, weights), 0 };
        }
        d.stride = sizeof(Vtx);
        d.vertexCount = static_cast<int32_t>(v.size());
        d.vertexData = v.data();
        d.indexCount = static_cast<int32_t>(i.size());
        d.indexData = i.data();
        d.primitiveMode = GL_TRIANGLES;
        return d;
    }
};

inline std::array<uint8_t, 4> Bytes(const Vec3& c)
{
    // Clamps before rounding, so 5.0 becomes 255 and 0.5 becomes 128. Alpha is fixed at 255, which
    // also makes textures built from these bytes opaque.
    auto q = [](float f) { return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, f)) * 255.0f)); };
    return { q(c.x), q(c.y), q(c.z), 255 };
}

// --- CPU model of the lighting (world space, unskinned, no maps) ------------------------------

struct RefLight
{
    LightDesc d;
};

// Spot attenuation for a unit L towards the light and the light's unit axis.
inline float RefSpot(const Vec3& L, const LightDesc& d)
{
    // The axis points away from the light and L towards it, hence the minus sign below. With
    // angles 0.6 and 0.9 the cosines are about 0.955 and 0.900, so an alpha of 0.93 gives about
    // 0.54. The two angles must differ, or the division has a zero denominator.
    const Vec3 axis = d.direction.Normalised();
    const float alpha = std::max(0.0f, -L.Dot(axis));
    const float cosInner = std::cos(d.innerAngle * 0.5f), cosOuter = std::cos(d.outerAngle * 0.5f);
    return std::min(1.0f, std::max(0.0f, (alpha - cosOuter) / (cosInner - cosOuter)));
}

// Colour of a surface point p with unit normal N seen from eye, per the uber shader's formulas.
inline Vec3 RefShade(const Vec3& p, const Vec3& N, const Vec3& eye, const std::vector<LightDesc>& lights,
                     const Vec3& diffuse, const Vec3& ambient, const Vec3& worldAmbient, const Vec3& specular,
                     float gloss, bool locked)
{
    const Vec3 V = (eye - p).Normalised();
    Vec3 cumD(0, 0, 0), cumS(0, 0, 0);
    for (const LightDesc& d : lights)
    {
        // For a directional light the direction points towards the light, the opposite sense of a
        // spot's axis.
        const Vec3 L = d.type == LightDirectional ? d.direction.Normalised() : (d.position - p).Normalised();
        float ld = std::max(0.0f, L.Dot(N));
        const Vec3 H = (L + V).Normalised();
        // The highlight depends on H and N alone; it is not cut off where the diffuse term is
        // zero.
        float ls = std::pow(std::max(0.0f, H.Dot(N)), gloss);
        if (d.type == LightSpot)
        {
            const float a = RefSpot(L, d);
            ld *= a;
            ls *= a;
        }
        cumD += d.colour * ld;
        cumS += d.colour * ls;
    }
    auto mul = [](const Vec3& a, const Vec3& b) { return Vec3(a.x * b.x, a.y * b.y, a.z * b.z); };
    // When locked, the world's ambient light is tinted by the diffuse colour and the ambient
    // colour has no effect.
    Vec3 c = locked ? mul(diffuse, cumD + worldAmbient) : mul(diffuse, cumD) + mul(ambient, worldAmbient);
    return c + mul(specular, cumS);
}

class RenderGL : public testing::Test
{
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        ASSERT_TRUE(gl.Ok()) << gl.Error();
        // The cache is static and outlives a test. An entry left from an earlier context could
        // make the renderer skip setting up buffers that this context needs.
        Geometry::InvalidateDrawCache();
        WorldDesc wd;
        // Without lights a pixel shows the material's ambient colour times 0.2, so an ambient
        // channel of 5 gives full brightness.
        wd.ambientColour = Vec3(0.2f, 0.2f, 0.2f);
        wd.clearColour = Vec3(0.0f, 0.0f, 0.0f);
        wd.eyePosition = Vec3(0.1f, 0.2f, 2.0f);
        world = std::make_unique<World>(wd);
        ASSERT_TRUE(world->Init());
        renderer = world->GetRenderer();
    }
    void TearDown() override
    {
        // Destroys the world while the GL context still exists.
        world.reset();
        Geometry::InvalidateDrawCache();
    }

    Geometry* AddMesh(const Mesh& m, int boneComponents = 0)
    {
        Geometry* g = renderer->AddGeometry(m.Desc(boneComponents));
        EXPECT_NE(g, nullptr);
        return g;
    }
    Geometry* FullScreenQuad(float half = 1.0f)
    {
        Mesh m;
        m.Quad(-half, -half, half, half, 0.0f);
        return AddMesh(m);
    }

    // Registers a QOR file for `name` (its "qor" name) and loads it through the renderer.
    Texture* TextureFromPixels(const std::string& name, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba,
                               bool cube = false)
    {
        const std::vector<uint8_t> file = MakeQorRGBA(w, h, rgba, cube);
        const CQORTString qor = Texture::QorFileName(CQORTString(name.c_str()));
        // ASSERT macros need a void function, so helpers that return a value record a failure and
        // carry on.
        EXPECT_TRUE(CQORTResourceFile::RegisterMemoryFile(qor.c_str(), file.data(), static_cast<uint32_t>(file.size()), true));
        Texture* t = renderer->LoadTexture(CQORTString(name.c_str()));
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    Texture* SolidTexture(const std::string& name, const Vec3& colour)
    {
        const auto b = Bytes(colour);
        return TextureFromPixels(name, 1, 1, std::vector<uint8_t>(b.begin(), b.end()));
    }

    bool Generate()
    {
        return renderer->GenerateShaders();
    }
    std::vector<uint8_t> Frame()
    {
        EXPECT_TRUE(renderer->Draw());
        return ReadPixelsRGBA(0, 0, kSize, kSize);
    }
    static std::array<int, 3> At(const std::vector<uint8_t>& img, int x, int y)
    {
        // Pixel (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
        const size_t o = (static_cast<size_t>(y) * kSize + x) * 4;
        return { img[o], img[o + 1], img[o + 2] };
    }
    static Vec3 PixelCentre(int x, int y)
    {
        // Gives the point of the plane z = 0 seen at the pixel when the view leaves x and y
        // unchanged: x = 32 maps to 32.5 / 64 * 2 - 1 = 0.015625.
        return Vec3((x + 0.5f) / kSize * 2.0f - 1.0f, (y + 0.5f) / kSize * 2.0f - 1.0f, 0.0f);
    }
    // An image of the colour the function gives each pixel centre.
    template <typename F>
    static std::vector<uint8_t> Expected(F colourAt)
    {
        std::vector<uint8_t> img(kSize * kSize * 4);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const auto b = Bytes(colourAt(x, y));
                std::copy(b.begin(), b.end(), img.begin() + (static_cast<size_t>(y) * kSize + x) * 4);
            }
        return img;
    }
    static void ExpectColour(const std::vector<uint8_t>& img, int x, int y, const Vec3& colour, int tolerance = 2)
    {
        const auto got = At(img, x, y);
        const auto want = Bytes(colour);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], tolerance) << "pixel " << x << "," << y << " channel " << c;
    }

    // Declared before `world`, so the context is created first and destroyed last.
    GLTestContext gl{ GLTestContextDesc{ kSize, kSize } };
    std::unique_ptr<World> world;
    Renderer* renderer = nullptr;
};

} // namespace keeltest
