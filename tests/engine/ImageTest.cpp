// Expected-image tests: small scenes drawn through the whole engine on Mesa and compared with
// stored images (tests/engine/expected/*.ppm).
//
// Tolerance: a pixel differs when any channel differs by more than 3 (of 255); at most 0.5 %
// of the pixels may differ (room for rasteriser rounding along edges between Mesa versions).
// To accept new expected images on purpose, run scripts/accept-images (it sets
// MOX_ACCEPT_IMAGES=1, which makes these tests store what they drew instead of comparing).
// On a mismatch the drawn image is left as <name>.actual.ppm in the test's working folder.
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace
{

using namespace Keel;
using keeltest::Mesh;
using keeltest::RenderGL;

const ImageTolerance kImageTolerance{ 3, 0.005 };

// Accepting and comparing both go through this path, so an accepted image is the one the next run
// reads.
std::string ExpectedPath(const std::string& name)
{
    return std::string(KEEL_EXPECTED_DIR) + "/" + name + ".ppm";
}

// Binary PPM, rows top-down; the RGBA rows come bottom-up from GL.
bool WritePpm(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h)
{
    // Binary mode keeps pixel bytes that happen to equal a newline from being translated on
    // platforms that do so.
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    // Counts down so the top row is written first, and writes 3 of each pixel's 4 bytes, since PPM
    // has no alpha.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            out.write(reinterpret_cast<const char*>(&rgba[(static_cast<size_t>(y) * w + x) * 4]), 3);
    return static_cast<bool>(out);
}

// Accepts only a P6 file of exactly w by h with 8-bit channels. On false, *rgba has not been
// touched.
bool ReadPpm(const std::string& path, int w, int h, std::vector<uint8_t>* rgba)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int fw = 0, fh = 0, maxValue = 0;
    if (!(in >> magic >> fw >> fh >> maxValue) || magic != "P6" || fw != w || fh != h || maxValue != 255)
        return false;
    // Skips the single whitespace byte that ends the header. Without this every channel would
    // shift by one byte, and skipping with >> could swallow pixel bytes that look like whitespace.
    in.get();
    std::vector<char> rgb(static_cast<size_t>(w) * h * 3);
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size())))
        return false;
    // The file carries no alpha, so it is filled in as 255 for each pixel.
    rgba->assign(static_cast<size_t>(w) * h * 4, 255);
    // Undoes the flip made by WritePpm: with h = 4, file row 0 lands in row 3 of the result,
    // giving the bottom-up order that GL pixels have.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                (*rgba)[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + c] =
                    static_cast<uint8_t>(rgb[(static_cast<size_t>(y) * w + x) * 3 + c]);
    return true;
}

class ExpectedImage : public RenderGL
{
protected:
    // Takes RGBA rows bottom-up, kSize by kSize. A fatal assertion returns from this function only
    // and not from the calling test, so call it as the test's last step.
    void CheckAgainstExpected(const std::string& name, const std::vector<uint8_t>& got)
    {
        const char* accept = getenv("MOX_ACCEPT_IMAGES");
        // Unset, empty or "0" means compare; other values, such as "1", store the image. The null
        // check must come first because std::string cannot be built from a null pointer.
        if (accept && *accept && std::string(accept) != "0")
        {
            ASSERT_TRUE(WritePpm(ExpectedPath(name), got, kSize, kSize)) << ExpectedPath(name);
            std::printf("accepted %s\n", ExpectedPath(name).c_str());
            return;
        }
        std::vector<uint8_t> expected;
        ASSERT_TRUE(ReadPpm(ExpectedPath(name), kSize, kSize, &expected))
            << "no readable expected image " << ExpectedPath(name) << "; run scripts/accept-images";
        const ImageCompareResult r = CompareImages(got, expected, kSize, kSize, kImageTolerance);
        // Written under a separate name, so a mismatch leaves the expected image as it was.
        if (!r.ok)
            WritePpm(name + ".actual.ppm", got, kSize, kSize);
        EXPECT_TRUE(r.ok) << name << ": " << r.Describe();
    }

    void PerspectiveCamera(const Vec3& eye, const Vec3& target)
    {
        Mat4 projection;
        // The aspect ratio of 1.0 fits the square kSize by kSize target.
        Mat4PerspectiveRH(projection, 0.9f, 1.0f, 0.5f, 20.0f, false);
        world->SetProjection(projection);
        world->SetView(Mat4::LookAt(eye, target, Vec3(0, 1, 0), true));
        // The eye is handed over a second time, apart from the view matrix; taking both from one
        // argument keeps them in step.
        world->SetEyePosition(eye);
    }
};

