// Images: procedural pictures for the demo's textures.
//
// Every picture is RGBA8888 with rows from the top and is made from deterministic periodic
// noise, so that it tiles seamlessly and comes out the same on every run. Normal maps are made
// from height fields and encoded for the engine's tangent space: red along -binormal (the
// texture's -v direction), green along the surface normal, blue along the tangent (+u).
//
// Use:   MoxContent::Image road = MoxContent::RoadImage(512, 256);
//        // road.rgba holds 512 x 256 x 4 bytes for the texture writer
// Not here: file formats and encoders (the QOR texture writer does that).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MoxContent {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 255) {}
  uint8_t* At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
  void Set(int x, int y, double r, double g, double b, double a = 1.0);  // channels 0..1, clamped
};

// Seamless fractal value noise in [0, 1] at pixel (x, y) of a w x h tile; `cells` is the
// coarsest lattice (it must divide w and h), octaves halve the cell size.
double TileNoise(double x, double y, int w, int h, int cells, int octaves, uint32_t seed);

// A height field (values 0..1, w x h) and the normal map made from it.
struct HeightField {
  int width = 0, height = 0;
  std::vector<double> h;
  double At(int x, int y) const;  // wraps around the edges
};
Image NormalMapFromHeight(const HeightField& field, double strength);

Image RoadImage(int w, int h);        // asphalt, a dashed centre line, verges; period = the tile
Image TruckPaintImage(int w, int h);  // deep red paint with pale flame stripes
Image WoodImage(int w, int h);        // planks running along v
HeightField WoodHeight(int w, int h);
Image TyreImage(int w, int h);        // dark rubber with tread blocks (luminance)
HeightField TyreHeight(int w, int h);
Image BoneImage(int w, int h);        // ivory with fine cracks
Image BoneSpecularLevelImage(int w, int h);
Image BoneGlossImage(int w, int h);
Image SkullImage(int w, int h);       // brighter bone with dark eye sockets painted at v 0.5
Image ParcelImage(int w, int h);      // cardboard with brown tape and a label
Image SignImage(int w, int h, const std::string& text);  // bone letters on a dark red board
Image StoneImage(int w, int h);       // grey boulder stone
// Face f (0..5 for +X, -X, +Y, -Y, +Z, -Z) of a night-sky cube map: stars above a dim horizon.
Image SkyFace(int size, int face);

}  // namespace MoxContent
