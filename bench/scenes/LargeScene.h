// LargeScene: writes a large glTF 2.0 scene for the import and viewer benchmarks.
//
// The scene: a textured ground grid with a normal map, a tentacle skinned to a chain of bones
// that waves through a clip of the given number of frames, a few cut-out leaves with an alpha
// texture, a camera, a sun and a point light. With the defaults about 103 000 triangles, 100
// bones, 300 frames at 30 fps and four PNG textures (three 1024 x 1024, one 512 x 512).
//
// Use:
//     LargeScene::Desc desc;                         // the defaults above
//     std::string gltf, why;
//     if (!LargeScene::Write("/tmp/big", desc, &gltf, &why)) ...;   // gltf = /tmp/big/large.gltf
//     then: mox-import /tmp/big/large.gltf /tmp/big/large.MOX
// The program mox-large-scene FOLDER does the same from the command line.
// Deterministic: the same description writes the same bytes.
#pragma once

#include <string>

namespace LargeScene {

struct Desc {
  int groundCells = 160;    // per side; 2 triangles per cell
  int bones = 100;          // in one chain
  int ringsPerBone = 2;
  int segments = 128;       // around the tentacle
  int frames = 300;
  double fps = 30.0;
  int textureSize = 1024;   // the ground's two maps and the tentacle's; the leaves' is half
  int leaves = 24;
};

// Writes DIR/large.gltf, DIR/large.bin and the PNG textures; `gltf` receives the scene's path.
bool Write(const std::string& dir, const Desc& desc, std::string* gltf, std::string* error);

// Triangles of the scene a description gives.
int Triangles(const Desc& desc);

}  // namespace LargeScene
