// The world around the truck: sky dome, land to the horizon, hills and road-side things; see
// DemoWorld.h.
//
// Sections: [LOOK] [SKY] [LAND] [TEXTURES] [OVERRIDES]
//
// Sizes: every camera stays within 270 units of the origin and sees at most 2000 units far, so
// the sky dome (radius 1650 about the origin) is never cut by the far plane; the land lies
// inside it and has faded into the haze before it reaches it.
#include "DemoWorld.h"

#include "gltools/QORTTexture.h"
#include "math/QORTMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace MoxContent {

using namespace MoxScene;

namespace {

constexpr double kPi = kMathPiDouble;
constexpr double kTau = 2.0 * kPi;

constexpr double kSkyRadius = 1650;
// The land fades into the haze between these distances from the origin.
constexpr double kHazeStart = 1150, kHazeEnd = 1600;
// The sliding ground with the road texture: |x| <= 250 (half a repeat of the road texture
// across, so that the road shows once), |z| <= 1000 before it slides.
constexpr double kNearHalfWidth = 250, kNearHalfLength = 1000;
// The land beyond it: a square of this half size, with a hole that the sliding ground covers
// wherever its slide (0 to 200 along +Z) takes it.
constexpr double kLandHalfSize = 1700;
constexpr double kHoleMinZ = -kNearHalfLength + 200, kHoleMaxZ = kNearHalfLength;
constexpr double kLandDepth = -0.4;  // under the sliding ground where the two overlap
// Road-side things repeat every kRepeat units along Z (the wrap of the slide) between these
// Z values (before the slide); at both ends they have faded into the haze.
constexpr double kRepeat = 200, kRowsFromZ = -1600, kRowsToZ = 1500;
constexpr double kRoadTextureAcross = 500;  // units across per repeat of the road texture

const V3 kUp{0, 1, 0};

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
double SmoothStep(double a, double b, double x) {
  const double t = Clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}
double Mix(double a, double b, double t) { return a + (b - a) * t; }

using Colour = std::array<double, 3>;
Colour Mix(const Colour& a, const Colour& b, double t) {
  return {Mix(a[0], b[0], t), Mix(a[1], b[1], t), Mix(a[2], b[2], t)};
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t z, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ z * 0xCB1AB31Fu ^ seed * 0x165667B1u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// A deterministic stream of numbers in [0, 1).
struct Random {
  uint32_t state;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return (Hash(state, 0, 0, 0) >> 8) / 16777216.0;
  }
};

// Smooth value noise in [0, 1] over space, one octave.
double Noise3(const V3& p, uint32_t seed) {
  const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  const double tx = s(p.x - fx), ty = s(p.y - fy), tz = s(p.z - fz);
  auto at = [&](int dx, int dy, int dz) {
    return (Hash(static_cast<uint32_t>(ix + dx), static_cast<uint32_t>(iy + dy), static_cast<uint32_t>(iz + dz), seed) &
            0xFFFFFF) / 16777215.0;
  };
  const double x00 = Mix(at(0, 0, 0), at(1, 0, 0), tx), x10 = Mix(at(0, 1, 0), at(1, 1, 0), tx);
  const double x01 = Mix(at(0, 0, 1), at(1, 0, 1), tx), x11 = Mix(at(0, 1, 1), at(1, 1, 1), tx);
  return Mix(Mix(x00, x10, ty), Mix(x01, x11, ty), tz);
}

double Fractal3(const V3& p, int octaves, uint32_t seed) {
  double sum = 0, amp = 1, norm = 0, f = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * Noise3(p * f, seed + 31u * o);
    norm += amp;
    amp *= 0.5;
    f *= 2;
  }
  return sum / norm;
}

// ---------------------------------------------------------------------------------- [LOOK]

// Colours as they come out on screen.
const Colour kHaze{0.15, 0.16, 0.21};
const Colour kZenith{0.004, 0.007, 0.022};
const Colour kLowSky{0.03, 0.045, 0.1};
const Colour kHillTop{0.055, 0.062, 0.085};

