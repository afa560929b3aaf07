// The large benchmark scene: ground, skinned tentacle, leaves, camera and lights, written as
// glTF with the tests' small glTF writer and PNG pictures made here.
#include "LargeScene.h"

#include "GltfFixture.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "stb_image_write.h"

namespace LargeScene {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth value noise in 0..1, repeating every `period` texels.
double Noise(double x, double y, int period, uint32_t seed) {
  auto lattice = [&](int ix, int iy) {
    // Adding the period before the second % brings negative coordinates into range: GroundNormal
    // samples x - 1 = -1 at the left edge, and lattice cell -1 must become period - 1. The
    // products wrap in 32 bits, as the hash expects.
    uint32_t h = uint32_t((ix % period + period) % period) * 73856093u ^ uint32_t((iy % period + period) % period) * 19349663u ^
                 seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xFFFF) / 65535.0;
  };
  // floor, not a plain cast, keeps fx and fy in 0..1 for negative coordinates as well. The 3t² -
  // 2t³ weights have zero slope at the lattice points, which hides the grid.
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  const double fx = x - ix, fy = y - iy, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * sx;
  const double b = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * sx;
  return a + (b - a) * sy;
}

// Sums five octaves of 8, 16, 32, 64 and 128 cells across the picture. The amplitudes 0.5 down to
// 0.03125 add up to 0.96875, so the result stays just below 1.
double Fractal(double x, double y, int size, uint32_t seed) {
  double v = 0, amp = 0.5;
  for (int octave = 0, cells = 8; octave < 5; ++octave, cells *= 2, amp *= 0.5)
    v += amp * Noise(x * cells / size, y * cells / size, cells, seed + octave);
  return v;
}

// Clamps before rounding, since a value outside 0..1 would wrap in the cast to a byte. 0.5 becomes
// 128.
uint8_t Byte(double v) { return uint8_t(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255)); }

// Calls shade once per channel of each texel. Without alpha, channel 3 is filled with 255 and
// shade is not called for it; the opaque shaders depend on that, because their colour tables hold
// three entries.
bool WritePicture(const std::string& path, int size, bool alpha,
                  double (*shade)(double x, double y, int size, int channel)) {
  std::vector<uint8_t> px(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int c = 0; c < 4; ++c) px[(size_t(y) * size + x) * 4 + c] = c == 3 && !alpha ? 255 : Byte(shade(x, y, size, c));
  return stbi_write_png(path.c_str(), size, size, 4, px.data(), size * 4) != 0;
}

double GroundColour(double x, double y, int size, int c) {
  const double n = Fractal(x, y, size, 1);
  const double base[3] = {0.35, 0.42, 0.2};
  return base[c] * (0.6 + 0.8 * n);
}

// Takes the same noise and seed as GroundColour for a height field, so bumps line up with the
// colour. Slopes are central differences over two texels; the factor 8 sets the steepness. A flat
// spot gives 0.5, 0.5, 1, stored as 128, 128, 255.
double GroundNormal(double x, double y, int size, int c) {
  const double dx = Fractal(x + 1, y, size, 1) - Fractal(x - 1, y, size, 1);
  const double dy = Fractal(x, y + 1, size, 1) - Fractal(x, y - 1, size, 1);
  const double n[3] = {-dx * 8, -dy * 8, 1};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1);
  return n[c] / len * 0.5 + 0.5;
}

double SkinColour(double x, double y, int size, int c) {
  // 16 whole stripes fit the height, 64 texels each at size 1024, so the picture still tiles
  // vertically. The noise shifts the phase by up to about 2.9 radians and makes the stripes wavy.
  const double stripes = 0.5 + 0.5 * std::sin(y * 2 * kPi * 16 / size + 3 * Fractal(x, y, size, 7));
  const double a[3] = {0.55, 0.2, 0.35}, b[3] = {0.95, 0.75, 0.5};
  return a[c] + (b[c] - a[c]) * stripes;
}

double LeafColour(double x, double y, int size, int c) {
  const double u = (x + 0.5) / size * 2 - 1, v = (y + 0.5) / size * 2 - 1;
  // An ellipse in -1..1 coordinates, about 0.63 wide and 1 high from its centre, with noise eating
  // into the rim. Alpha is either 0 or 1, which suits the leaf material's MASK mode.
  const bool inside = u * u * 2.5 + v * v < 1 - 0.15 * Fractal(x, y, size, 3);
  // Must come before the colour table is read, as that has no entry for channel 3.
  if (c == 3) return inside ? 1.0 : 0.0;
  const double g[3] = {0.2, 0.6, 0.15};
  return g[c] * (0.7 + 0.6 * Fractal(x, y, size, 5));
}

}  // namespace

