// Procedural pictures: periodic value noise, height fields, and the demo's images.
//
// Pixel rows: image row y holds texture coordinate v = (y + 0.5) / height, so "up" on a surface
// whose v grows upward is a larger y.
#include "content/Images.h"

#include <algorithm>
#include <cmath>

#include "math/QORTMath.h"

namespace MoxContent {

namespace {

// Pictures come from plain per-pixel loops: a formula is evaluated at the pixel centre, in
// coordinates from 0 to 1, and Image::Set clamps and stores the result. TileNoise, built on Hash,
// Lattice, Smooth and Mix, supplies the irregular detail and depends on its arguments alone, so
// equal calls give equal pictures. Wood and tyre relief is computed as a height field that their
// colour images sample again, so a normal map made from the same field lines up with the colours.
// No state is shared, so the functions can be called in any order.
constexpr double kPi = kMathPiDouble;

// Unsigned arithmetic wraps by definition, so large products are harmless. The shifts carry high
// bits down into the low 24 bits that Lattice keeps.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// The remainder is taken twice because % keeps the sign of a negative index: with px = 8, -1
// becomes -1, then 7. Both periods must be positive. The result runs from 0 to 1 inclusive.
double Lattice(int x, int y, int px, int py, uint32_t seed) {
  const uint32_t ix = static_cast<uint32_t>(((x % px) + px) % px), iy = static_cast<uint32_t>(((y % py) + py) % py);
  return (Hash(ix, iy, seed) & 0xFFFFFF) / 16777215.0;
}

// The slope is zero at t = 0 and t = 1, so neighbouring noise cells join without a crease. For
// example, 0.25 becomes 0.15625.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double Mix(double a, double b, double t) { return a + (b - a) * t; }

// 5 x 7 glyphs, rows from the top, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
};

// The match is case-sensitive and the table holds capitals, so a lower-case letter returns null.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

// Clamping comes before the cast, so a value above 1 stays at 255 instead of wrapping round.
// Halves round away from zero: 0.5 is stored as 128.
void Image::Set(int x, int y, double r, double g, double b, double a) {
  uint8_t* p = At(x, y);
  p[0] = static_cast<uint8_t>(std::lround(Clamp01(r) * 255.0));
  p[1] = static_cast<uint8_t>(std::lround(Clamp01(g) * 255.0));
  p[2] = static_cast<uint8_t>(std::lround(Clamp01(b) * 255.0));
  p[3] = static_cast<uint8_t>(std::lround(Clamp01(a) * 255.0));
}

// The result stays within 0 to 1 because the sum is divided by the total weight, 1 + 0.5 + 0.25 =
// 1.75 for three octaves. It repeats every w by h units since the lattice wraps after c cells.
// Needs at least one octave and non-zero w and h; with none, the division would be 0 / 0.
double TileNoise(double x, double y, int w, int h, int cells, int octaves, uint32_t seed) {
  double sum = 0.0, amp = 1.0, norm = 0.0;
  int c = std::max(1, cells);
  for (int o = 0; o < octaves; ++o) {
    const double cw = static_cast<double>(w) / c, ch = static_cast<double>(h) / c;
    // With w = 256 and 8 cells a cell is 32 units wide, so x = 40 gives fx = 1.25: cell 1, a
    // quarter of the way across.
    const double fx = x / cw, fy = y / ch;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double tx = Smooth(fx - ix), ty = Smooth(fy - iy);
    // Each octave gets its own seed; otherwise lattice points with equal indices would repeat the
    // same value in every octave.
    const uint32_t s = seed + 101u * o;
    const double v = Mix(Mix(Lattice(ix, iy, c, c, s), Lattice(ix + 1, iy, c, c, s), tx),
                         Mix(Lattice(ix, iy + 1, c, c, s), Lattice(ix + 1, iy + 1, c, c, s), tx), ty);
    sum += v * amp;
    norm += amp;
    amp *= 0.5;
    c *= 2;
  }
  return sum / norm;
}

// Coordinates wrap in both directions, so the slopes taken by NormalMapFromHeight at x = 0 read
// column width - 1 and the map tiles without a seam.
double HeightField::At(int x, int y) const {
  x = ((x % width) + width) % width;
  y = ((y % height) + height) % height;
  return h[static_cast<size_t>(y) * width + x];
}

// Slopes are per pixel, not per tile, so the same relief at twice the resolution needs twice the
// strength. Flat ground gives (128, 255, 128). With du = 1 and dv = 0, n is 1.414, green becomes
// 218 and blue 37.
Image NormalMapFromHeight(const HeightField& f, double strength) {
  Image img(f.width, f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const double du = (f.At(x + 1, y) - f.At(x - 1, y)) * 0.5 * strength;  // slope along +u
      const double dv = (f.At(x, y + 1) - f.At(x, y - 1)) * 0.5 * strength;  // slope along +v
      // Surface normal in (tangent, binormal, normal) terms: (-du, -dv, 1), normalised.
      const double n = std::sqrt(du * du + dv * dv + 1.0);
      const double t = -du / n, b = -dv / n, nn = 1.0 / n;
      // Channels: red along -binormal, green along the normal, blue along the tangent.
      img.Set(x, y, -b * 0.5 + 0.5, nn * 0.5 + 0.5, t * 0.5 + 0.5);
    }
  return img;
}

Image RoadImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const double grain = TileNoise(x, y, w, h, 8, 5, 11);
      // remainder rounds to the nearest whole number, so u = 0.97 gives 0.03 and counts as
      // asphalt. The road therefore straddles the left and right edges of the image, and its
      // centre line falls on the tile seam.
      const double across = std::fabs(std::remainder(u, 1.0));  // the road runs along v at u = 0
      double r, g, b;
      if (across < 0.06) {  // asphalt
        const double a = 0.16 + 0.12 * grain;
        r = a; g = a; b = a * 1.05;
        // The first pixel centre is at 0.5 / w, so an image 166 pixels wide or less gets no
        // dashes.
        const bool dash = across < 0.003 && std::fmod(v * 2.0, 1.0) < 0.5;  // two dashes per tile
        const bool edge = across > 0.054 && across < 0.057;
        if (dash || edge) { r = 0.85; g = 0.8; b = 0.55; }
      } else if (across < 0.075) {  // gravel shoulder
        const double a = 0.3 + 0.25 * grain;
        r = a * 1.05; g = a; b = a * 0.85;
      } else {  // dead grass and dirt
        const double d = TileNoise(x, y, w, h, 4, 4, 29);
        r = 0.22 + 0.2 * d + 0.08 * grain;
        g = 0.2 + 0.12 * d + 0.06 * grain;
        b = 0.1 + 0.05 * d;
      }
      img.Set(x, y, r, g, b);
    }
  return img;
}

