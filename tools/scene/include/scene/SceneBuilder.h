// SceneBuilder: making MOX scenes from code.
//
// A small layer over the scene model and its writer for people who want a scene of their own
// without an exporter. Meshes are built from shapes (boxes, cylinders, spheres, tori, planes)
// placed with poses; nodes get a motion sampled once per animation frame from a function of
// time; skinned meshes name their bones per vertex and are split into bone batches here. Build()
// puts the nodes into the order the format needs (mesh nodes, lights, cameras, other nodes),
// turns node handles into indices, stores every mesh interleaved and returns a SceneModel that
// the scene writer can write.
//
// Use:
//     MoxScene::SceneBuilder b(120);                        // 120 animation frames
//     int tex = b.AddTexture("crate.qor");
//     MoxScene::MaterialDesc m; m.name = "Crate"; m.diffuseTexture = tex;
//     int mat = b.AddMaterial(m);
//     MoxScene::Mesh box; MoxScene::AddBox(box, {10, 10, 10}, MoxScene::Pose{});
//     int mesh = b.AddMesh(box);
//     b.AddMeshNode("crate", mesh, mat, MoxScene::kNoNode,
//                   MoxScene::Motion::Sample(b.Frames(), [](double t) { ... return pose; }));
//     b.AddLight("sun", MoxScene::LightDesc{}, MoxScene::kNoNode, MoxScene::Motion::Fixed(pose));
//     SceneModel model; std::string why;
//     if (!b.Build(model, &why)) ...;  SceneWriteFile(model, "crate.MOX");
//
// Conventions of the scene format that the helpers take care of:
//   - a rotation is given as a matrix whose columns are the images of the local axes; the key
//     stored is the quaternion that the scene's animation turns back into that matrix;
//   - a camera looks along its node's -Y axis with -Z up (CameraLook makes such a rotation);
//   - a light shines along its node's -Y axis (LightLook).
// Not here: file I/O (the scene writer), texture images (the QOR texture writer), validation beyond what
// Build() reports (load the written file to check it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SceneModel;