// The light on ground-facing-up surfaces far from the truck: the moon (its height above the
// horizon does not change as it drifts about the vertical axis) and the ambient light.
Colour FlatLight() {
  const double lit = Dot(-MoonShine(0.5), kUp);
  return {kMoonColour[0] * lit + kAmbient[0], kMoonColour[1] * lit + kAmbient[1], kMoonColour[2] * lit + kAmbient[2]};
}

// The texture colour that flat, up-facing surfaces need to come out as `c` on screen.
Colour Unlit(const Colour& c) {
  const Colour g = FlatLight();
  return {c[0] / g[0], c[1] / g[1], c[2] / g[2]};
}

double LandHaze(double x, double z) { return SmoothStep(kHazeStart, kHazeEnd, std::hypot(x, z)); }

void SetPixel(Image& img, int x, int y, const Colour& c) { img.Set(x, y, c[0], c[1], c[2]); }

// -------------------------------------------------------------------------------------- [SKY]

// The Milky Way runs along the great circle across this axis: low over the road behind the
// truck, climbing to the left.
const V3 kBandAxis = Normalize({0.85, 0.3, 0.43});

double MilkyWay(const V3& d) {
  const double off = Dot(d, kBandAxis);
  const double core = std::exp(-off * off / (2 * 0.09 * 0.09));
  const double clouds = Fractal3(d * 5.0, 4, 211);
  const double lanes = SmoothStep(0.35, 0.65, Fractal3(d * 9.0 + V3{3, 1, 7}, 3, 223));
  return core * (0.3 + 0.7 * clouds) * (1.0 - 0.55 * lanes * std::exp(-off * off / (2 * 0.03 * 0.03)));
}

// How much the horizon's haze covers direction d: a thin layer, a few degrees high.
double SkyHaze(const V3& d) { return d.y <= 0 ? 1.0 : std::exp(-d.y / 0.045); }

Colour SkyColour(const V3& d) {
  const double haze = SkyHaze(d);
  Colour c = Mix(kZenith, kLowSky, std::exp(-std::max(0.0, d.y) / 0.3));
  c = Mix(c, kHaze, haze);
  const double band = MilkyWay(d) * (1 - haze);
  c[0] += 0.05 * band;
  c[1] += 0.055 * band;
  c[2] += 0.07 * band;
  // The moon where the key light comes from (its middle position), with its glow.
  const V3 moon = -MoonShine(0.5);
  const double angle = std::acos(std::max(-1.0, std::min(1.0, Dot(d, moon))));
  const double glow = 0.16 * std::exp(-angle / 0.05) + 0.05 * std::exp(-angle / 0.3);
  c[0] += glow * 0.9;
  c[1] += glow * 0.92;
  c[2] += glow;
  constexpr double kMoonRadius = 0.032;
  const double disc = SmoothStep(kMoonRadius + 0.004, kMoonRadius - 0.004, angle);
  if (disc > 0) {
    const double seas = Fractal3(d * 60.0, 3, 229);
    const double l = 0.95 - 0.22 * SmoothStep(0.45, 0.7, seas);
    c = Mix(c, Colour{l, l * 0.97, l * 0.88}, disc);
  }
  return c;
}

// Cube-map face f (+X, -X, +Y, -Y, +Z, -Z): the direction of the point (a, b) in [-1, 1]^2,
// a along the image's rows and b down its columns ...
V3 FaceDirection(int face, double a, double b) {
  switch (face) {
    case 0: return {1, -b, -a};
    case 1: return {-1, -b, a};
    case 2: return {a, 1, b};
    case 3: return {a, -1, -b};
    case 4: return {a, -b, 1};
    default: return {-a, -b, -1};
  }
}

// The engine looks a reflection map up with Y and Z turned round (the direction (x, -y, -z)
// of the world's), so the map holds the sky so turned.
V3 Turned(const V3& d) { return {d.x, -d.y, -d.z}; }

// ... and back: the face a direction falls on and its (a, b) there.
int FaceOf(const V3& d, double* a, double* b) {
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  if (ax >= ay && ax >= az) {
    *a = (d.x > 0 ? -d.z : d.z) / ax;
    *b = -d.y / ax;
    return d.x > 0 ? 0 : 1;
  }
  if (ay >= az) {
    *a = d.x / ay;
    *b = (d.y > 0 ? d.z : -d.z) / ay;
    return d.y > 0 ? 2 : 3;
  }
  *a = (d.z > 0 ? d.x : -d.x) / az;
  *b = -d.y / az;
  return d.z > 0 ? 4 : 5;
}

