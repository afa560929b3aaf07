// The skellington scene: materials, meshes, the skeleton's bones and dance, the truck and its
// trailer, the late-appearing props, cameras and lights; its textures and override text.
//
// Sections: [LAYOUT] [MATERIALS] [TRUCK] [SKELETON] [PROPS] [CAMERAS] [LIGHTS] [TEXTURES]
// [OVERRIDES]
//
// World layout (units are arbitrary; the truck is about 130 long): the ground is the XZ plane,
// Y is up, the truck faces -Z with its front axle at z = -36; the trailer's bed is 26 high and
// runs from z = 8 to 80; the skeleton stands on it at z = 46 facing -Z (its right is +X).
#include "content/DemoContent.h"

#include "DemoWorld.h"

#include "gltools/QORTTexture.h"
#include "math/QORTMath.h"

#include <cmath>
#include <map>

namespace MoxContent {

using namespace MoxScene;

namespace {

constexpr double kPi = kMathPiDouble;
constexpr double kTau = 2.0 * kPi;

double Ease(double t) { return t * t * (3.0 - 2.0 * t); }

Motion Fixed(const V3& position, const Rot& rotation = Rot{}, const V3& scale = {1, 1, 1}) {
  return Motion::Fixed(Pose{position, rotation, scale});
}

Motion Sampled(const std::function<Pose(double)>& f) { return Motion::Sample(kDemoFrames, f); }

Pose At(const V3& p, const Rot& r = Rot{}, const V3& s = {1, 1, 1}) { return Pose{p, r, s}; }

// Dance phase: four turns over the animation.
double Phase(double t) { return t * kTau * 4.0; }

const V3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// ------------------------------------------------------------------------------ [MATERIALS]

struct Textures {
  int road, paint, wood, tyre, tyreNormal, bone, boneSpec, boneGloss, skull, parcel, sign, stone;
};
struct Materials {
  int ground, paint, glass, chrome, tyre, wood, bone, skull, parcels, sign, stone;
};

Materials AddMaterials(SceneBuilder& b, const Textures& t) {
  Materials m{};
  MaterialDesc s;
  s.name = "Ground";
  s.diffuseTexture = t.road;
  s.specular = {0.2, 0.2, 0.2};
  s.shininess = 0.3;
  m.ground = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Truck Paint";
  s.diffuseTexture = t.paint;
  s.ambient = {0.3, 0.04, 0.04};
  s.specular = {0.8, 0.8, 0.8};
  s.shininess = 0.55;
  m.paint = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Glass";
  s.ambient = {0.02, 0.03, 0.05};
  s.diffuse = {0.04, 0.06, 0.09};
  s.specular = {1, 1, 1};
  s.shininess = 0.8;
  m.glass = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Chrome Trim";
  s.ambient = {0, 0, 0};
  s.diffuse = {0, 0, 0};  // no diffuse term at all: pure highlights and reflection
  s.specular = {0.9, 0.9, 0.95};
  s.shininess = 0.7;
  m.chrome = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Tyre Rubber";
  s.diffuseTexture = t.tyre;
  s.bumpTexture = t.tyreNormal;
  s.specular = {0.3, 0.3, 0.3};
  s.shininess = 0.25;
  m.tyre = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Trailer Wood";
  s.diffuseTexture = t.wood;
  s.specular = {0.25, 0.22, 0.18};
  s.shininess = 0.3;
  m.wood = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Bone";
  s.diffuseTexture = t.bone;
  s.specularLevelTexture = t.boneSpec;
  s.glossinessTexture = t.boneGloss;
  s.specular = {1.0, 0.95, 0.85};
  m.bone = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Skull";
  s.diffuseTexture = t.skull;
  s.specularLevelTexture = t.boneSpec;
  s.specular = {1.0, 1.0, 0.9};
  s.shininess = 0.5;
  m.skull = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Parcels";
  s.diffuseTexture = t.parcel;
  s.specular = {0.1, 0.1, 0.1};
  m.parcels = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Title Sign";
  s.diffuseTexture = t.sign;
  s.ambient = {0.9, 0.8, 0.7};
  s.specular = {0.5, 0.5, 0.5};
  s.shininess = 0.4;
  m.sign = b.AddMaterial(s);

  s = MaterialDesc{};
  s.name = "Stone";
  s.diffuseTexture = t.stone;
  s.specular = {0.15, 0.15, 0.15};
  m.stone = b.AddMaterial(s);
  return m;
}

// ---------------------------------------------------------------------------------- [TRUCK]

struct Rig {
  int truck, trailer;
};

Rig AddTruck(SceneBuilder& b, const Materials& m) {
  Rig rig{};
  rig.truck = b.AddNode("truck", kNoNode, Fixed({0, 0, 0}));

  Mesh body;
  AddBox(body, {20, 5, 64}, At({0, 12, -16}));        // chassis
  AddBox(body, {26, 22, 20}, At({0, 27, -28}));       // cab
  AddBox(body, {24, 12, 12}, At({0, 22, -44}));       // hood
  AddBox(body, {24, 4, 10}, At({0, 40, -24}));        // roof spoiler
  AddBox(body, {16, 2, 10}, At({0, 15.5, 8}));        // coupling plate
  for (double x : {-14.0, 14.0}) {
    AddBox(body, {6, 1.5, 24}, At({x, 22.5, -36}));   // fenders
    AddBox(body, {6, 1.5, 24}, At({x, 22.5, -2}));
  }
  const int bodyMesh = b.AddMesh(body);
  b.AddMeshNode("truck_body", bodyMesh, m.paint, rig.truck, Sampled([](double t) {
    const double p = Phase(t);
    return At({0, 0.25 * std::sin(2 * p), 0}, AxisAngle(kX, 0.006 * std::sin(p)));
  }));

  Mesh glass;
  AddBox(glass, {22, 9, 0.6}, At({0, 32, -38.2}));
  for (double x : {-13.1, 13.1}) AddBox(glass, {0.6, 8, 12}, At({x, 32, -28}));
  for (double x : {-8.0, 8.0}) AddSphere(glass, 2.2, 12, 8, At({x, 22, -50.1}, Rot{}, {1, 1, 0.4}));
  b.AddMeshNode("truck_glass", b.AddMesh(glass), m.glass, rig.truck, Fixed({0, 0, 0}));

  Mesh chrome;
  for (double x : {-11.0, 11.0}) AddTubeY(chrome, 1.2, 1.0, 34, 12, At({x, 16, -17}));
  AddBox(chrome, {18, 8, 0.8}, At({0, 21, -50.4}));   // grille
  AddBox(chrome, {27, 3, 3}, At({0, 13, -51}));       // bumper
  b.AddMeshNode("truck_chrome", b.AddMesh(chrome), m.chrome, rig.truck, Fixed({0, 0, 0}));

  // Axles: a pair of hubs (with the axle between them) and a pair of tyres, centred on the
  // axle so that the node's own X axis is the axle.
  Mesh hubs, tyres, hub, tyre;
  for (double x : {-14.0, 14.0}) {
    AddCylinderX(hubs, 6.2, 4, 20, At({x, 0, 0}));
    AddSphere(hubs, 2.5, 12, 8, At({x + (x > 0 ? 2.2 : -2.2), 0, 0}, Rot{}, {0.5, 1, 1}));
    AddTorusX(tyres, 8.2, 2.4, 32, 12, At({x, 0, 0}), 8.0);
  }
  AddCylinderX(hubs, 1.0, 28, 10, At({0, 0, 0}), false);
  AddCylinderX(hub, 6.2, 4, 20, At({0, 0, 0}));
  for (double x : {-2.2, 2.2}) AddSphere(hub, 2.5, 12, 8, At({x, 0, 0}, Rot{}, {0.5, 1, 1}));
  AddTorusX(tyre, 8.2, 2.4, 32, 12, At({0, 0, 0}), 8.0);
  tyres.ComputeTangents();
  tyre.ComputeTangents();
  const int hubsMesh = b.AddMesh(hubs), tyresMesh = b.AddMesh(tyres);
  const int hubMesh = b.AddMesh(hub), tyreMesh = b.AddMesh(tyre);
  for (const auto& axle : {std::make_pair("front", -36.0), std::make_pair("back", -2.0)}) {
    const V3 at{0, kWheelRadius, axle.second};
    b.AddMeshNode(std::string(axle.first) + "_wheel", hubsMesh, m.chrome, rig.truck, Fixed(at));
    b.AddMeshNode(std::string(axle.first) + "_tyre", tyresMesh, m.tyre, rig.truck, Fixed(at));
  }

  // The trailer sways a little on its coupling.
  rig.trailer = b.AddNode("trailer", rig.truck, Sampled([](double t) {
    const double p = Phase(t);
    return At({0, 0.15 * std::sin(2 * p + 1.0), 0}, AxisAngle(kZ, 0.008 * std::sin(p + 0.5)));
  }));
  Mesh bed;
  AddBox(bed, {26, 4, 72}, At({0, 24, 44}), 2.0);
  for (double x : {-12.5, 12.5}) AddBox(bed, {1.5, 5, 72}, At({x, 28.5, 44}), 2.0);
  AddBox(bed, {26, 6, 1.5}, At({0, 29, 8.75}));
  for (double x : {-17.0, 17.0}) AddBox(bed, {5, 1.5, 26}, At({x, 22.5, 64}));
  AddBox(bed, {8, 8, 4}, At({0, 18, 12}));  // kingpin block over the coupling
  bed.ComputeTangents();
  b.AddMeshNode("trailer_bed", b.AddMesh(bed), m.wood, rig.trailer, Fixed({0, 0, 0}));
  for (const auto& side : {std::make_pair("left", -17.0), std::make_pair("right", 17.0)}) {
    const V3 at{side.second, kWheelRadius, 64};
    b.AddMeshNode(std::string("trailer_") + side.first + "_wheel", hubMesh, m.chrome, rig.trailer, Fixed(at));
    b.AddMeshNode(std::string("trailer_") + side.first + "_tyre", tyreMesh, m.tyre, rig.trailer, Fixed(at));
  }
  return rig;
}

// ------------------------------------------------------------------------------- [SKELETON]

struct Bones {
  int hips, spine, chest, neck, head;
  int upperArm[2], foreArm[2], hand[2];  // [0] left (-X), [1] right (+X)
  int thigh[2], shin[2], foot[2];
  std::map<int, V3> rest;  // joint positions (in the trailer's space) of the modelled pose
};

// World height of the joints at rest (the skeleton stands on the bed at y = 26, z = 46).
constexpr double kHipsY = 46, kSpineY = 49, kChestY = 55, kNeckY = 61, kHeadY = 64;
constexpr double kShoulderY = 59, kElbowY = 50, kWristY = 42;
constexpr double kHipJointY = 45, kKneeY = 35.5, kAnkleY = 27.5;
constexpr double kSkeletonZ = 46, kShoulderX = 7, kHipX = 3.5;

Bones AddBones(SceneBuilder& b, int trailer) {
  Bones k{};
  k.hips = b.AddNode("hips", trailer, Sampled([](double t) {
    const double p = Phase(t), bend = 0.5 - 0.5 * std::cos(2 * p);
    return At({0.8 * std::sin(p), kHipsY - 1.2 * bend, kSkeletonZ},
              AxisAngle(kY, 0.25 * std::sin(p / 2)) * AxisAngle(kZ, 0.06 * std::sin(p)));
  }));
  k.spine = b.AddNode("spine", k.hips, Sampled([](double t) {
    return At({0, kSpineY - kHipsY, 0}, AxisAngle(kZ, -0.05 * std::sin(Phase(t))));
  }));
  k.chest = b.AddNode("chest", k.spine, Sampled([](double t) {
    return At({0, kChestY - kSpineY, 0}, AxisAngle(kY, -0.2 * std::sin(Phase(t) / 2)));
  }));
  k.neck = b.AddNode("neck", k.chest, Sampled([](double t) {
    return At({0, kNeckY - kChestY, 0}, AxisAngle(kX, 0.08 * std::sin(2 * Phase(t))));
  }));
  k.head = b.AddNode("head", k.neck, Sampled([](double t) {
    return At({0, kHeadY - kNeckY, 0}, AxisAngle(kZ, 0.15 * std::sin(Phase(t))));
  }));
  for (int side = 0; side < 2; ++side) {
    const double s = side == 0 ? -1.0 : 1.0;
    const char* n = side == 0 ? "l" : "r";
    k.upperArm[side] = b.AddNode(std::string(n) + "upperarm", k.chest, Sampled([s](double t) {
      const double p = Phase(t);
      return At({s * kShoulderX, kShoulderY - kChestY, 0},
                AxisAngle(kZ, s * (0.3 + 0.25 * std::sin(p))) * AxisAngle(kX, 0.4 * std::sin(p + (s > 0 ? kPi : 0))));
    }));
    k.foreArm[side] = b.AddNode(std::string(n) + "forearm", k.upperArm[side], Sampled([s](double t) {
      return At({0, kElbowY - kShoulderY, 0}, AxisAngle(kX, 0.7 + 0.45 * std::sin(Phase(t) + (s > 0 ? 1.0 : 0.0))));
    }));
    k.hand[side] = b.AddNode(std::string(n) + "handbone", k.foreArm[side], Fixed({0, kWristY - kElbowY, 0}));
    k.thigh[side] = b.AddNode(std::string(n) + "thigh", k.hips, Sampled([s](double t) {
      const double bend = 0.5 - 0.5 * std::cos(2 * Phase(t));
      return At({s * kHipX, kHipJointY - kHipsY, 0}, AxisAngle(kX, 0.3 * bend) * AxisAngle(kZ, s * 0.04));
    }));
    k.shin[side] = b.AddNode(std::string(n) + "shin", k.thigh[side], Sampled([](double t) {
      const double bend = 0.5 - 0.5 * std::cos(2 * Phase(t));
      return At({0, kKneeY - kHipJointY, 0}, AxisAngle(kX, -0.6 * bend));
    }));
    k.foot[side] = b.AddNode(std::string(n) + "footbone", k.shin[side], Sampled([](double t) {
      const double bend = 0.5 - 0.5 * std::cos(2 * Phase(t));
      return At({0, kAnkleY - kKneeY, 0}, AxisAngle(kX, 0.3 * bend));
    }));
    k.rest[k.upperArm[side]] = {s * kShoulderX, kShoulderY, kSkeletonZ};
    k.rest[k.foreArm[side]] = {s * kShoulderX, kElbowY, kSkeletonZ};
    k.rest[k.hand[side]] = {s * kShoulderX, kWristY, kSkeletonZ};
    k.rest[k.thigh[side]] = {s * kHipX, kHipJointY, kSkeletonZ};
    k.rest[k.shin[side]] = {s * kHipX, kKneeY, kSkeletonZ};
    k.rest[k.foot[side]] = {s * kHipX, kAnkleY, kSkeletonZ};
  }
  k.rest[k.hips] = {0, kHipsY, kSkeletonZ};
  k.rest[k.spine] = {0, kSpineY, kSkeletonZ};
  k.rest[k.chest] = {0, kChestY, kSkeletonZ};
  k.rest[k.neck] = {0, kNeckY, kSkeletonZ};
  k.rest[k.head] = {0, kHeadY, kSkeletonZ};
  return k;
}

// Weights a vertex between an upper and a lower bone around a joint height.
void Blend(Vertex& v, int upper, int lower, double jointY, double width) {
  const double w = std::min(1.0, std::max(0.0, (jointY + width - v.position.y) / (2.0 * width)));
  v.bones[0] = upper;
  v.weights[0] = static_cast<float>(1.0 - w);
  v.bones[1] = lower;
  v.weights[1] = static_cast<float>(w);
}

void Rigid(Vertex& v, int bone) {
  v.bones[0] = bone;
  v.weights[0] = 1.0f;
}

void AddWeighted(Mesh& skin, Mesh part, const std::function<void(Vertex&)>& weigh) {
  for (Vertex& v : part.vertices) weigh(v);
  skin.Append(part, Pose{});
}

// The skin is modelled with every bone unrotated; the scene binds it as the bones stand at
// frame 0, so move each vertex there: the weighted sum over its bones of the bone's frame-0
// placement (relative to the trailer, the skin's own space) applied to the vertex's offset from
// the modelled joint.
void BindToFrame0(Mesh& skin, const SceneBuilder& b, const Bones& k, int trailer) {
  std::map<int, Affine> frame0;
  for (const auto& joint : k.rest) frame0[joint.first] = b.NodeWorld(joint.first, 0, trailer);
  for (Vertex& v : skin.vertices) {
    V3 p, n, t, bn;
    for (int i = 0; i < kMaxInfluences; ++i) {
      if (v.bones[i] < 0 || v.weights[i] <= 0.0f) continue;
      const Affine& a = frame0[v.bones[i]];
      const double w = v.weights[i];
      p = p + a.Point(v.position - k.rest.at(v.bones[i])) * w;
      n = n + a.Vector(v.normal) * w;
      t = t + a.Vector(v.tangent) * w;
      bn = bn + a.Vector(v.binormal) * w;
    }
    v.position = p;
    v.normal = Normalize(n);
    v.tangent = Normalize(t);
    v.binormal = Normalize(bn);
  }
}

int AddSkeletonBody(SceneBuilder& b, const Bones& k, int trailer) {
  Mesh skin;
  const Rot ringAroundY = AxisAngle(kZ, kPi / 2);  // turns a ring around X into one around Y
  const double z = kSkeletonZ;
  // Torso first (hips, spine, chest, neck and the arms: eight bones, one batch) ...
  {
    Mesh part;
    for (double y = kHipsY - 1; y < kNeckY; y += 1.9) AddTubeY(part, 1.3, 1.1, 1.3, 10, At({0, y, z + 1.5}));
    AddWeighted(skin, part, [&k](Vertex& v) {
      if (v.position.y < kChestY) Blend(v, k.spine, k.hips, kSpineY, 1.5);
      else Blend(v, k.chest, k.spine, kChestY, 1.5);
    });
  }
  {
    Mesh part;
    AddTorusX(part, 4.2, 1.1, 20, 8, At({0, kHipsY - 1.2, z}, ringAroundY, {1, 0.8, 0.6}));
    AddWeighted(skin, part, [&k](Vertex& v) { Rigid(v, k.hips); });
  }
  {
    Mesh part;
    for (int r = 0; r < 5; ++r) {
      const double y = kSpineY + 1.5 + r * 1.7, ring = 5.2 - std::fabs(r - 2.5) * 0.6;
      AddTorusX(part, ring, 0.45, 20, 6, At({0, y, z}, ringAroundY, {1, 1, 0.7}));
    }
    AddBox(part, {1.4, 9, 0.8}, At({0, kSpineY + 5, z - 3.7}));  // sternum
    AddCylinderX(part, 0.6, 2 * kShoulderX, 10, At({0, kShoulderY, z}));  // clavicles
    AddWeighted(skin, part, [&k](Vertex& v) { Blend(v, k.chest, k.spine, kSpineY + 2.5, 2.0); });
  }
  {
    Mesh part;
    AddTubeY(part, 0.9, 0.9, kHeadY - kNeckY + 0.5, 8, At({0, kNeckY - 0.5, z + 0.5}));
    AddWeighted(skin, part, [&k](Vertex& v) { Blend(v, k.neck, k.chest, kNeckY, 0.5); });
  }
  for (int side = 0; side < 2; ++side) {
    const double x = (side == 0 ? -1 : 1) * kShoulderX;
    Mesh upper, fore;
    AddTubeY(upper, 0.8, 1.0, kShoulderY - kElbowY, 10, At({x, kElbowY, z}));
    AddSphere(upper, 1.2, 10, 6, At({x, kElbowY, z}));
    AddWeighted(skin, upper, [&k, side](Vertex& v) { Blend(v, k.upperArm[side], k.foreArm[side], kElbowY, 1.0); });
    for (double dz : {-0.45, 0.45}) AddTubeY(fore, 0.45, 0.55, kElbowY - kWristY, 8, At({x, kWristY, z + dz}));
    AddWeighted(skin, fore, [&k, side](Vertex& v) { Rigid(v, k.foreArm[side]); });
  }
  // ... then the legs (thighs and shins: the second batch).
  for (int side = 0; side < 2; ++side) {
    const double x = (side == 0 ? -1 : 1) * kHipX;
    Mesh thigh, shin;
    AddTubeY(thigh, 0.9, 1.2, kHipJointY - kKneeY, 10, At({x, kKneeY, z}));
    AddSphere(thigh, 1.3, 10, 6, At({x, kKneeY, z}));
    AddWeighted(skin, thigh, [&k, side](Vertex& v) { Blend(v, k.thigh[side], k.shin[side], kKneeY, 1.0); });
    AddTubeY(shin, 0.6, 0.85, kKneeY - kAnkleY, 10, At({x, kAnkleY, z}));
    AddWeighted(skin, shin, [&k, side](Vertex& v) { Rigid(v, k.shin[side]); });
  }
  BindToFrame0(skin, b, k, trailer);
  return b.AddSkinnedMesh(skin, kMaxBonesPerBatch);
}

void AddSkeleton(SceneBuilder& b, const Materials& m, int trailer) {
  const Bones k = AddBones(b, trailer);
  // The body's vertices are given in the trailer's space, where the mesh node sits unmoved.
  b.AddMeshNode("skeleton_body", AddSkeletonBody(b, k, trailer), m.bone, trailer, Fixed({0, 0, 0}));

  // The skull sits on the head joint so that it nods and grows about the neck; it faces -Z.
  Mesh skull;
  AddSphere(skull, 5, 24, 16, At({0, 5.2, 0.3}, Rot{}, {0.85, 1, 1.05}));
  AddBox(skull, {5.5, 2.2, 4}, At({0, 1.4, -2.6}));
  b.AddMeshNode("skull01", b.AddMesh(skull), m.skull, k.head, Fixed({0, 0, 0}));

  // Hands hang from the wrists; the nod flaps them about the wrist's X axis.
  Mesh hand;
  AddBox(hand, {1.0, 2.8, 2.6}, At({0, -1.4, 0}));
  for (double dz : {-0.9, -0.3, 0.3, 0.9}) AddBox(hand, {0.5, 3.2, 0.5}, At({0, -4.4, dz}));
  const int handMesh = b.AddMesh(hand);
  b.AddMeshNode("lhand", handMesh, m.bone, k.hand[0], Fixed({0, 0, 0}));
  b.AddMeshNode("rhand", handMesh, m.bone, k.hand[1], Fixed({0, 0, 0}));

  // Feet: the node is turned half a turn about Y so that a nod lifts the toes; in the node's
  // own space the toes therefore point along +Z (which is forward, -Z, in the world).
  Mesh foot;
  AddBox(foot, {3, 1.4, 7}, At({0, -0.8, 2.2}));
  const int footMesh = b.AddMesh(foot);
  const Rot turned = AxisAngle(kY, kPi);
  b.AddMeshNode("lfoot", footMesh, m.bone, k.foot[0], Fixed({0, 0, 0}, turned));
  b.AddMeshNode("rfoot", footMesh, m.bone, k.foot[1], Fixed({0, 0, 0}, turned));
}

// ---------------------------------------------------------------------------------- [PROPS]

void AddProps(SceneBuilder& b, const Materials& m, int trailer) {
  // A pile of parcels at the front of the trailer, breathing a little.
  Mesh parcels;
  const struct { V3 size, at; double turn; } boxes[] = {
      {{7, 5, 7}, {0, 2.5, 0}, 0.1},   {{6, 5, 6}, {-1, 2.5, 8}, -0.2}, {{6, 4.5, 6}, {0.5, 7.3, 3}, 0.35},
      {{5, 4, 5}, {0, 11.5, 2}, -0.1}, {{5, 4, 6}, {1, 7, 9.5}, 0.05},  {{4, 3.5, 4}, {-0.5, 15.2, 3}, 0.5},
  };
  for (const auto& box : boxes) AddBox(parcels, box.size, At(box.at, AxisAngle(kY, box.turn)));
  b.AddMeshNode("parcelshit", b.AddMesh(parcels), m.parcels, trailer, Sampled([](double t) {
    const double p = Phase(t);
    return At({5.5, 26, 17}, AxisAngle(kY, 0.05 * std::sin(p / 2)), {1.0, 1.0 + 0.04 * std::sin(2 * p), 1.0});
  }));

  // The title board floats up and to the left of the rig, turned toward the finale's camera.
  Mesh sign;
  AddBox(sign, {64, 14, 1.5}, At({0, 0, 0}));
  b.AddMeshNode("skellington", b.AddMesh(sign), m.sign, kNoNode, Sampled([](double t) {
    const double p = Phase(t);
    const double s = 1.0 + 0.05 * std::sin(2 * p);
    return At({-48, 100 + 2 * std::sin(p), 10}, AxisAngle(kY, -0.35) * AxisAngle(kZ, 0.03 * std::sin(p)), {s, s, 1});
  }));

  // Sisyphus: a stone figure leaning into a boulder beside the road, pushing in rhythm.
  Mesh syphus;
  AddSphere(syphus, 11, 24, 16, At({0, 11, -9}));                              // the boulder
  AddTubeY(syphus, 2.6, 2.1, 12, 12, At({0, 12, 10}, AxisAngle(kX, -0.75)));  // body, leaning in
  AddSphere(syphus, 2.6, 12, 8, At({0, 23.5, -0.5}));                          // head
  for (double x : {-2.6, 2.6}) {
    AddTubeY(syphus, 1.0, 0.8, 5.5, 8, At({x, 20.5, 2.5}, AxisAngle(kX, -1.75)));   // arms on the boulder
    AddTubeY(syphus, 1.4, 1.1, 13.9, 8, At({x * 0.6, 0, 17}, AxisAngle(kX, -0.528)));  // legs braced
  }
  b.AddMeshNode("syphus", b.AddMesh(syphus), m.stone, kNoNode, Sampled([](double t) {
    const double p = Phase(t);
    return At({-58, 0, -8 + 1.2 * std::sin(p)}, AxisAngle(kY, 0.25) * AxisAngle(kX, 0.02 * std::sin(p)),
              {1, 1 + 0.015 * std::sin(p + 1), 1});
  }));
}

// -------------------------------------------------------------------------------- [CAMERAS]

void AddCamera(SceneBuilder& b, const std::string& name, double fov, const std::function<V3(double)>& eye,
               const std::function<V3(double)>& target, std::vector<float> fovPerFrame = {}) {
  CameraDesc desc;
  desc.fov = fov;
  desc.fovPerFrame = std::move(fovPerFrame);
  b.AddCamera(name, desc, kNoNode, Sampled([&](double t) {
    return At(eye(t), CameraLook(eye(t), target(t)));
  }));
}

void AddCameras(SceneBuilder& b) {
  // Camera 0, the opening: from far down the road up and round to the rig.
  AddCamera(b, "cam_intro", 0.9,
            [](double t) { return Lerp({0, 14, -260}, {95, 65, -135}, Ease(t)); },
            [](double t) { return Lerp({0, 22, -20}, {0, 40, 20}, Ease(t)); });
  // Camera 1: the skull up close.
  AddCamera(b, "cam_skull", 0.75, [](double t) { return Lerp({28, 73, 12}, {20, 71, 18}, t); },
            [](double) { return V3{0, 69, kSkeletonZ}; });
  // Camera 2: low beside the truck, pushing in on the spinning wheels.
  AddCamera(b, "cam_wheels", 0.9, [](double t) { return Lerp({58, 8, -95}, {50, 10, -60}, t); },
            [](double t) { return Lerp({14, 10, -32}, {14, 10, -20}, t); });
  // Camera 3: over the trailer from behind.
  AddCamera(b, "cam_rear", 0.85, [](double t) { return Lerp({-60, 95, 160}, {55, 85, 150}, Ease(t)); },
            [](double) { return V3{0, 45, 40}; });
  // Camera 4: a long orbit that zooms in (its field of view changes every frame).
  std::vector<float> zoom(kDemoFrames);
  for (int f = 0; f < kDemoFrames; ++f) zoom[f] = static_cast<float>(1.2 - 0.6 * Ease(f / (kDemoFrames - 1.0)));
  AddCamera(b, "cam_orbit", 1.2,
            [](double t) {
              const double a = -2.4 + 2.7 * t;
              return V3{160 * std::cos(a), 55 + 20 * std::sin(kPi * t), 15 + 160 * std::sin(a)};
            },
            [](double) { return V3{0, 35, 15}; }, zoom);
  // Camera 5, the finale: wide, with room above the rig for the sign and the growing skull.
  AddCamera(b, "cam_finale", 1.05, [](double t) { return Lerp({115, 80, -150}, {-40, 90, -170}, Ease(t)); },
            [](double t) { return Lerp({-10, 62, 20}, {-20, 66, 20}, t); });
  // Camera 6: pushing in on the face.
  AddCamera(b, "cam_face", 0.8, [](double t) { return Lerp({0, 64, -60}, {0, 69, 8}, Ease(t)); },
            [](double) { return V3{0, 68, kSkeletonZ}; });
  // Camera 7: the tapping foot and hand.
  AddCamera(b, "cam_feet", 0.8, [](double t) { return Lerp({44, 40, 6}, {36, 44, 12}, t); },
            [](double) { return V3{5, 36, kSkeletonZ}; });
}

// --------------------------------------------------------------------------------- [LIGHTS]

void AddLights(SceneBuilder& b, const Rig& rig) {
  // Light 0, the key light: a moon in front, to the right and above, drifting slowly.
  LightDesc moon;
  moon.kind = LightKind::Directional;
  moon.colour = {kMoonColour[0], kMoonColour[1], kMoonColour[2]};
  b.AddLight("moon", moon, kNoNode, Sampled([](double t) {
    const V3 shine = MoonShine(t);
    return At(shine * -400.0, LightLook(shine));
  }));
  LightDesc headlight;
  headlight.kind = LightKind::Spot;
  headlight.colour = {1.0, 0.95, 0.7};
  headlight.attenuationLinear = 0.002;
  headlight.falloffAngle = 0.7;
  headlight.falloffExponent = 2.0;
  b.AddLight("headlight", headlight, rig.truck, Fixed({0, 22, -52}, LightLook({0, -0.25, -1})));
  LightDesc lantern;
  lantern.kind = LightKind::Point;
  lantern.colour = {1.0, 0.7, 0.3};
  lantern.attenuationLinear = 0.01;
  lantern.attenuationQuadratic = 0.0005;
  b.AddLight("lantern", lantern, rig.trailer, Sampled([](double t) {
    return At({-10, 34 + 0.5 * std::sin(Phase(t) * 2), 30});
  }));
}

}  // namespace

void BuildDemoScene(SceneBuilder& b) {
  b.SetAmbient({kAmbient[0], kAmbient[1], kAmbient[2]});
  Textures t{};
  t.road = b.AddTexture("road.qor");
  t.paint = b.AddTexture("paint.qor");
  t.wood = b.AddTexture("wood.qor");
  t.tyre = b.AddTexture("tyre.qor");
  t.tyreNormal = b.AddTexture("tyre_normal.qor");
  t.bone = b.AddTexture("bone.qor");
  t.boneSpec = b.AddTexture("bone_spec.qor");
  t.boneGloss = b.AddTexture("bone_gloss.qor");
  t.skull = b.AddTexture("skull.qor");
  t.parcel = b.AddTexture("parcel.qor");
  t.sign = b.AddTexture("sign.qor");
  t.stone = b.AddTexture("stone.qor");
  const Materials m = AddMaterials(b, t);
  const WorldMaterials world = AddWorldMaterials(b);
  AddSkyDome(b, world);  // the first mesh node: drawn first in the scene's order
  const Rig rig = AddTruck(b, m);
  AddSkeleton(b, m, rig.trailer);
  AddProps(b, m, rig.trailer);
  AddLand(b, world, m.ground);
  AddCameras(b);
  AddLights(b, rig);
}

// ------------------------------------------------------------------------------- [TEXTURES]

std::vector<DemoTexture> DemoTextures() {
  std::vector<DemoTexture> list;
  auto add = [&list](const char* name, uint32_t type, bool mipmaps, bool alpha, Image image) {
    list.push_back(DemoTexture{name, type, mipmaps, alpha, {std::move(image)}});
  };
  add("road.qor", QORT_PIXEL_ETC, true, false, RoadImage(512, 256));
  add("paint.qor", QORT_PIXEL_QORTC4, true, false, TruckPaintImage(128, 128));
  add("wood.qor", QORT_PIXEL_QORTC2, true, false, WoodImage(128, 128));
  add("wood_normal.qor", QORT_PIXEL_RGBA8888, true, false, NormalMapFromHeight(WoodHeight(128, 128), 6.0));
  add("tyre.qor", QORT_PIXEL_I8, true, false, TyreImage(128, 32));
  add("tyre_normal.qor", QORT_PIXEL_RGB888, true, false, NormalMapFromHeight(TyreHeight(128, 32), 3.0));
  add("bone.qor", QORT_PIXEL_RGB565, true, false, BoneImage(128, 128));
  add("bone_spec.qor", QORT_PIXEL_I8, false, false, BoneSpecularLevelImage(64, 64));
  add("bone_gloss.qor", QORT_PIXEL_IA88, false, true, BoneGlossImage(64, 64));
  add("skull.qor", QORT_PIXEL_RGBA8888, true, false, SkullImage(128, 128));
  add("parcel.qor", QORT_PIXEL_RGBA4444, true, true, ParcelImage(64, 64));
  add("sign.qor", QORT_PIXEL_RGBA5551, false, true, SignImage(256, 64, "SKELLINGTON"));
  add("stone.qor", QORT_PIXEL_ETC, true, false, StoneImage(128, 128));
  DemoTexture sky{"sky.qor", QORT_PIXEL_RGB565, true, false, {}};
  for (int f = 0; f < 6; ++f) sky.faces.push_back(SkyFace(32, f));
  list.push_back(std::move(sky));
  AddWorldTextures(list);
  return list;
}

// ------------------------------------------------------------------------------ [OVERRIDES]

std::string DemoOverrideText() {
  // Every material is named with all three options, so nothing depends on the reader's
  // defaults. Truck paint, glass and chrome reflect the night sky; the trailer's planks get
  // their relief from a normal map named here (the tyres have theirs in the scene).
  struct Entry { const char* material; const char* level; bool adLock, adTextureLock; const char* reflection; const char* normal; };
  const Entry entries[] = {
      {"Ground", "15", true, true, nullptr, nullptr},
      {"Truck Paint", "70", true, false, "sky.qor", nullptr},
      {"Glass", "100", false, true, "sky.qor", nullptr},
      {"Chrome Trim", "90", true, true, "sky.qor", nullptr},
      {"Tyre Rubber", "30", true, true, nullptr, nullptr},
      {"Trailer Wood", "20", true, true, nullptr, "wood_normal.qor"},
      {"Bone", "100", true, true, nullptr, nullptr},
      {"Skull", "80", true, true, nullptr, nullptr},
      {"Parcels", "5", true, true, nullptr, nullptr},
      {"Title Sign", "40", true, false, nullptr, nullptr},
      {"Stone", "10", true, true, nullptr, nullptr},
  };
  std::string text;
  for (const Entry& e : entries) {
    text += std::string("+MATERIAL ") + e.material + "\r\n";
    text += std::string("SPECULAR_LEVEL ") + e.level + "\r\n";
    text += std::string("AD_LOCK ") + (e.adLock ? "true" : "false") + "\r\n";
    text += std::string("AD_TEXTURE_LOCK ") + (e.adTextureLock ? "true" : "false") + "\r\n";
    if (e.reflection) text += std::string("REFLECTION_CUBE_MAP ") + e.reflection + "\r\n";
    if (e.normal) text += std::string("NORMAL_BUMP ") + e.normal + "\r\n";
    text += "\r\n";
  }
  return text + WorldOverrideText();
}

}  // namespace MoxContent
