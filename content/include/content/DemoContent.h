// DemoContent: the data of the "skellington" demo, made from code.
//
// The scene is a skeleton riding on the trailer of a truck through the night. The truck drives
// toward -Z; the ground ("Plane01") slides under it, its texture repeating every 50 units along
// Z so that the demo's 200-unit wrap shows no jump; the road-side posts, signs and trees are a
// second node of that name, repeating every 200 units. Around it all lie land fading into the
// haze at the horizon, hills and a sky dome (DemoWorld.h). Named nodes carry the demo's effects:
//   - "skull01", "rhand", "rfoot": rigid bone parts whose own X axis is the nodding axis;
//   - the eight wheel and tyre nodes of the spin table, each with its axle along its own X;
//   - "skellington" (a title board), "parcelshit" (a pile of parcels on the trailer) and
//     "syphus" (a stone figure rolling a boulder beside the road), shown on the late flashes.
// The skeleton's body is one skinned mesh split into bone batches of at most eight bones.
// There are eight free cameras (camera 4 zooms), three lights (light 0, the moon, is the key
// light; a spot headlight and a point lantern complete the set) and 120 animation frames.
//
// Use:   std::string why;
//        if (!MoxContent::WriteDemoContent("build/bin", &why)) ... why ...
// writes build/bin/skellington/{skellington.MOX, skellington.aug, *.qor} and
// build/bin/soundtrack.mp3. BuildDemoScene, DemoTextures (EncodeDemoTexture) and DemoOverrideText give the parts
// without files (the tests use them).
// Not here: rendering, or checks that the demo program accepts the files (tests do that).
#pragma once

#include <string>
#include <vector>

#include "content/Images.h"
#include "scene/SceneBuilder.h"

namespace MoxContent {

constexpr int kDemoFrames = 120;
constexpr double kWheelRadius = 10.6;       // rolls 250 units/s at the demo's spin rate
constexpr double kGroundTexturePeriod = 50; // units along Z per repeat of the road texture

// The scene description (nodes, meshes, materials, textures by file name).
void BuildDemoScene(MoxScene::SceneBuilder& builder);

struct DemoTexture {
  std::string fileName;
  uint32_t pixelType;  // a QORT_PIXEL_* value
  bool mipmaps;
  bool alpha;
  std::vector<Image> faces;  // 1, or 6 for a cube map
};
// Every texture the scene and the override file name, in no particular order.
std::vector<DemoTexture> DemoTextures();
// The QOR file of one texture; false with the encoder's reason otherwise.
bool EncodeDemoTexture(const DemoTexture& texture, std::vector<uint8_t>* file, std::string* error);

// The text of "skellington.aug".
std::string DemoOverrideText();

// Writes everything into `folder` (created when missing); false with the reason otherwise.
bool WriteDemoContent(const std::string& folder, std::string* error);

}  // namespace MoxContent