// The stars, splatted onto the six faces (light added to the sky, per pixel and channel).
std::vector<std::vector<float>> StarLight(int size) {
  std::vector<std::vector<float>> light(6, std::vector<float>(static_cast<size_t>(size) * size * 3, 0.0f));
  Random random{12345u};
  auto place = [&](const V3& d, double brightness, const Colour& tint) {
    if (d.y < 0.01) return;
    double a, b;
    const int face = FaceOf(Turned(d), &a, &b);
    const double px = (a + 1) * 0.5 * size - 0.5, py = (b + 1) * 0.5 * size - 0.5;
    // Stars keep off the faces' edges, where filtering does not cross to the next face.
    if (px < 1.5 || py < 1.5 || px > size - 2.5 || py > size - 2.5) return;
    const double fade = brightness * (1 - SkyHaze(d));
    const int cx = static_cast<int>(std::lround(px)), cy = static_cast<int>(std::lround(py));
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x) {
        const double dx = x - px, dy = y - py;
        const double w = std::exp(-(dx * dx + dy * dy) / (2 * 0.5 * 0.5));
        float* p = &light[static_cast<size_t>(face)][(static_cast<size_t>(y) * size + x) * 3];
        for (int c = 0; c < 3; ++c) p[c] += static_cast<float>(fade * w * tint[c]);
      }
  };
  auto randomDirection = [&random]() {
    const double z = 2 * random.Next() - 1, phi = kTau * random.Next(), r = std::sqrt(1 - z * z);
    return V3{r * std::cos(phi), z, r * std::sin(phi)};
  };
  auto star = [&](const V3& d) {
    const double brightness = 0.18 + 0.9 * std::pow(random.Next(), 7.0);
    const double hue = random.Next();
    const Colour tint = hue < 0.2 ? Colour{0.8, 0.88, 1.0} : (hue > 0.85 ? Colour{1.0, 0.9, 0.75} : Colour{1, 1, 1});
    place(d, brightness, tint);
  };
  for (int i = 0; i < 2600; ++i) star(randomDirection());
  // More, fainter ones crowd the Milky Way.
  for (int i = 0; i < 5000; ++i) {
    const V3 d = randomDirection();
    const double keep = random.Next();
    if (keep < MilkyWay(d) * 0.5) place(d, 0.12 + 0.2 * random.Next(), {0.9, 0.93, 1.0});
  }
  return light;
}

std::vector<Image> NightSkyFaces(int size) {
  const std::vector<std::vector<float>> stars = StarLight(size);
  std::vector<Image> faces;
  for (int f = 0; f < 6; ++f) {
    Image img(size, size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const V3 d = Turned(Normalize(FaceDirection(f, 2.0 * (x + 0.5) / size - 1.0, 2.0 * (y + 0.5) / size - 1.0)));
        const Colour c = SkyColour(d);
        const float* s = &stars[static_cast<size_t>(f)][(static_cast<size_t>(y) * size + x) * 3];
        SetPixel(img, x, y, {c[0] + s[0], c[1] + s[1], c[2] + s[2]});
      }
    faces.push_back(std::move(img));
  }
  return faces;
}

}  // namespace

V3 MoonShine(double t) { return AxisAngle(kUp, 0.3 * (t - 0.5)) * Normalize({-0.5, -0.8, 0.45}); }

WorldMaterials AddWorldMaterials(SceneBuilder& b) {
  WorldMaterials m;
  // The sky has neither a diffuse nor a specular term (the override file sets its specular
  // level to 0): all it shows is its reflection map, tinted white.
  MaterialDesc s;
  s.name = "Night Sky";
  s.ambient = {0, 0, 0};
  s.diffuse = {0, 0, 0};
  s.specular = {1, 1, 1};
  m.sky = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Far Land";
  s.diffuseTexture = b.AddTexture("far_land.qor");
  m.farGround = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Hills";
  s.diffuseTexture = b.AddTexture("hills.qor");
  m.hills = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Roadside";
  s.diffuseTexture = b.AddTexture("roadside.qor");
  s.specular = {0.3, 0.3, 0.3};
  s.shininess = 0.4;
  m.roadside = b.AddMaterial(s);
  return m;
}