namespace MoxScene {

// ------------------------------------------------------------------------------ small math

struct V3 {
  double x = 0, y = 0, z = 0;
  V3() = default;
  V3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  V3 operator+(const V3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  V3 operator-(const V3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  V3 operator*(double s) const { return {x * s, y * s, z * s}; }
  V3 operator-() const { return {-x, -y, -z}; }
};
double Dot(const V3& a, const V3& b);
V3 Cross(const V3& a, const V3& b);
double Length(const V3& a);
V3 Normalize(const V3& a);
V3 Lerp(const V3& a, const V3& b, double t);

// Rotation as a 3 x 3 matrix: columns are the images of the local X, Y and Z axes.
struct Rot {
  V3 c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  V3 operator*(const V3& v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
  Rot operator*(const Rot& b) const;  // b acts first
};
Rot AxisAngle(const V3& axis, double radians);  // right-handed
Rot RotXYZ(double rx, double ry, double rz);      // about X, then Y, then Z (fixed axes)
// A camera node's rotation that looks from eye to target with the given world up.
Rot CameraLook(const V3& eye, const V3& target, const V3& up = {0, 1, 0});
// A light node's rotation that shines along `direction` (towards where the light goes).
Rot LightLook(const V3& direction);

// Quaternion (x, y, z, w) that the scene's animation turns into `r`.
void StoredQuaternion(const Rot& r, float out[4]);

struct Pose {
  V3 position;
  Rot rotation;
  V3 scale{1, 1, 1};
  Pose() = default;
  Pose(const V3& p, const Rot& r = Rot{}, const V3& s = V3{1, 1, 1}) : position(p), rotation(r), scale(s) {}
  V3 Apply(const V3& p) const;  // scale, then rotate, then move
};

// An affine placement: columns of the linear part (rotation times scale) and a translation.
struct Affine {
  V3 c[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  V3 t;
  V3 Point(const V3& p) const { return c[0] * p.x + c[1] * p.y + c[2] * p.z + t; }
  V3 Vector(const V3& v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
  Affine operator*(const Affine& b) const;  // b acts first
};
Affine ToAffine(const Pose& pose);

// --------------------------------------------------------------------------------- meshes

constexpr int kMaxInfluences = 4;
// The bones one batch of a skinned mesh may use: the matrix palette the engine draws a batch
// with (Keel::kMaxBones).
constexpr int kMaxBonesPerBatch = 8;

struct Vertex {
  V3 position, normal, tangent, binormal;
  double u = 0, v = 0;
  int bones[kMaxInfluences] = {-1, -1, -1, -1};  // node handles of bones, -1 for none
  float weights[kMaxInfluences] = {0, 0, 0, 0};
  float colour[4] = {1, 1, 1, 1};                 // RGBA, 0 to 1; stored when the mesh asks
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;  // triangles
  bool withTangents = false;      // store tangents and binormals (needed for normal maps)
  bool withColours = false;       // store vertex colours (RGBA words)

  uint32_t AddVertex(const Vertex& v);
  void AddTriangle(uint32_t a, uint32_t b, uint32_t c);
  // Appends another mesh placed by a pose (normals and tangents follow the rotation and the
  // inverse of the scale).
  void Append(const Mesh& other, const Pose& pose);
  // Gives every vertex not yet weighted one bone with weight 1.
  void BindAll(int bone);
  // Tangent and binormal of every vertex from its triangles' texture coordinates.
  void ComputeTangents();
};

// Shapes, each appended to `mesh` placed by `pose`. Texture coordinates: uvScale repeats.
void AddBox(Mesh& mesh, const V3& size, const Pose& pose, double uvScale = 1.0);
// Cylinder along the local X axis, centred on the origin, with caps when `caps`.
void AddCylinderX(Mesh& mesh, double radius, double length, int segments, const Pose& pose, bool caps = true);
// Cylinder along local Y from y = 0 to y = length, radius r0 at the bottom and r1 at the top.
void AddTubeY(Mesh& mesh, double r0, double r1, double length, int segments, const Pose& pose);
void AddSphere(Mesh& mesh, double radius, int slices, int stacks, const Pose& pose);
// Torus around the local X axis (a tyre): ring radius R, tube radius r.
void AddTorusX(Mesh& mesh, double ringRadius, double tubeRadius, int ringSegments, int tubeSegments,
               const Pose& pose, double uRepeat = 1.0);
// Flat rectangle in the local XZ plane facing +Y, divided into cells; u = x / uPeriod and
// v = z / vPeriod, so a texture repeats every uPeriod and vPeriod units.
void AddPlaneXZ(Mesh& mesh, double sizeX, double sizeZ, int cellsX, int cellsZ, double uPeriod, double vPeriod,
                const Pose& pose);

// ------------------------------------------------------------------------------- motion

// Keys of one node: one key (fixed) or one per frame (animated), per channel.
struct Motion {
  std::vector<V3> positions;
  std::vector<Rot> rotations;
  std::vector<V3> scales;

  static Motion Fixed(const Pose& pose);
  // Samples pose(t) at every frame, t running from 0 at the first frame to 1 at the last.
  // A channel that never changes is stored as one key.
  static Motion Sample(int frames, const std::function<Pose(double t)>& pose);
};

// ---------------------------------------------------------------------- scene description

constexpr int kNoNode = -1;
constexpr int kNoTexture = -1;

struct MaterialDesc {
  std::string name;
  V3 ambient{0.2, 0.2, 0.2};
  V3 diffuse{0.8, 0.8, 0.8};
  V3 specular{0.0, 0.0, 0.0};
  double shininess = 0.3;  // the engine's exponent is 2^(10 x shininess + 2)
  double opacity = 1.0;    // stored as the material's scalar; 1 is opaque
  int diffuseTexture = kNoTexture;
  int specularLevelTexture = kNoTexture;
  int glossinessTexture = kNoTexture;
  int bumpTexture = kNoTexture;
  int reflectionTexture = kNoTexture;
};

enum class LightKind { Point = 0, Directional = 1, Spot = 2 };

struct LightDesc {
  LightKind kind = LightKind::Directional;
  V3 colour{1, 1, 1};
  double attenuationConstant = 1.0, attenuationLinear = 0.0, attenuationQuadratic = 0.0;
  double falloffAngle = 0.6, falloffExponent = 1.0;  // spot lights
};

struct CameraDesc {
  double fov = 0.9;  // radians, horizontal
  double nearPlane = 1.0;
  double farPlane = 2000.0;
  std::vector<float> fovPerFrame;  // empty, or one value per frame
};

struct BoneBatchInfo {
  int firstFace;
  std::vector<int> bones;  // node handles
};

class SceneBuilder {
 public:
  explicit SceneBuilder(int frames);

  int Frames() const { return frames_; }
  void SetAmbient(const V3& colour) { ambient_ = colour; }

  int AddTexture(const std::string& fileName);
  int AddMaterial(const MaterialDesc& desc);
  int AddMesh(const Mesh& mesh);
  int AddMesh(Mesh&& mesh);  // the same, taking the mesh over instead of copying it
  // A skinned mesh: every vertex names its bones (node handles) with weights, and is given where
  // it lies when the bones are as at frame 0 (the scene's bind pose; see BindToFrame0). Triangles are
  // split, in their order, into batches of at most maxBonesPerBatch bones; a vertex used by two
  // batches is copied. Fails (returns -1) for a triangle that needs more bones than a batch has.
  int AddSkinnedMesh(const Mesh& mesh, int maxBonesPerBatch = kMaxBonesPerBatch);
  const std::vector<BoneBatchInfo>& BoneBatches(int mesh) const;

  // Nodes; each returns a handle for parents and bones. Handles are not final node indices.
  int AddMeshNode(const std::string& name, int mesh, int material, int parent, const Motion& motion);
  int AddLight(const std::string& name, const LightDesc& desc, int parent, const Motion& motion);
  int AddCamera(const std::string& name, const CameraDesc& desc, int parent, const Motion& motion);
  int AddNode(const std::string& name, int parent, const Motion& motion);

  // The node index that a handle gets in the built scene.
  int NodeIndex(int handle) const;

  // A node's world placement at an animation frame, as the scene will evaluate it (parents
  // included, keys of the frame without blending), or its placement relative to an ancestor
  // when one is given. Identity for an unknown handle.
  Affine NodeWorld(int handle, int frame, int ancestor = -1) const;

  // Fills an empty model. False with the reason for a wrong handle or index, a channel whose
  // key count is neither 1 nor the frame count, or memory that could not be had.
  bool Build(SceneModel& model, std::string* error) const;

 private:
  enum class Kind { Mesh = 0, Light = 1, Camera = 2, Plain = 3 };
  struct NodeRec {
    std::string name;
    Kind kind;
    int object, material, parent;
    Motion motion;
  };
  struct MeshRec {
    Mesh mesh;
    bool skinned = false;
    int maxBones = 0;
    std::vector<BoneBatchInfo> batches;
  };
  int AddNodeRec(NodeRec rec);

  int frames_;
  V3 ambient_{0.2, 0.2, 0.2};
  std::vector<std::string> textures_;
  std::vector<MaterialDesc> materials_;
  std::vector<MeshRec> meshes_;
  std::vector<LightDesc> lights_;
  std::vector<CameraDesc> cameras_;
  std::vector<NodeRec> nodes_;
};

}  // namespace MoxScene