// A floor, a back wall with a checker map and a normal-mapped tile, lit by three lights under a
// perspective camera.
TEST_F(ExpectedImage, LitRoom)
{
    std::vector<uint8_t> checker;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // The lowest bit of x ^ y is set when one coordinate is odd and the other even: (0,0)
            // is dark, (1,0) and (0,1) are light, (1,1) is dark again.
            const bool on = ((x ^ y) & 1) != 0;
            const uint8_t c[4] = { uint8_t(on ? 230 : 40), uint8_t(on ? 200 : 60), uint8_t(on ? 160 : 90), 255 };
            checker.insert(checker.end(), c, c + 4);
        }
    Texture* wallMap = TextureFromPixels("room-checker.png", 8, 8, checker);
    // A single texel gives the whole tile one normal-map value, so texture filtering cannot affect
    // the image.
    const uint8_t bump[4] = { 90, 230, 150, 255 };
    Texture* tileNormal = TextureFromPixels("room-bump.png", 1, 1, std::vector<uint8_t>(bump, bump + 4));
    ASSERT_TRUE(wallMap && tileNormal);

    Mesh floor, wall, tile;
    floor.Quad(-2, -2, 2, 2, 0);   // turned to lie flat below
    wall.Quad(-2, -1, 2, 2, 0);
    tile.Quad(-0.6f, -0.6f, 0.6f, 0.6f, 0);
    Geometry* gFloor = AddMesh(floor);
    Geometry* gWall = AddMesh(wall);
    Geometry* gTile = AddMesh(tile);

    MaterialDesc floorMd;
    floorMd.diffuseColour = Vec3(0.5f, 0.6f, 0.5f);
    floorMd.ambientColour = Vec3(0.3f, 0.3f, 0.3f);
    floorMd.specularColour = Vec3(0.6f, 0.6f, 0.6f);
    floorMd.specularLevel = 0.7f;
    floorMd.glossiness = 0.4f;
    MaterialDesc wallMd;
    wallMd.diffuseMap = wallMap;
    wallMd.ambientDiffuseTextureLock = 1;
    wallMd.specularColour = Vec3(0.2f, 0.2f, 0.2f);
    wallMd.specularLevel = 1.0f;
    wallMd.glossiness = 0.2f;
    MaterialDesc tileMd;
    tileMd.normalMap = tileNormal;
    tileMd.diffuseColour = Vec3(0.8f, 0.3f, 0.2f);
    tileMd.ambientDiffuseLock = 1;
    tileMd.specularColour = Vec3(1, 1, 1);
    tileMd.specularLevel = 0.5f;
    tileMd.glossiness = 0.5f;
    Material* mFloor = renderer->AddMaterial(floorMd);
    Material* mWall = renderer->AddMaterial(wallMd);
    Material* mTile = renderer->AddMaterial(tileMd);

    LightDesc sun;
    sun.type = LightDirectional;
    sun.direction = Vec3(0.4f, 0.8f, 0.5f);
    sun.colour = Vec3(0.5f, 0.45f, 0.4f);
    LightDesc lamp;
    lamp.type = LightPoint;
    lamp.position = Vec3(-1.0f, 0.5f, 1.5f);
    lamp.colour = Vec3(0.3f, 0.4f, 0.6f);
    LightDesc spot;
    spot.type = LightSpot;
    spot.position = Vec3(1.0f, 1.8f, 1.5f);
    spot.direction = Vec3(-0.4f, -0.5f, -0.6f);
    spot.innerAngle = 0.5f;
    spot.outerAngle = 0.9f;
    spot.colour = Vec3(0.8f, 0.7f, 0.3f);
    Light* l0 = renderer->AddLight(sun);
    Light* l1 = renderer->AddLight(lamp);
    Light* l2 = renderer->AddLight(spot);
    // Materials and lights are all registered by now, and batches are added only afterwards.
    ASSERT_TRUE(Generate());

    PerspectiveCamera(Vec3(0.8f, 1.5f, 5.0f), Vec3(0.0f, 0.0f, 0.0f));
    // The quarter turn (pi/2) lays the quad flat and the shift takes it down to y = -1, level with
    // the wall's lower edge. The matrices are named locals because AddBatch takes their addresses;
    // they stay alive until Frame() has run.
    const Mat4 floorW = Mat4::Translate(0, -1, 0) * Mat4::RotX(1.5707964f);
    const Mat4 wallW = Mat4::Translate(0, 0, -1.5f);
    const Mat4 tileW = Mat4::Translate(0.2f, 0.4f, -0.5f) * Mat4::RotY(0.3f);
    renderer->AddBatch(mFloor, gFloor, 0, &floorW, l0, l1, l2, 0, 0, 0);
    renderer->AddBatch(mWall, gWall, 0, &wallW, l0, l1, l2, 0, 0, 0);
    // Unlike the floor and wall, the tile lists the spot light first, leaves out the sun and
    // passes null for the third light.
    renderer->AddBatch(mTile, gTile, 0, &tileW, l2, l1, nullptr, 0, 0, 0);
    // Frame() is evaluated before the comparison starts, so every batch has to be queued above
    // this line.
    CheckAgainstExpected("lit_room", Frame());
}