Image TruckPaintImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const double n = TileNoise(x, y, w, h, 4, 3, 7);
      double r = 0.55 + 0.1 * n, g = 0.05 + 0.03 * n, b = 0.06 + 0.03 * n;
      // Flames licking upward: a wavy band in the lower half of each tile.
      const double edge = 0.35 + 0.12 * std::sin(u * 2 * kPi * 3) + 0.05 * std::sin(u * 2 * kPi * 7);
      // The edge uses 3 and 7 whole waves, so it meets itself across the tile seam. It stays
      // between 0.18 and 0.52, which keeps the division by it valid.
      if (v < edge) {
        const double k = v / edge;
        // Red and blue reach the paint colour at k = 1, but green ends at 0.25 or more against the
        // paint's 0.05 to 0.08, which leaves a visible outline on the flames.
        r = Mix(0.95, r, k * k);
        g = Mix(0.75, 0.25 + 0.2 * n, k);
        b = Mix(0.2, b, k);
      }
      img.Set(x, y, r, g, b);
    }
  return img;
}

HeightField WoodHeight(int w, int h) {
  HeightField f{w, h, std::vector<double>(static_cast<size_t>(w) * h)};
  const int planks = 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      const double inPlank = std::fmod(u * planks, 1.0);
      // The groove rises to full height within 1/40 of a plank's width from either side: inPlank =
      // 0.01 gives 0.4, and 0.025 or more gives 1.
      const double groove = std::min(1.0, std::min(inPlank, 1.0 - inPlank) * 40.0);
      const double grain = TileNoise(x * 0.5, y * 4.0, w, h * 4, 8, 3, 41);
      f.h[static_cast<size_t>(y) * w + x] = 0.2 + 0.7 * groove + 0.1 * grain;
    }
  return f;
}

Image WoodImage(int w, int h) {
  Image img(w, h);
  const HeightField f = WoodHeight(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w;
      // The factor 4 must equal `planks` in WoodHeight, or the colour changes would miss the
      // grooves.
      const int plank = static_cast<int>(u * 4);
      // Adding the plank number to the seed gives each plank its own ring pattern.
      const double rings = 0.5 + 0.5 * std::sin((x * 0.35 + 6.0 * TileNoise(x, y, w, h, 4, 3, 53 + plank)) * 2.0);
      // The remainders for planks 0 to 3 are 0, 2, 4 and 1, giving tones 0.75, 0.875, 1.0 and
      // 0.8125, so neighbours differ.
      const double tone = 0.75 + 0.25 * ((plank * 37) % 5) / 4.0;
      // Height multiplies the colour, which darkens the grooves exactly where the relief is low.
      const double k = f.At(x, y);
      img.Set(x, y, (0.45 + 0.15 * rings) * tone * k, (0.3 + 0.1 * rings) * tone * k, (0.16 + 0.05 * rings) * tone * k);
    }
  return img;
}