// The dome is a cube pushed out into a sphere, seen from inside. Its colour comes from the
// reflection term, which looks the cube map up along the view ray mirrored about the vertex
// normal (and turned, see Turned). The dome's normals are made a thousand times shorter than a
// unit: the mirroring then moves the ray by a millionth and the dome shows the sky straight
// along the view ray, as a sky at infinity would look, from wherever the camera stands. (The
// lighting normalises its normals and works as usual, with nothing to light.)
void AddSkyDome(SceneBuilder& b, const WorldMaterials& m) {
  constexpr int kCells = 8;
  Mesh dome;
  for (int f = 0; f < 6; ++f) {
    const uint32_t first = static_cast<uint32_t>(dome.vertices.size());
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i) {
        const V3 d = Normalize(FaceDirection(f, 2.0 * i / kCells - 1.0, 2.0 * j / kCells - 1.0));
        Vertex v;
        v.position = d * kSkyRadius;
        v.normal = -d * 0.001;
        v.u = static_cast<double>(i) / kCells;
        v.v = static_cast<double>(j) / kCells;
        dome.AddVertex(v);
      }
    auto id = [first](int i, int j) { return first + static_cast<uint32_t>(j * (kCells + 1) + i); };
    auto tri = [&dome](uint32_t p, uint32_t q, uint32_t r) {
      // Facing the centre.
      const V3 a = dome.vertices[p].position, bb = dome.vertices[q].position, c = dome.vertices[r].position;
      if (Dot(Cross(bb - a, c - a), a) < 0) dome.AddTriangle(p, q, r);
      else dome.AddTriangle(p, r, q);
    };
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        tri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
        tri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
      }
  }
  b.AddMeshNode("sky", b.AddMesh(dome), m.sky, kNoNode, Motion::Fixed(Pose{}));
}

// --------------------------------------------------------------------------------------- [LAND]

namespace {

// Adds the triangles of quad (p, q, r, s) facing `facing`.
void AddQuad(Mesh& mesh, uint32_t p, uint32_t q, uint32_t r, uint32_t s, const V3& facing) {
  auto tri = [&mesh, &facing](uint32_t a, uint32_t b, uint32_t c) {
    const V3 pa = mesh.vertices[a].position;
    const V3 n = Cross(mesh.vertices[b].position - pa, mesh.vertices[c].position - pa);
    if (Length(n) < 1e-9) return;
    if (Dot(n, facing) >= 0) mesh.AddTriangle(a, b, c);
    else mesh.AddTriangle(a, c, b);
  };
  tri(p, q, r);
  tri(p, r, s);
}

Vertex FlatVertex(const V3& p, double u, double v) {
  Vertex out;
  out.position = p;
  out.normal = kUp;
  out.u = u;
  out.v = v;
  return out;
}

// The land beyond the sliding ground: one texture over the whole square, a hole in the middle.
Mesh FarLand() {
  const double lines[] = {-kLandHalfSize, -1250, -800, -500, -kNearHalfWidth, kNearHalfWidth, 500, 800, 1250, kLandHalfSize};
  const double zLines[] = {-kLandHalfSize, -1250, kHoleMinZ, -400, 0, 400, kHoleMaxZ, 1250, kLandHalfSize};
  const int nx = static_cast<int>(std::size(lines)), nz = static_cast<int>(std::size(zLines));
  Mesh land;
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      const double x = lines[i], z = zLines[j];
      land.AddVertex(FlatVertex({x, kLandDepth, z}, (x + kLandHalfSize) / (2 * kLandHalfSize),
                                (z + kLandHalfSize) / (2 * kLandHalfSize)));
    }
  for (int j = 0; j + 1 < nz; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      const double cx = 0.5 * (lines[i] + lines[i + 1]), cz = 0.5 * (zLines[j] + zLines[j + 1]);
      if (std::fabs(cx) < kNearHalfWidth && cz > kHoleMinZ && cz < kHoleMaxZ) continue;
      auto id = [nx](int a, int c) { return static_cast<uint32_t>(c * nx + a); };
      AddQuad(land, id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1), kUp);
    }
  return land;
}