// A skinned strip bent by three bones in front of sorted transparent panes.
TEST_F(ExpectedImage, SkinnedStripAndTransparentPanes)
{
    // Five segments along x from -1 to 1; each vertex weighted between two neighbouring bones.
    Mesh strip;
    for (int s = 0; s < 5; ++s)
    {
        const float x0 = -1.0f + 0.4f * s, x1 = x0 + 0.4f;
        // Segments 0 and 1 use bones 0 and 1, segments 2 and 3 use bones 1 and 2, and segment 4
        // starts at bone 2.
        const uint8_t b0 = static_cast<uint8_t>(s < 2 ? 0 : s < 4 ? 1 : 2);
        // The clamp keeps the index inside the three bones: for segment 4 both indices are 2, so
        // its two weights add up to bone 2 alone.
        const uint8_t b1 = static_cast<uint8_t>(std::min(2, b0 + 1));
        // Even segments give 0.25 and odd ones 0.5 to the second bone; the first gets the rest, so
        // the weights sum to 1.
        const float w = 0.25f * (s % 2 + 1);
        strip.Quad(x0, -0.15f, x1, 0.15f, 0, Vec3(0, 0, 1), { b0, b1, 0, 0 }, { 1.0f - w, w, 0, 0 });
    }
    Geometry* gStrip = AddMesh(strip, 2);
    Mesh pane;
    pane.Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0);
    Geometry* gPane = AddMesh(pane);

    MaterialDesc stripMd;
    stripMd.diffuseColour = Vec3(0.9f, 0.8f, 0.3f);
    stripMd.ambientColour = Vec3(0.4f, 0.3f, 0.1f);
    stripMd.specularColour = Vec3(1, 1, 1);
    stripMd.specularLevel = 0.6f;
    stripMd.glossiness = 0.3f;
    Material* mStrip = renderer->AddMaterial(stripMd);
    Material* panes[3];
    const Vec3 paneColours[3] = { Vec3(0.2f, 0.4f, 0.9f), Vec3(0.3f, 0.9f, 0.4f), Vec3(0.9f, 0.3f, 0.5f) };
    for (int k = 0; k < 3; ++k)
    {
        MaterialDesc md;
        md.diffuseColour = paneColours[k];
        md.ambientColour = paneColours[k];
        // Half opacity lets what lies behind show through, so drawing overlapping panes in the
        // wrong order would change the pixels.
        md.opacity = 0.5f;
        panes[k] = renderer->AddMaterial(md);
    }
    LightDesc sun;
    sun.type = LightDirectional;
    sun.direction = Vec3(0.2f, 0.5f, 1.0f);
    sun.colour = Vec3(0.9f, 0.9f, 0.9f);
    LightDesc lamp;
    lamp.type = LightPoint;
    lamp.position = Vec3(0.5f, -0.5f, 1.0f);
    lamp.colour = Vec3(0.5f, 0.3f, 0.3f);
    Light* l0 = renderer->AddLight(sun);
    Light* l1 = renderer->AddLight(lamp);
    ASSERT_TRUE(Generate());

    PerspectiveCamera(Vec3(0.0f, 0.3f, 3.0f), Vec3(0.0f, 0.0f, 0.0f));
    // The strip's bone indices select from this array. The shared shift to z = 0.5 puts the strip
    // nearer to the camera at z = 3 than the panes, which start at z = 0.
    const Mat4 bones[3] = {
        Mat4::Translate(0, 0.3f, 0.5f) * Mat4::RotZ(-0.3f),
        Mat4::Translate(0, 0.3f, 0.5f),
        Mat4::Translate(0, 0.3f, 0.5f) * Mat4::RotZ(0.4f) * Mat4::Scale(1.0f, 1.5f, 1.0f),
    };
    // The final 3 is the number of matrices in bones; the unskinned batches pass one matrix and 0
    // here.
    renderer->AddBatch(mStrip, gStrip, 0, bones, l0, l1, nullptr, 0, 0, 3);
    // Declared outside the loop so that the addresses given to AddBatch are still valid when
    // Frame() runs.
    Mat4 paneW[3];
    // The panes are added nearest first, with keys 0, 0.6 and 1.2, the reverse of the order
    // blending needs, so the image depends on the renderer sorting them.
    for (int k = 0; k < 3; ++k)
    {
        // Gives centres (-0.4, -0.2, 0), (0, -0.05, -0.6) and (0.4, 0.1, -1.2); each pane is 1
        // unit wide, so neighbours overlap.
        paneW[k] = Mat4::Translate(-0.4f + 0.4f * k, -0.2f + 0.15f * k, -0.6f * k);
        // Sort keys: distance from the camera, farther first.
        renderer->AddBatch(panes[k], gPane, 0.6f * k, &paneW[k], l0, nullptr, nullptr, 0, 0, 0);
    }
    CheckAgainstExpected("skinned_strip_and_panes", Frame());
}

} // namespace