HeightField TyreHeight(int w, int h) {
  HeightField f{w, h, std::vector<double>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      // v goes round the tube; the tread faces the road around v = 0 (outer side).
      const double across = std::fabs(std::remainder(v, 1.0));
      // Blocks away from the centre are shifted by half a period to stagger the tread. At u = 0.05
      // the centre has phase 0.4, a raised block, while the outer row has 0.9, a gap.
      const double block = std::fmod(u * 8 + (across < 0.08 ? 0.0 : 0.5), 1.0) < 0.6 ? 1.0 : 0.0;
      f.h[static_cast<size_t>(y) * w + x] = across < 0.2 ? 0.3 + 0.7 * block : 0.6;
    }
  return f;
}

Image TyreImage(int w, int h) {
  Image img(w, h);
  const HeightField f = TyreHeight(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double l = 0.08 + 0.1 * f.At(x, y) + 0.04 * TileNoise(x, y, w, h, 4, 3, 61);
      img.Set(x, y, l, l, l);
    }
  return img;
}

namespace {
// Ivory with fine cracks; `crackShade` is the brightness inside a crack (1 = none).
Image Bone(int w, int h, double crackShade) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double n = TileNoise(x, y, w, h, 4, 5, 71);
      // Cracks follow the contour where the noise crosses 0.5; the narrow band around that value
      // draws thin, winding lines that tile with the noise.
      const double crack = std::fabs(TileNoise(x, y, w, h, 8, 3, 73) - 0.5) < 0.012 ? crackShade : 1.0;
      img.Set(x, y, (0.82 + 0.15 * n) * crack, (0.78 + 0.14 * n) * crack, (0.64 + 0.12 * n) * crack);
    }
  return img;
}
}  // namespace

Image BoneImage(int w, int h) { return Bone(w, h, 0.55); }

Image BoneSpecularLevelImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double n = TileNoise(x, y, w, h, 4, 4, 83);
      // Squaring keeps middling values dull and leaves strong highlights to the peaks: n = 0.5
      // gives 0.375, n = 1 gives 0.9.
      const double l = 0.2 + 0.7 * n * n;
      img.Set(x, y, l, l, l);
    }
  return img;
}

Image BoneGlossImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double l = 0.25 + 0.45 * TileNoise(x, y, w, h, 2, 4, 89);
      img.Set(x, y, l, l, l, 1.0);
    }
  return img;
}

Image SkullImage(int w, int h) {
  Image img = Bone(w, h, 0.85);
  // The skull is a sphere whose u runs around the vertical axis; its face (-Z) is at u = 0.75.
  struct Spot { double u, v, ru, rv, dark; };
  const Spot spots[] = {{0.70, 0.56, 0.035, 0.075, 0.05}, {0.80, 0.56, 0.035, 0.075, 0.05},
                        {0.75, 0.45, 0.015, 0.04, 0.12}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      double k = 1.0;
      for (const Spot& s : spots) {
        // Distance is measured in radii, so d = 1 is the rim of the ellipse whatever its shape.
        const double d = std::hypot((u - s.u) / s.ru, (v - s.v) / s.rv);
        // The spot is fully dark up to d = 0.375, then fades to no darkening at d = 1, so no hard
        // rim shows. Taking the minimum lets the darkest spot win.
        if (d < 1.0) k = std::min(k, s.dark + (1.0 - s.dark) * Smooth(std::max(0.0, d * 1.6 - 0.6)));
      }
      // A row of teeth under the nose.
      if (std::fabs(u - 0.75) < 0.07 && v > 0.33 && v < 0.39) {
        // The first term runs from 0 to 14 across the row, and a period of 1.75 makes eight teeth.
        // The second splits upper from lower teeth at v = 0.36.
        const bool gap = std::fmod((u - 0.68) * 100.0, 1.75) < 0.3 || std::fabs(v - 0.36) < 0.004;
        if (gap) k = std::min(k, 0.15);
      }
      uint8_t* p = img.At(x, y);
      // The bone colour is read back before Set overwrites the same bytes, since the arguments are
      // evaluated first.
      img.Set(x, y, p[0] / 255.0 * k * 1.05, p[1] / 255.0 * k * 1.05, p[2] / 255.0 * k);
    }
  return img;
}

