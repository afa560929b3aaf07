// DemoWorld: the world around the truck – a night sky, land to the horizon and things along
// the road – and the textures and override entries it needs.
//
// The engine has no fog and no sky of its own, so the world is made of ordinary meshes whose
// colours are worked out here:
//   - the sky is a dome that shows a cube map through the reflection term (see AddSkyDome);
//   - the land fades into the sky's haze through its textures: the ground and everything on it
//     is lit like flat ground (normals pointing up), whose light is known, so a texture can be
//     made to come out as the haze colour on screen;
//   - whatever moves with the sliding ground is named like the ground ("Plane01") so that the
//     demo's slide carries it, and repeats every 200 units along Z, the slide's wrap.
//
// Use (BuildDemoScene): AddSkyDome first, so that the sky is the first mesh node the scene
// draws; AddLand after the ground "Plane01" node; WorldTextures into the texture list;
// WorldOverrideEntries into the override file.
// Not here: the truck and its riders, cameras and lights (DemoScene.cpp).
#pragma once

#include <string>
#include <vector>

#include "content/DemoContent.h"

namespace MoxContent {

// The key light: the moon, its colour and where it shines at animation time t (0 to 1).
constexpr double kMoonColour[3] = {1.0, 0.96, 0.9};
MoxScene::V3 MoonShine(double t);
// The scene's ambient light.
constexpr double kAmbient[3] = {0.2, 0.2, 0.28};

struct WorldMaterials {
  int sky = -1, farGround = -1, hills = -1, roadside = -1;
};
WorldMaterials AddWorldMaterials(MoxScene::SceneBuilder& b);

// The sky dome around the whole scene.
void AddSkyDome(MoxScene::SceneBuilder& b, const WorldMaterials& m);
// The sliding ground near the road (material `ground`, the road texture), the land beyond it,
// hills on the horizon and road-side posts, signs and trees.
void AddLand(MoxScene::SceneBuilder& b, const WorldMaterials& m, int ground);

void AddWorldTextures(std::vector<DemoTexture>& list);

// Override-file text (CR LF lines) for the world's materials.
std::string WorldOverrideText();

}  // namespace MoxContent