constexpr double kHillsFrom = 1420, kHillsRidge = 1530;

double HillHeight(double angle) {
  const double n = TileNoise(angle / kTau * 256.0, 0.5, 256, 256, 8, 4, 307);
  const double road = SmoothStep(0.12, 0.4, std::fabs(std::sin(angle)));  // a gap where the road runs
  return road * (8 + 110 * SmoothStep(0.3, 0.8, n));
}

// Low hills all around, as a ring of slopes rising away from the middle.
Mesh Hills() {
  constexpr int kSegments = 192;
  Mesh hills;
  for (int i = 0; i <= kSegments; ++i) {
    const double angle = kTau * i / kSegments;
    const V3 out{std::sin(angle), 0, std::cos(angle)};
    const double u = 12.0 * i / kSegments;
    hills.AddVertex(FlatVertex(out * kHillsFrom + V3{0, kLandDepth, 0}, u, 0.02));
    hills.AddVertex(FlatVertex(out * kHillsRidge + V3{0, HillHeight(angle), 0}, u, 0.98));
  }
  for (int i = 0; i < kSegments; ++i) {
    const uint32_t a = static_cast<uint32_t>(2 * i);
    const double angle = kTau * (i + 0.5) / kSegments;
    AddQuad(hills, a, a + 2, a + 3, a + 1, V3{-std::sin(angle), 0, -std::cos(angle)});
  }
  return hills;
}

// The road-side atlas: kItems columns of kItemTexels, rows from clear (v = 0) to hazed (v = 1).
enum Item { kPost, kReflector, kSignFace, kSignBack, kTrunk, kLeaves, kDarkLeaves, kItems };
constexpr int kItemTexels = 4, kAtlasRows = 32;
const Colour kItemColours[kItems] = {{0.78, 0.78, 0.74}, {0.85, 0.08, 0.04}, {0.06, 0.32, 0.14}, {0.42, 0.43, 0.45},
                                     {0.22, 0.15, 0.09}, {0.07, 0.17, 0.07}, {0.04, 0.11, 0.06}};

// Appends `part` to `mesh` in one colour of the atlas, hazed as much as the land where it stands
// at the middle of its slide. Its normals lean up (all the way up once hazed), so that hazed
// parts are lit like the flat land around them.
void AddPiece(Mesh& mesh, Mesh part, Item item, double x, double z) {
  const double haze = SmoothStep(kHazeStart, kHazeEnd, std::hypot(x, z + kRepeat / 2));
  for (Vertex& v : part.vertices) {
    v.u = (item * kItemTexels + kItemTexels / 2.0) / (kItems * kItemTexels);
    v.v = (haze * (kAtlasRows - 1) + 0.5) / kAtlasRows;
    v.normal = Normalize(v.normal * (1 - haze) + kUp * (0.6 + haze));
  }
  mesh.Append(part, Pose{});
}

// An upright block standing on y = y0: its four sides and, when `top`, its top (the ground
// hides the bottom).
Mesh Block(const V3& size, const V3& at, double y0, bool top) {
  Mesh m;
  const double hx = size.x / 2, hz = size.z / 2, y1 = y0 + size.y;
  const V3 corner[4] = {{-hx, 0, -hz}, {hx, 0, -hz}, {hx, 0, hz}, {-hx, 0, hz}};
  for (int i = 0; i < 4; ++i) {
    const V3 a = corner[i], b = corner[(i + 1) % 4];
    const V3 out = Normalize(Cross(b - a, kUp) * -1.0);
    const uint32_t first = static_cast<uint32_t>(m.vertices.size());
    for (const V3& p : {a + V3{0, y0, 0}, b + V3{0, y0, 0}, b + V3{0, y1, 0}, a + V3{0, y1, 0}}) {
      Vertex v;
      v.position = p + at;
      v.normal = out;
      m.AddVertex(v);
    }
    AddQuad(m, first, first + 1, first + 2, first + 3, out);
  }
  if (top) {
    const uint32_t first = static_cast<uint32_t>(m.vertices.size());
    for (const V3& c : corner) {
      Vertex v;
      v.position = c + V3{0, y1, 0} + at;
      v.normal = kUp;
      m.AddVertex(v);
    }
    AddQuad(m, first, first + 1, first + 2, first + 3, kUp);
  }
  return m;
}