Image ParcelImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      const double n = TileNoise(x, y, w, h, 4, 4, 97);
      double r = 0.62 + 0.1 * n, g = 0.45 + 0.08 * n, b = 0.27 + 0.05 * n;
      if (std::fabs(u - 0.5) < 0.08) { r = 0.5; g = 0.33; b = 0.15; }               // tape
      if (u > 0.62 && u < 0.9 && v > 0.62 && v < 0.82) {                         // label
        r = g = b = 0.92;
        // Eight lines start at v = 0.625, 0.65 and so on up to 0.8.
        if (std::fmod(v * 40.0, 1.0) < 0.35 && u > 0.65 && u < 0.86) r = g = b = 0.2;  // address lines
      }
      img.Set(x, y, r, g, b, 1.0);
    }
  return img;
}

Image SignImage(int w, int h, const std::string& text) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double n = TileNoise(x, y, w, h, 4, 3, 103);
      const bool border = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
      if (border) img.Set(x, y, 0.8, 0.74, 0.6);
      else img.Set(x, y, 0.25 + 0.1 * n, 0.03, 0.04);
    }
  // Letters, 6 columns each with a one-column gap, scaled to fit; glyph tops at larger y.
  const int cols = static_cast<int>(text.size()) * 6 - 1;
  // Empty text gives cols = -1; returning here leaves a blank board and keeps the division below
  // valid.
  if (cols <= 0) return img;
  // Eight pixels are kept free on each side. For eight letters on 256 by 64, cols is 47 and the
  // scale is min(5, 6) = 5. It never drops below 1, so the image must measure at least cols by 7
  // pixels.
  const int scale = std::max(1, std::min((w - 16) / cols, (h - 16) / 7));
  const int x0 = (w - cols * scale) / 2, y0 = (h - 7 * scale) / 2;
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = FindGlyph(text[i]);
    // A character without a glyph, such as a space, still takes its six columns because positions
    // come from i.
    if (!g) continue;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (!(g->rows[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int x = x0 + (static_cast<int>(i) * 6 + col) * scale + dx;
            const int y = y0 + (6 - row) * scale + dy;
            img.Set(x, y, 0.95, 0.92, 0.8);
          }
      }
  }
  return img;
}

Image StoneImage(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double n = TileNoise(x, y, w, h, 4, 6, 107);
      const double m = TileNoise(x, y, w, h, 2, 2, 109);
      const double l = 0.3 + 0.45 * n;
      // Red and blue move in opposite directions with m: 0.5 is neutral grey, higher values are
      // warmer and lower ones bluer.
      img.Set(x, y, l * (0.95 + 0.1 * m), l, l * (1.05 - 0.1 * m));
    }
  return img;
}

Image SkyFace(int size, int face) {
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Texel centres map into -1 to 1; with size 4 the first is -0.75. On the side faces dy = -b,
      // so row 0 is the top here, unlike the surface textures.
      const double a = 2.0 * (x + 0.5) / size - 1.0, b = 2.0 * (y + 0.5) / size - 1.0;
      // Direction of this texel for the usual cube-map face orientation.
      double dx, dy, dz;
      switch (face) {
        case 0: dx = 1; dy = -b; dz = -a; break;
        case 1: dx = -1; dy = -b; dz = a; break;
        case 2: dx = a; dy = 1; dz = b; break;
        case 3: dx = a; dy = -1; dz = -b; break;
        case 4: dx = a; dy = -b; dz = 1; break;
        default: dx = -a; dy = -b; dz = -1; break;
      }
      const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double up = dy / len;
      double r, g, bl;
      if (up > 0) {  // night sky, lighter near the horizon, a few stars
        // k is 1 at the horizon and 0 straight up; the cube keeps the glow low in the sky.
        const double k = std::pow(1.0 - up, 3.0);
        r = 0.04 + 0.25 * k; g = 0.05 + 0.3 * k; bl = 0.12 + 0.45 * k;
        const uint32_t hsh = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                             (static_cast<uint32_t>(face) * 83492791u);
        // About one texel in 53 becomes a star. The pattern depends on texel and face numbers, so
        // it is the same on every run, and the limit of 0.15 keeps stars out of the horizon glow.
        if (up > 0.15 && (hsh % 53u) == 0u) r = g = bl = 0.95;
      } else {  // dark ground
        const double k = std::pow(1.0 + up, 4.0);
        r = 0.06 + 0.12 * k; g = 0.05 + 0.1 * k; bl = 0.04 + 0.12 * k;
      }
      img.Set(x, y, r, g, bl);
    }
  return img;
}

}  // namespace MoxContent
