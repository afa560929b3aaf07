// The viewer tests' stage scene.
#include "ViewerScenes.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "gltools/QORTextureWriter.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

namespace viewertest {

using namespace MoxScene;

namespace {

// Builds a small animated test scene and the textures it refers to. WriteStage collects materials,
// meshes, lights and cameras in a SceneBuilder, turns them into a model and writes that to the
// given folder. The options decide whether the checker texture, the light, the bump map with its
// .aug file and the attachment are added. The first step that fails stops the work with false and
// a reason in why, and files already written stay in the folder.
bool WriteChecker(const std::string& path, std::string* why) {
  constexpr uint32_t kSide = 64;
  std::vector<uint8_t> rgba(kSide * kSide * 4);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      // Tiles are 8 by 8 pixels: at y = 0, x = 7 gives 0 + 0, light, and x = 8 gives 1 + 0, dark.
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      uint8_t* p = &rgba[(y * kSide + x) * 4];
      p[0] = light ? 230 : 40;
      p[1] = light ? 230 : 40;
      p[2] = light ? 60 : 160;
      p[3] = 255;
    }
  QORTextureWriterDesc desc;
  desc.pixelType = QORT_PIXEL_ETC;
  desc.width = desc.height = kSide;
  desc.mipmaps = true;
  const uint8_t* faces[1] = {rgba.data()};
  CQORTString error;
  if (QORTWriteTextureFile(path.c_str(), desc, faces, &error)) return true;
  *why = error.c_str();
  return false;
}

}  // namespace

// Fills the whole map with one normal. Under the usual mapping of 0..255 to -1..1, (128, 128, 255)
// points straight out of the surface, while the tilted 230 and 180 give about 0.8 in x and 0.41 in
// z.
bool WriteBumpMap(const std::string& path, bool tilted, std::string* why) {
  constexpr uint32_t kSide = 16;
  std::vector<uint8_t> rgba(kSide * kSide * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = tilted ? 230 : 128;
    rgba[i + 1] = 128;
    rgba[i + 2] = tilted ? 180 : 255;
    rgba[i + 3] = 255;
  }
  QORTextureWriterDesc desc;
  desc.width = desc.height = kSide;
  const uint8_t* faces[1] = {rgba.data()};
  CQORTString error;
  if (QORTWriteTextureFile(path.c_str(), desc, faces, &error)) return true;
  *why = error.c_str();
  return false;
}

bool WriteStage(const std::string& dir, const std::string& name, const StageOptions& options,
                std::string* why) {
  SceneBuilder b(options.frames);
  b.SetAmbient({0.15, 0.15, 0.15});
  MaterialDesc groundMaterial;
  groundMaterial.name = "ground";
  groundMaterial.diffuse = {0.6, 0.6, 0.6};
  if (options.textured) {
    if (!WriteChecker(dir + "/checker.qor", why)) return false;
    groundMaterial.diffuseTexture = b.AddTexture("checker.png");  // the engine opens checker.qor
    groundMaterial.diffuse = {1, 1, 1};
  }
  MaterialDesc boxMaterial;
  boxMaterial.name = "box";
  boxMaterial.diffuse = options.boxColour;
  boxMaterial.ambient = options.boxColour * 0.3;
  MaterialDesc poleMaterial;
  poleMaterial.name = "pole";
  poleMaterial.diffuse = {0.1, 0.3, 0.9};
  const int ground = b.AddMaterial(groundMaterial);
  const int boxMat = b.AddMaterial(boxMaterial);
  const int poleMat = b.AddMaterial(poleMaterial);

  Mesh plane;
  AddPlaneXZ(plane, 12, 12, 4, 4, 3, 3, Pose{});
  Mesh box;
  // The pose lifts the box by half its height, 1 of 2, as the pole's does with 2 of 4, so a box
  // centred on its pose stands on y = 0.
  AddBox(box, {2, 2, 2}, Pose({0, 1, 0}));
  Mesh pole;
  AddBox(pole, {0.3, 4, 0.3}, Pose({0, 2, 0}));
  b.AddMeshNode("ground", b.AddMesh(plane), ground, kNoNode, Motion::Fixed(Pose{}));
  // The box slides along x: t = 0 gives -3, 0.5 gives 0 and 1 gives 3.
  b.AddMeshNode("box", b.AddMesh(box), boxMat, kNoNode,
                Motion::Sample(b.Frames(), [](double t) { return Pose({-3 + 6 * t, 0, 0}); }));
  b.AddMeshNode("pole", b.AddMesh(pole), poleMat, kNoNode, Motion::Fixed(Pose({3, 0, -3})));
  if (options.withLight) {
    LightDesc sun;
    b.AddLight("sun", sun, kNoNode, Motion::Fixed(Pose({0, 10, 5}, LightLook({0, -1, -0.5}))));
  }
  CameraDesc lens;
  lens.fov = 0.9;
  lens.nearPlane = 0.5;
  lens.farPlane = 100;
  const V3 look{0, 1, 0};
  // Each camera's position is written twice, once for the pose and once for the look direction.
  // Change both together, or the camera no longer faces the look point.
  b.AddCamera("front", lens, kNoNode, Motion::Fixed(Pose({0, 4, 12}, CameraLook({0, 4, 12}, look))));
  b.AddCamera("side", lens, kNoNode, Motion::Fixed(Pose({12, 4, 0}, CameraLook({12, 4, 0}, look))));

  if (options.overrideBump) {
    if (!WriteBumpMap(dir + "/bumps.qor", false, why)) return false;
    // "a.b.c" gives "a.b"; a name without a dot is kept whole, since substr then takes everything.
    const std::string stem = name.substr(0, name.find_last_of('.'));
    std::ofstream aug(dir + "/" + stem + ".aug", std::ios::binary);
    // The name after +MATERIAL repeats boxMaterial.name, so the two must change together.
    aug << "+MATERIAL box\nNORMAL_BUMP bumps.png\n";
    // A file that could not be opened leaves the stream failed, which shows here.
    if (!aug) {
      *why = "cannot write " + stem + ".aug";
      return false;
    }
  }

  SceneModel model;
  if (!b.Build(model, why)) return false;
  SceneWriteOptions write;
  if (options.attachment) {
    write.attachment1 = options.attachment;
    // The length leaves out the terminating zero: "abc" counts as 3.
    write.attachment1Size = uint32_t(std::strlen(options.attachment));
  }
  // SceneWriteFile returns 0 on success, which becomes true here.
  return SceneWriteFile(model, (dir + "/" + name).c_str(), write, why) == 0;
}

}  // namespace viewertest