// Posts on both sides every 50 units with red reflectors, a sign on the right every 200 units
// facing the camera work's side, and trees scattered over the fields; the pattern repeats every
// kRepeat units so that the wrap of the slide does not show.
Mesh Roadside() {
  Mesh things;
  Random random{777u};
  struct Tree { double x, z, height, width; bool dark; };
  std::vector<Tree> trees;
  for (int i = 0; i < 5; ++i) {
    const double side = i % 2 ? 1 : -1;
    trees.push_back({side * (70 + 360 * random.Next() * random.Next() + 10 * random.Next()), kRepeat * random.Next(),
                     16 + 22 * random.Next(), 5 + 4 * random.Next(), random.Next() < 0.5});
  }
  for (double z0 = kRowsFromZ; z0 < kRowsToZ; z0 += kRepeat) {
    for (double dz = 0; dz < kRepeat; dz += 50) {
      for (double x : {-42.0, 42.0}) {
        const V3 at{x, 0, z0 + dz};
        AddPiece(things, Block({1.2, 6.4, 1.2}, at, 0, false), kPost, at.x, at.z);
        AddPiece(things, Block({1.25, 1.2, 1.25}, at, 6.4, false), kReflector, at.x, at.z);
        AddPiece(things, Block({1.2, 0.4, 1.2}, at, 7.6, true), kPost, at.x, at.z);
      }
    }
    const V3 sign{54, 0, z0 + 120};
    AddPiece(things, Block({0.8, 10.5, 0.8}, sign + V3{0, 0, 0.6}, 0, true), kSignBack, sign.x, sign.z);
    AddPiece(things, Block({13, 7.5, 0.4}, sign, 10.25, true), kSignFace, sign.x, sign.z);
    AddPiece(things, Block({13.8, 8.3, 0.4}, sign + V3{0, 0, 0.35}, 9.85, true), kPost, sign.x, sign.z);
    for (const Tree& t : trees) {
      const double z = z0 + t.z;
      Mesh trunk, crown;
      AddTubeY(trunk, 1.0, 0.7, 0.3 * t.height, 4, Pose({t.x, 0, z}));
      AddTubeY(crown, t.width, 0.0, t.height, 6, Pose({t.x, 0.25 * t.height, z}));
      AddPiece(things, trunk, kTrunk, t.x, z);
      AddPiece(things, crown, t.dark ? kDarkLeaves : kLeaves, t.x, z);
    }
  }
  return things;
}

}  // namespace

void AddLand(SceneBuilder& b, const WorldMaterials& m, int ground) {
  // The ground the demo slides under the truck: its texture repeats every kGroundTexturePeriod
  // units along Z (a divisor of the 200-unit wrap of its slide), with the road at x = 0.
  Mesh near;
  AddPlaneXZ(near, 2 * kNearHalfWidth, 2 * kNearHalfLength, 2, 16, kRoadTextureAcross, kGroundTexturePeriod,
             Pose({0, 0, 0}));
  b.AddMeshNode("Plane01", b.AddMesh(near), ground, kNoNode, Motion::Fixed(Pose{}));
  // Road-side things slide with it (the demo slides every node of that name).
  b.AddMeshNode("Plane01", b.AddMesh(Roadside()), m.roadside, kNoNode, Motion::Fixed(Pose{}));
  b.AddMeshNode("far_land", b.AddMesh(FarLand()), m.farGround, kNoNode, Motion::Fixed(Pose{}));
  b.AddMeshNode("hills", b.AddMesh(Hills()), m.hills, kNoNode, Motion::Fixed(Pose{}));
}

// ----------------------------------------------------------------------------------- [TEXTURES]