// Mirrors the index loops in Write and must change with them. The defaults give 51,200 + 51,200 +
// 48 = 102,448.
int Triangles(const Desc& d) {
  return 2 * d.groundCells * d.groundCells + 2 * d.bones * d.ringsPerBone * d.segments + 2 * d.leaves;
}

// Both output pointers must be valid: error is set when a picture fails, gltf after the scene is
// built. Meshes, materials, nodes and lights refer to each other by their position in the
// fixture's lists, so the order of the push_back calls matters.
bool Write(const std::string& dir, const Desc& d, std::string* gltf, std::string* error) {
  const int ts = d.textureSize;
  // Stops at the first picture that fails; those already written stay. stbi_write_png creates no
  // folders, so dir must exist.
  if (!WritePicture(dir + "/ground.png", ts, false, GroundColour) ||
      !WritePicture(dir + "/ground_normal.png", ts, false, GroundNormal) ||
      !WritePicture(dir + "/skin.png", ts, false, SkinColour) ||
      !WritePicture(dir + "/leaf.png", ts / 2, true, LeafColour)) {
    *error = "cannot write the pictures in " + dir;
    return false;
  }
  GltfFixture g;
  const std::string n = std::to_string(0);
  // Ground: a grid of 200 x 200 units, the texture repeating 8 times.
  {
    const int c = d.groundCells;
    std::vector<float> pos, nrm, uv;
    std::vector<uint16_t> idx;
    for (int j = 0; j <= c; ++j)
      for (int i = 0; i <= c; ++i) {
        const double x = -100 + 200.0 * i / c, z = -100 + 200.0 * j / c;
        pos.insert(pos.end(), {float(x), float(0.8 * std::sin(x * 0.1) * std::cos(z * 0.13)), float(z)});
        nrm.insert(nrm.end(), {0, 1, 0});
        uv.insert(uv.end(), {float(8.0 * i / c), float(8.0 * j / c)});
      }
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < c; ++i) {
        // Indices have 16 bits, which limits the grid: the default has 161 * 161 = 25,921
        // vertices. The order a, e, b goes along +Z, then +X, so the triangles face up like their
        // normals.
        const uint16_t a = uint16_t(j * (c + 1) + i), b = uint16_t(a + 1), e = uint16_t(a + c + 1), f = uint16_t(e + 1);
        idx.insert(idx.end(), {a, e, b, b, e, f});
      }
    const int p = g.Floats(pos, "VEC3", true), q = g.Floats(nrm, "VEC3"), t = g.Floats(uv, "VEC2"), i = g.Indices(idx);
    g.meshes.push_back("{\"name\":\"ground\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                       ",\"NORMAL\":" + std::to_string(q) + ",\"TEXCOORD_0\":" + std::to_string(t) +
                       "},\"indices\":" + std::to_string(i) + ",\"material\":0}]}");
  }
  // Tentacle: rings along Y, each weighted to the bone below it and the next.
  const double boneLength = 0.5;
  {
    const int rings = d.bones * d.ringsPerBone, s = d.segments;
    std::vector<float> pos, nrm, uv, weights;
    std::vector<uint8_t> joints;
    std::vector<uint16_t> idx;
    for (int r = 0; r <= rings; ++r) {
      // With 2 rings per bone, ring 3 lies at 1.5: bone 1, f = 0.5, weights 0.75 and 0.25. The
      // weights sum to 1.
      const double along = double(r) / d.ringsPerBone;  // in bones
      // The top ring falls one past the chain (ring 200 gives 100), so it is held on the last
      // bone, with f = 1.
      const int bone = std::min(d.bones - 1, int(along));
      const double f = along - bone;
      const double radius = 0.6 * (1.0 - 0.85 * r / rings);
      // Runs to k = s inclusive: the seam's vertices are doubled so that u can be 0 on one side
      // and 1 on the other. A ring thus takes s + 1 vertices, the step used in the indices below.
      for (int k = 0; k <= s; ++k) {
        const double a = 2 * kPi * k / s;
        pos.insert(pos.end(), {float(radius * std::cos(a)), float(along * boneLength), float(radius * std::sin(a))});
        nrm.insert(nrm.end(), {float(std::cos(a)), 0, float(std::sin(a))});
        uv.insert(uv.end(), {float(double(k) / s), float(double(r) / rings)});
        const int next = std::min(d.bones - 1, bone + 1);
        joints.insert(joints.end(), {uint8_t(bone), uint8_t(next), 0, 0});
        weights.insert(weights.end(), {float(1 - f * 0.5), float(f * 0.5), 0, 0});
      }
    }
    for (int r = 0; r < rings; ++r)
      for (int k = 0; k < s; ++k) {
        const uint16_t a = uint16_t(r * (s + 1) + k), b = uint16_t(a + 1), e = uint16_t(a + s + 1), f = uint16_t(e + 1);
        idx.insert(idx.end(), {a, e, b, b, e, f});
      }
    // glTF joint indices are bytes here: at most 256 bones.
    const int p = g.Floats(pos, "VEC3", true), q = g.Floats(nrm, "VEC3"), t = g.Floats(uv, "VEC2");
    const int j = g.Joints(joints), w = g.Floats(weights, "VEC4"), i = g.Indices(idx);
    g.meshes.push_back("{\"name\":\"tentacle\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                       ",\"NORMAL\":" + std::to_string(q) + ",\"TEXCOORD_0\":" + std::to_string(t) + ",\"JOINTS_0\":" +
                       std::to_string(j) + ",\"WEIGHTS_0\":" + std::to_string(w) + "},\"indices\":" + std::to_string(i) +
                       ",\"material\":1}]}");
  }
  // Leaves: quads around the tentacle's foot.
  {
    std::vector<float> pos, nrm, uv;
    std::vector<uint16_t> idx;
    for (int l = 0; l < d.leaves; ++l) {
      const double a = 2 * kPi * l / d.leaves, r0 = 1.2, r1 = 3.0;
      // (cx, sz) points outwards from the tentacle and (px, pz) is perpendicular to it, half a
      // leaf's width long: each quad is 1.2 wide and 1.8 long.
      const double cx = std::cos(a), sz = std::sin(a), px = -sz * 0.6, pz = cx * 0.6;
      // Neighbouring leaves overlap near the foot; a height step of 0.01 keeps them from lying in
      // one plane and flickering.
      const float y = float(0.05 + 0.01 * l);
      // Read before the four corners are added, so it is the index of the first.
      const uint16_t base = uint16_t(pos.size() / 3);
      const double corners[4][2] = {{r0 * cx + px, r0 * sz + pz}, {r0 * cx - px, r0 * sz - pz},
                                    {r1 * cx - px, r1 * sz - pz}, {r1 * cx + px, r1 * sz + pz}};
      const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int k = 0; k < 4; ++k) {
        pos.insert(pos.end(), {float(corners[k][0]), y, float(corners[k][1])});
        nrm.insert(nrm.end(), {0, 1, 0});
        uv.insert(uv.end(), {uvs[k][0], uvs[k][1]});
      }
      idx.insert(idx.end(), {base, uint16_t(base + 2), uint16_t(base + 1), base, uint16_t(base + 3), uint16_t(base + 2)});
    }
    const int p = g.Floats(pos, "VEC3", true), q = g.Floats(nrm, "VEC3"), t = g.Floats(uv, "VEC2"), i = g.Indices(idx);
    g.meshes.push_back("{\"name\":\"leaves\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                       ",\"NORMAL\":" + std::to_string(q) + ",\"TEXCOORD_0\":" + std::to_string(t) +
                       "},\"indices\":" + std::to_string(i) + ",\"material\":2}]}");
  }
  g.images = {R"({"uri":"ground.png"})", R"({"uri":"ground_normal.png"})", R"({"uri":"skin.png"})", R"({"uri":"leaf.png"})"};
  g.textures = {R"({"source":0})", R"({"source":1})", R"({"source":2})", R"({"source":3})"};
  // The order matches the material numbers in the meshes above. metallicFactor is written out
  // because glTF takes 1, full metal, when it is missing.
  g.materials = {
      R"({"name":"Ground","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0,"roughnessFactor":0.9},"normalTexture":{"index":1}})",
      R"({"name":"Skin","pbrMetallicRoughness":{"baseColorTexture":{"index":2},"metallicFactor":0,"roughnessFactor":0.4}})",
      R"({"name":"Leaf","pbrMetallicRoughness":{"baseColorTexture":{"index":3},"metallicFactor":0},"alphaMode":"MASK","doubleSided":true})"};
  // Nodes: 0 root, 1 ground, 2 tentacle mesh, 3 leaves, 4 camera, 5 sun, 6 lamp, 7.. bones.
  const int firstBone = 7;
  g.nodes.push_back(R"({"name":"world","children":[1,2,3,4,5,6,7]})");
  g.nodes.push_back(R"({"name":"ground","mesh":0})");
  g.nodes.push_back(R"({"name":"tentacle","mesh":1,"skin":0})");
  g.nodes.push_back(R"({"name":"leaves","mesh":2})");
  // The rotation tilts the view 25 degrees down, so from height 20 and z = 45 it meets y = 0 near
  // z = 2, at the tentacle's foot.
  g.nodes.push_back(R"({"name":"camera","camera":0,"translation":[0,20,45],"rotation":[-0.2164396,0,0,0.976296]})");
  // glTF lights shine along their local -Z; this quaternion turns that to straight down.
  g.nodes.push_back(R"({"name":"sun","rotation":[-0.6532815,0.2705981,0.2705981,0.6532815],"extensions":{"KHR_lights_punctual":{"light":0}}})");
  g.nodes.push_back(R"({"name":"lamp","translation":[6,8,4],"extensions":{"KHR_lights_punctual":{"light":1}}})");
  g.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.7,"aspectRatio":1.7778,"znear":0.5,"zfar":400}})");
  g.lights.push_back(R"({"type":"directional","color":[1,0.95,0.85],"intensity":1})");
  g.lights.push_back(R"({"type":"point","color":[1,0.6,0.3],"intensity":1})");
  std::vector<float> ibm, times;
  // At least two keys, because the key times divide by keys - 1. 300 frames give 60 keys.
  const int keys = std::max(2, d.frames / 5);
  // Frame 0 is at time 0, so 300 frames at 30 fps last 299 / 30 = 9.97 seconds. The angle below
  // divides by this, so at least two frames are needed.
  const double duration = (d.frames - 1) / d.fps;
  for (int k = 0; k < keys; ++k) times.push_back(float(duration * k / (keys - 1)));
  const int timeAccessor = g.Floats(times, "SCALAR", true);
  std::string jointList, channels, samplers;
  for (int b = 0; b < d.bones; ++b) {
    const bool last = b + 1 == d.bones;
    // The translation is relative to the parent bone, and each bone names the next node as its
    // child: bone 0 is node 7 with child 8. The last has none, as no node follows it.
    g.nodes.push_back("{\"name\":\"bone" + std::to_string(b) + "\",\"translation\":[0," +
                      GltfFixture::Number(b == 0 ? 0.0 : boneLength) + ",0]" +
                      (last ? std::string() : ",\"children\":[" + std::to_string(firstBone + b + 1) + "]") + "}");
    // Column-major, undoing the bone's rest position: bone 3 rests at height 1.5, so its matrix
    // moves by -1.5. This must agree with the translations above and the ring heights of the mesh.
    ibm.insert(ibm.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, float(-b * boneLength), 0, 1});
    std::vector<float> rot;
    for (int k = 0; k < keys; ++k) {
      const double t = duration * k / (keys - 1);
      // Two full swings per clip, so the last key equals the first and the clip loops. Each bone
      // lags by 0.04 of a swing, which sends the wave up the chain, one wavelength per 25 bones.
      const double angle = 0.12 * std::sin(2 * kPi * (t / duration * 2 - b * 0.04));
      // The axis is horizontal and of unit length, which keeps the quaternion normalised; it turns
      // 0.1 radians per bone, so the bending twists along the tentacle.
      const double axisX = std::cos(b * 0.1), axisZ = std::sin(b * 0.1);
      rot.insert(rot.end(), {float(axisX * std::sin(angle / 2)), 0, float(axisZ * std::sin(angle / 2)), float(std::cos(angle / 2))});
    }
    const int out = g.Floats(rot, "VEC4");
    // Joint b of the skin is node 7 + b. The vertices' joint bytes and the inverse bind matrices
    // count in this same order.
    jointList += (b ? "," : "") + std::to_string(firstBone + b);
    channels += std::string(b ? "," : "") + "{\"sampler\":" + std::to_string(b) + ",\"target\":{\"node\":" +
                std::to_string(firstBone + b) + ",\"path\":\"rotation\"}}";
    samplers += std::string(b ? "," : "") + "{\"input\":" + std::to_string(timeAccessor) + ",\"output\":" + std::to_string(out) + "}";
  }
  g.skins.push_back("{\"joints\":[" + jointList + "],\"inverseBindMatrices\":" + std::to_string(g.Floats(ibm, "MAT4")) + "}");
  g.animations.push_back("{\"name\":\"Wave\",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}");
  g.roots = {0};
  *gltf = dir + "/large.gltf";
  g.Write(*gltf);
  return true;
}

}  // namespace LargeScene