namespace {

// The road texture's colour averaged along the road, per column: what the sliding ground
// looks like from afar.
std::vector<Colour> RoadColumns(const Image& road) {
  std::vector<Colour> columns(static_cast<size_t>(road.width), Colour{0, 0, 0});
  for (int x = 0; x < road.width; ++x) {
    for (int y = 0; y < road.height; ++y)
      for (int c = 0; c < 3; ++c) columns[static_cast<size_t>(x)][c] += road.At(x, y)[c] / 255.0;
    for (int c = 0; c < 3; ++c) columns[static_cast<size_t>(x)][c] /= road.height;
  }
  return columns;
}

Image FarLandImage(int size) {
  const std::vector<Colour> columns = RoadColumns(RoadImage(512, 256));
  auto column = [&columns](double u) {
    const double f = (u - std::floor(u)) * columns.size() - 0.5;
    const int i = static_cast<int>(std::floor(f));
    const int n = static_cast<int>(columns.size());
    return Mix(columns[static_cast<size_t>((i % n + n) % n)], columns[static_cast<size_t>(((i + 1) % n + n) % n)], f - i);
  };
  const Colour verge = column(0.5);
  const Colour haze = Unlit(kHaze);
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double wx = -kLandHalfSize + (x + 0.5) / size * 2 * kLandHalfSize;
      const double wz = -kLandHalfSize + (y + 0.5) / size * 2 * kLandHalfSize;
      Colour c;
      if (std::fabs(wx) <= kNearHalfWidth) {
        c = column(wx / kRoadTextureAcross);
      } else {
        const double patches = TileNoise(x, y, size, size, 16, 3, 311) - 0.5;
        const double k = 1 + 0.5 * patches * SmoothStep(kNearHalfWidth, kNearHalfWidth + 150, std::fabs(wx));
        c = {verge[0] * k, verge[1] * k, verge[2] * k};
      }
      SetPixel(img, x, y, Mix(c, haze, LandHaze(wx, wz)));
    }
  return img;
}

Image HillsImage(int w, int h) {
  // At the foot, the land where the hills start; at the ridge, dark hills in the haze.
  const Colour verge = Unlit(Colour{0.16, 0.13, 0.07});
  const Colour foot = Mix(verge, Unlit(kHaze), SmoothStep(kHazeStart, kHazeEnd, kHillsFrom));
  const Colour top = Unlit(kHillTop);
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = (y + 0.5) / h;
      const double n = TileNoise(x, y, w, h, 4, 3, 313);
      const Colour c = Mix(foot, top, SmoothStep(0.0, 0.5, v) * (0.85 + 0.3 * n));
      SetPixel(img, x, y, c);
    }
  return img;
}

Image RoadsideImage() {
  const Colour haze = Unlit(kHaze);
  Image img(kItems * kItemTexels, kAtlasRows);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      SetPixel(img, x, y, Mix(kItemColours[x / kItemTexels], haze, static_cast<double>(y) / (kAtlasRows - 1)));
  return img;
}

}  // namespace

void AddWorldTextures(std::vector<DemoTexture>& list) {
  list.push_back(DemoTexture{"night_sky.qor", QORT_PIXEL_ETC, true, false, NightSkyFaces(256)});
  list.push_back(DemoTexture{"far_land.qor", QORT_PIXEL_ETC, true, false, {FarLandImage(256)}});
  list.push_back(DemoTexture{"hills.qor", QORT_PIXEL_ETC, true, false, {HillsImage(64, 32)}});
  list.push_back(DemoTexture{"roadside.qor", QORT_PIXEL_RGB888, false, false, {RoadsideImage()}});
}

// ---------------------------------------------------------------------------------- [OVERRIDES]

std::string WorldOverrideText() {
  return "+MATERIAL Night Sky\r\nSPECULAR_LEVEL 0\r\nAD_LOCK true\r\nAD_TEXTURE_LOCK true\r\n"
         "REFLECTION_CUBE_MAP night_sky.qor\r\n\r\n"
         "+MATERIAL Far Land\r\nSPECULAR_LEVEL 0\r\nAD_LOCK true\r\nAD_TEXTURE_LOCK true\r\n\r\n"
         "+MATERIAL Hills\r\nSPECULAR_LEVEL 0\r\nAD_LOCK true\r\nAD_TEXTURE_LOCK true\r\n\r\n"
         "+MATERIAL Roadside\r\nSPECULAR_LEVEL 40\r\nAD_LOCK true\r\nAD_TEXTURE_LOCK true\r\n\r\n";
}

}  // namespace MoxContent
