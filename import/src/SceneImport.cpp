// The conversion of a scene read by Open Asset Import Library into a MOX scene: node tree,
// animation sampling, meshes and skinning, materials and textures, cameras and lights.
//
// Sections: [MATH] [CONTEXT] [ANIMATION] [NODES] [MATERIALS] [MESHES] [OBJECTS] [CONVERT]
//
// The library has already triangulated the meshes, split off points and lines, joined identical
// vertices, made normals and tangents, kept the four heaviest bone weights per vertex and split
// meshes that have too many vertices for 16-bit indices (ReadFlags in MoxImport.cpp). What is
// left here is the mapping onto what the format holds:
//   - every node of the file becomes a node of the same name; a node with one mesh is that mesh's
//     node, a node with several meshes gets one child mesh node per mesh;
//   - a camera or light of a node without children or meshes is that node, its own frame (the
//     library's position, look-at and up) folded into the node's transform; otherwise it is a
//     child node carrying that frame;
//   - skinned vertices are posed as at the first animation frame, which is the bind pose the
//     format's bone matrices assume.
#include "SceneImport.h"

#include "ImportTextures.h"
#include "TextureResolver.h"
#include "import/ImportCache.h"

#include "scene/SceneBuilder.h"
#include "scene/SceneModel.h"
#include "math/QORTMath.h"
#include "scene/SceneWriter.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace MoxImport {

using namespace MoxScene;

// --------------------------------------------------------------------------------- [MATH]

namespace {

V3 ToV3(const aiVector3D& v) { return {v.x, v.y, v.z}; }

Rot ToRot(const aiQuaternion& q) {
  const aiMatrix3x3 m = q.GetMatrix();
  Rot r;
  r.c[0] = {m.a1, m.b1, m.c1};
  r.c[1] = {m.a2, m.b2, m.c2};
  r.c[2] = {m.a3, m.b3, m.c3};
  return r;
}

Affine ToAffine4(const aiMatrix4x4& m) {
  Affine a;
  a.c[0] = {m.a1, m.b1, m.c1};
  a.c[1] = {m.a2, m.b2, m.c2};
  a.c[2] = {m.a3, m.b3, m.c3};
  a.t = {m.a4, m.b4, m.c4};
  return a;
}

// Inverse of the linear part; false when it is singular.
bool Invert3(const V3 c[3], V3 out[3]) {
  const V3 r0 = Cross(c[1], c[2]), r1 = Cross(c[2], c[0]), r2 = Cross(c[0], c[1]);
  const double det = Dot(c[0], r0);
  if (std::fabs(det) < 1e-300) return false;
  const double k = 1.0 / det;
  // Rows of the inverse are r0, r1, r2 over det; store as columns.
  out[0] = V3{r0.x, r1.x, r2.x} * k;
  out[1] = V3{r0.y, r1.y, r2.y} * k;
  out[2] = V3{r0.z, r1.z, r2.z} * k;
  return true;
}

Affine Inverse(const Affine& a) {
  Affine r;
  if (!Invert3(a.c, r.c)) return Affine{};
  r.t = -r.Vector(a.t);
  return r;
}

Pose Decompose(const aiMatrix4x4& m) {
  aiVector3D s, p;
  aiQuaternion q;
  m.Decompose(s, q, p);
  return Pose(ToV3(p), ToRot(q), ToV3(s));
}

bool NearlyEqual(const Affine& a, const Affine& b, double tol) {
  for (int i = 0; i < 3; ++i)
    if (Length(a.c[i] - b.c[i]) > tol) return false;
  return Length(a.t - b.t) <= tol * std::max(1.0, Length(a.t));
}

Affine Blend(const Affine& a, double wa, const Affine& b) {
  Affine r;
  for (int i = 0; i < 3; ++i) r.c[i] = a.c[i] + b.c[i] * wa;
  r.t = a.t + b.t * wa;
  return r;
}

Affine Zero() {
  Affine z;
  z.c[0] = z.c[1] = z.c[2] = V3{0, 0, 0};
  return z;
}

// --------------------------------------------------------------------------------- [CONTEXT]

enum class Kind { Mesh, Light, Camera, Plain };

struct PlanNode {
  std::string name;
  Kind kind = Kind::Plain;
  int parent = -1;
  const aiNode* source = nullptr;  // the file's node whose (animated) transform this carries
  bool withFrame = false;          // the transform is source's, then `frame` (folded objects)
  Pose frame;                      // fixed local pose of child nodes and folded frames
  int mesh = -1, material = -1;    // mesh nodes: the builder's mesh and material
  LightDesc light;
  CameraDesc camera;
  Motion motion;
  Affine world0;                   // world placement at the first frame
};

struct Conversion {
  const aiScene* scene;
  const ImportOptions& options;
  const WarningSink& warn;
  TextureResolver& textures;
  ImportSummary& summary;
  std::string* why;

  bool gltf = false;                  // read by the glTF 2.0 importer (see PlanCameraOrLight)
  bool fbx = false;                   // read by the FBX importer (see ChooseRootFix)
  int frames = 0;                     // 0: no animation
  struct Channel {
    const aiNodeAnim* keys;
    double ticksPerSecond, duration;  // of the clip the channel belongs to
  };
  std::map<std::string, Channel> channels;  // animated node name -> its channel
  Affine rootFix;                     // axes and scale applied to the root
  Rot rootRot;
  double rootScale = 1.0;

  std::vector<PlanNode> plan;
  std::map<std::string, int> nodeByName;  // the file's node name -> plan index carrying it
  std::map<const aiNode*, int> planOf;

  SceneBuilder* builder = nullptr;
  std::map<unsigned, int> materialOf;      // file material -> builder material
  std::map<unsigned, int> meshOf;          // file mesh (unskinned) -> builder mesh
  std::map<std::string, int> textureOf;    // source key -> builder texture
  std::set<std::string> textureNames;
  std::set<std::string> warned;

  Conversion(const aiScene* s, const ImportOptions& o, const WarningSink& w, TextureResolver& t,
             ImportSummary& sum, std::string* e)
      : scene(s), options(o), warn(w), textures(t), summary(sum), why(e) {}

  void Warn(const std::string& line) {
    if (!warned.insert(line).second) return;
    ++summary.warnings;
    if (warn) warn(line);
  }
  bool Fail(const std::string& line) {
    if (why) *why = line;
    return false;
  }
};

std::string NameOf(const aiString& s, const std::string& fallback) {
  return s.length > 0 ? std::string(s.C_Str()) : fallback;
}

// ------------------------------------------------------------------------------ [ANIMATION]

// Limits of sampling: frames of a clip, and frames times animated nodes (each sampled key
// takes about 120 bytes while the scene is built).
constexpr double kMaxFrames = 1e6;
constexpr double kMaxSampledKeys = 4e6;

template <typename Key>
size_t KeyAtOrBefore(const Key* keys, unsigned n, double t) {
  // Last key whose time is at or before t (0 when t precedes every key).
  size_t lo = 0, hi = n;
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (keys[mid].mTime <= t) lo = mid;
    else hi = mid;
  }
  return lo;
}

template <typename Key>
double Between(const Key* keys, unsigned n, double t, size_t* i) {
  *i = KeyAtOrBefore(keys, n, t);
  if (*i + 1 >= n || keys[*i].mTime >= t) return 0.0;
  const double span = keys[*i + 1].mTime - keys[*i].mTime;
  return span > 0 ? std::clamp((t - keys[*i].mTime) / span, 0.0, 1.0) : 0.0;
}

aiVector3D SampleVector(const aiVectorKey* keys, unsigned n, double t) {
  size_t i;
  const double f = Between(keys, n, t, &i);
  if (f == 0.0) return keys[i].mValue;
  return keys[i].mValue + (keys[i + 1].mValue - keys[i].mValue) * static_cast<ai_real>(f);
}

aiQuaternion SampleRotation(const aiQuatKey* keys, unsigned n, double t) {
  size_t i;
  const double f = Between(keys, n, t, &i);
  if (f == 0.0) return keys[i].mValue;
  aiQuaternion q;
  aiQuaternion::Interpolate(q, keys[i].mValue, keys[i + 1].mValue, static_cast<ai_real>(f));
  return q.Normalize();
}

// The local pose of a file node at a frame (its own transform where no clip animates it). The
// clips start together; one shorter than the time line holds its last pose.
Pose LocalPose(const Conversion& c, const aiNode* node, int frame) {
  Pose pose = Decompose(node->mTransformation);
  auto it = c.channels.find(node->mName.C_Str());
  if (it != c.channels.end()) {
    const aiNodeAnim* ch = it->second.keys;
    const double t = std::min(frame / c.options.fps * it->second.ticksPerSecond, it->second.duration);
    if (ch->mNumPositionKeys > 0) pose.position = ToV3(SampleVector(ch->mPositionKeys, ch->mNumPositionKeys, t));
    if (ch->mNumRotationKeys > 0) pose.rotation = ToRot(SampleRotation(ch->mRotationKeys, ch->mNumRotationKeys, t));
    if (ch->mNumScalingKeys > 0) pose.scale = ToV3(SampleVector(ch->mScalingKeys, ch->mNumScalingKeys, t));
  }
  if (node->mParent == nullptr) {  // the player's axes and the scale, on the root
    pose.position = c.rootRot * pose.position * c.rootScale;
    pose.rotation = c.rootRot * pose.rotation;
    pose.scale = pose.scale * c.rootScale;
  }
  return pose;
}

template <typename T, typename Same>
void KeepOneIfConstant(std::vector<T>& keys, Same same) {
  for (size_t i = 1; i < keys.size(); ++i)
    if (!same(keys[i], keys[0])) return;
  keys.resize(std::min<size_t>(keys.size(), 1));
}

bool Animated(const Conversion& c, const PlanNode& n) {
  if (!n.source) return false;
  return c.channels.count(n.source->mName.C_Str()) > 0;
}

void SampleMotion(const Conversion& c, PlanNode& n) {
  const int count = Animated(c, n) ? std::max(1, c.frames) : 1;
  for (int f = 0; f < count; ++f) {
    Pose p = n.frame;
    if (n.source) {
      p = LocalPose(c, n.source, f);
      if (n.withFrame) {
        const Pose local = p;
        p.position = local.Apply(n.frame.position);
        p.rotation = local.rotation * n.frame.rotation;
      }
    }
    n.motion.positions.push_back(p.position);
    n.motion.rotations.push_back(p.rotation);
    n.motion.scales.push_back(p.scale);
  }
  auto sameV = [](const V3& a, const V3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  auto sameR = [&](const Rot& a, const Rot& b) { return sameV(a.c[0], b.c[0]) && sameV(a.c[1], b.c[1]) && sameV(a.c[2], b.c[2]); };
  KeepOneIfConstant(n.motion.positions, sameV);
  KeepOneIfConstant(n.motion.rotations, sameR);
  KeepOneIfConstant(n.motion.scales, sameV);
}

std::string ClipName(const aiScene* s, unsigned index) {
  return NameOf(s->mAnimations[index]->mName, "clip " + std::to_string(index));
}

// The clip --clip names (by name, else by index); -1 when none.
int ClipNamed(const aiScene* s, const std::string& wanted) {
  for (unsigned i = 0; i < s->mNumAnimations; ++i)
    if (wanted == s->mAnimations[i]->mName.C_Str()) return static_cast<int>(i);
  const bool digits = std::all_of(wanted.begin(), wanted.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (!wanted.empty() && digits && wanted.size() < 9 && std::stoi(wanted) < static_cast<int>(s->mNumAnimations))
    return std::stoi(wanted);
  return -1;
}

// The clips sampled, with their channels on one time line: the one --clip names, or by default
// every clip that animates only nodes no earlier played clip animates.
bool ChooseClips(Conversion& c) {
  const aiScene* s = c.scene;
  if (s->mNumAnimations == 0) {
    if (!c.options.clip.empty()) return c.Fail("the file has no animation clips, so --clip=" + c.options.clip + " names none");
    return true;
  }
  std::vector<unsigned> played;
  if (!c.options.clip.empty()) {
    const int chosen = ClipNamed(s, c.options.clip);
    if (chosen < 0) return c.Fail("no animation clip " + c.options.clip + " (--list shows the clips)");
    played.push_back(static_cast<unsigned>(chosen));
  } else {
    const std::vector<int> clash = ClipClashes(s);
    std::string leftOut;
    for (unsigned i = 0; i < s->mNumAnimations; ++i) {
      if (clash[i] < 0) played.push_back(i);
      else leftOut += (leftOut.empty() ? "" : ", ") + ClipName(s, i);
    }
    if (!leftOut.empty())
      c.Warn("animation: clips that animate the same nodes as an earlier clip are left out: " + leftOut +
             " (choose one with --clip, --list shows which clips play together)");
  }
  double seconds = 0;
  for (unsigned index : played) {
    const aiAnimation* a = s->mAnimations[index];
    const double tps = TicksPerSecond(a);
    for (unsigned i = 0; i < a->mNumChannels; ++i)
      if (a->mChannels[i]) c.channels.emplace(a->mChannels[i]->mNodeName.C_Str(), Conversion::Channel{a->mChannels[i], tps, a->mDuration});
    seconds = std::max(seconds, a->mDuration / tps);
    c.summary.clips.push_back(ClipName(s, index));
    if (a->mNumMeshChannels > 0 || a->mNumMorphMeshChannels > 0)
      c.Warn("animation clip " + c.summary.clips.back() + ": mesh and morph animation left out");
  }
  if (!std::isfinite(seconds) || seconds * c.options.fps > kMaxFrames)
    return c.Fail("the animation is too long to sample (" + std::to_string(seconds) + " s at " +
                  std::to_string(c.options.fps) + " fps)");
  c.frames = static_cast<int>(std::floor(seconds * c.options.fps + 1e-3)) + 1;  // times are floats in files
  if (c.frames < 2) c.frames = 2;  // a clip of one instant still animates to its pose
  if (double(c.frames) * c.channels.size() > kMaxSampledKeys)
    return c.Fail("the animation is too long to sample for its " + std::to_string(c.channels.size()) +
                  " animated nodes (" + std::to_string(c.frames) + " frames; try a lower --fps)");
  return true;
}

// The player's axes: Y up, right-handed. Files that say another up axis in their metadata
// (FBX from Z-up tools) are turned about X.
// FBX files state their unit in centimetres ("UnitScaleFactor": 100 for metres, as Blender
// writes them): the scene comes over in metres, as glTF scenes do.
void ChooseRootFix(Conversion& c) {
  c.rootScale = c.options.scale;
  const aiMetadata* meta = c.scene->mMetaData;
  int32_t up = 1, upSign = 1;
  if (meta) {
    meta->Get("UpAxis", up);
    meta->Get("UpAxisSign", upSign);
    float unitCm = 0;
    double unitCmDouble = 0;
    if (!meta->Get("UnitScaleFactor", unitCm) && meta->Get("UnitScaleFactor", unitCmDouble)) unitCm = float(unitCmDouble);
    if (c.fbx && unitCm > 0 && std::isfinite(unitCm)) c.rootScale *= unitCm / 100.0;
  }
  if (up == 2) c.rootRot = AxisAngle({1, 0, 0}, upSign >= 0 ? -1.5707963267948966 : 1.5707963267948966);
  else if (up == 1 && upSign < 0) c.rootRot = AxisAngle({1, 0, 0}, kMathPiDouble);
  else if (up == 0) c.rootRot = AxisAngle({0, 0, 1}, upSign >= 0 ? 1.5707963267948966 : -1.5707963267948966);
}

// ---------------------------------------------------------------------------------- [NODES]

int AddPlan(Conversion& c, PlanNode n) {
  c.plan.push_back(std::move(n));
  return static_cast<int>(c.plan.size() - 1);
}

const aiCamera* CameraOf(const aiScene* s, const aiNode* node) {
  for (unsigned i = 0; i < s->mNumCameras; ++i)
    if (s->mCameras[i] && s->mCameras[i]->mName == node->mName) return s->mCameras[i];
  return nullptr;
}

const aiLight* LightOf(const aiScene* s, const aiNode* node) {
  for (unsigned i = 0; i < s->mNumLights; ++i)
    if (s->mLights[i] && s->mLights[i]->mName == node->mName) return s->mLights[i];
  return nullptr;
}

bool MeshUsable(const aiMesh* m) {
  return m && (m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) && m->mNumFaces > 0 && m->mNumVertices > 0;
}

void PlanCameraOrLight(Conversion& c, const aiNode* node, int self, bool fold) {
  const aiCamera* cam = CameraOf(c.scene, node);
  const aiLight* light = LightOf(c.scene, node);
  if (!cam && !light) return;
  PlanNode child;
  const std::string name = node->mName.C_Str();
  if (cam) {
    // The library's glTF 2.0 importer copies the node's translation into the camera's
    // position (the node places it already) and gives the vertical field of view times the
    // aspect as the horizontal one: undone here.
    const V3 eye = c.gltf ? V3{0, 0, 0} : ToV3(cam->mPosition);
    V3 look = ToV3(cam->mLookAt), up = ToV3(cam->mUp);
    if (Length(look) < 1e-12) look = {0, 0, -1};
    if (Length(Cross(look, up)) < 1e-12) up = std::fabs(look.y) < 0.9 ? V3{0, 1, 0} : V3{0, 0, 1};
    child.frame = Pose(eye, CameraLook(eye, eye + look, up));
    child.kind = Kind::Camera;
    double fov = cam->mHorizontalFOV;
    if (c.gltf && cam->mAspect > 0) fov = 2 * std::atan(cam->mAspect * std::tan(fov / cam->mAspect * 0.5));
    if (cam->mOrthographicWidth > 0) c.Warn("camera " + name + ": orthographic, imported as a perspective camera");
    if (!(fov > 1e-4 && fov < 3.14)) fov = 0.9;
    child.camera.fov = fov;
    child.camera.nearPlane = cam->mClipPlaneNear > 0 ? cam->mClipPlaneNear * c.rootScale : 0.1 * c.rootScale;
    child.camera.farPlane = cam->mClipPlaneFar > cam->mClipPlaneNear ? cam->mClipPlaneFar * c.rootScale
                                                                      : child.camera.nearPlane * 10000;
  } else {
    LightDesc d;
    switch (light->mType) {
      case aiLightSource_DIRECTIONAL: d.kind = LightKind::Directional; break;
      case aiLightSource_POINT: d.kind = LightKind::Point; break;
      case aiLightSource_SPOT: d.kind = LightKind::Spot; break;
      case aiLightSource_AMBIENT: return;  // folded into the scene's ambient colour
      default:
        c.Warn("light " + name + ": area and other light kinds are left out");
        return;
    }
    V3 colour = {light->mColorDiffuse.r, light->mColorDiffuse.g, light->mColorDiffuse.b};
    const double peak = std::max({colour.x, colour.y, colour.z});
    if (peak > 1.0) colour = colour * (1.0 / peak);  // intensities become colours of at most 1
    d.colour = colour;
    d.attenuationConstant = light->mAttenuationConstant;
    d.attenuationLinear = light->mAttenuationLinear;
    d.attenuationQuadratic = light->mAttenuationQuadratic;
    d.falloffAngle = d.kind == LightKind::Spot ? std::clamp<double>(light->mAngleOuterCone, 0.0, 3.14) : 0.0;
    d.falloffExponent = d.kind == LightKind::Spot ? 1.0 : 0.0;
    V3 dir = ToV3(light->mDirection);
    if (Length(dir) < 1e-12) dir = {0, 0, -1};
    child.frame = Pose(ToV3(light->mPosition), LightLook(dir));
    child.kind = Kind::Light;
    child.light = d;
  }
  child.name = name;
  if (fold) {
    PlanNode& n = c.plan[self];
    n.kind = child.kind;
    n.withFrame = true;
    n.frame = child.frame;
    n.light = child.light;
    n.camera = child.camera;
  } else {
    child.parent = self;
    AddPlan(c, std::move(child));
  }
}

void PlanNodes(Conversion& c, const aiNode* node, int parent, int depth) {
  if (!node) return;
  if (depth > 1000) {
    c.Warn("node " + std::string(node->mName.C_Str()) + ": nested deeper than 1000 levels, left out");
    return;
  }
  PlanNode n;
  n.name = NameOf(node->mName, "node" + std::to_string(c.plan.size()));
  n.parent = parent;
  n.source = node;
  const int self = AddPlan(c, std::move(n));
  c.planOf[node] = self;
  c.nodeByName.emplace(node->mName.C_Str(), self);
  const bool hasObject = CameraOf(c.scene, node) || LightOf(c.scene, node);
  PlanCameraOrLight(c, node, self, hasObject && node->mNumChildren == 0 && node->mNumMeshes == 0);
  for (unsigned i = 0; i < node->mNumChildren; ++i) PlanNodes(c, node->mChildren[i], self, depth + 1);
}

// World placements at the first frame, parents first (the plan is in depth-first order).
void ComputeFirstWorlds(Conversion& c) {
  for (PlanNode& n : c.plan) {
    Pose p;
    p.position = n.motion.positions[0];
    p.rotation = n.motion.rotations[0];
    p.scale = n.motion.scales[0];
    n.world0 = n.parent >= 0 ? c.plan[n.parent].world0 * ToAffine(p) : ToAffine(p);
  }
}

// ------------------------------------------------------------------------------ [MATERIALS]

struct Slot {
  aiTextureType type;
  const char* what;
};

std::string SanitizedStem(const std::string& path) {
  std::string base = path;
  const size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string out;
  for (char ch : base) out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') ? ch : '_';
  if (out.empty()) out = "texture";
  return out.substr(0, 64);
}

// A picture that cannot be read or decoded: left out with a warning, or fatal with --strict.
bool MissingPicture(Conversion& c, const std::string& material, const std::string& source, const std::string& why) {
  const std::string line = "material " + material + ": texture " + source + ": " + why;
  if (c.options.strict) return c.Fail(line);
  c.Warn(line + ", the material keeps its colour");
  return true;
}

// The builder's texture for a material's texture, -1 when it is left out; false on a fatal
// error (--strict, or no memory).
bool TextureFor(Conversion& c, const std::string& material, const aiString& written, TextureRole role,
                int* index) {
  *index = -1;
  const std::string name = written.C_Str();
  std::string key, source, why;
  Picture picture;
  const auto start = std::chrono::steady_clock::now();
  const TextureLookup found = c.textures.Find(name, &key, &source);
  if (found == TextureLookup::Missing) {
    const std::string line = "material " + material + ": texture " + name + " not found";
    if (c.options.strict) return c.Fail(line);
    c.Warn(line + ", the material keeps its colour");
    return true;
  }
  key += role == TextureRole::Colour ? "|colour" : "|normal";
  auto it = c.textureOf.find(key);
  if (it != c.textureOf.end()) {
    *index = it->second;
    return true;
  }
  TextureResolver::Source bytes;
  if (!c.textures.Read(name, &bytes, &why)) return MissingPicture(c, material, source, why);
  // A picture whose bytes were encoded before comes from the cache, not decoded again: those
  // bytes decoded then.
  EncodedTexture encoded;
  std::string cacheKey;
  if (!c.options.textureCache.empty()) {
    cacheKey = TextureKey(bytes.data, bytes.size, bytes.texelsWide, bytes.texelsHigh, int(role), c.options);
    if (FindCachedTexture(c.options.textureCache, cacheKey, &encoded.pixelType, &encoded.width, &encoded.height,
                          &encoded.file)) {
      cacheKey.clear();  // stored already
      ++c.summary.texturesFromCache;
    } else {
      encoded = EncodedTexture();
    }
  }
  if (encoded.file.empty()) {
    if (!TextureResolver::Decode(bytes, &picture, &why)) return MissingPicture(c, material, source, why);
    if (role == TextureRole::Height && LooksLikeNormalMap(picture)) role = TextureRole::Normal;
    if (!EncodeTexture(picture, role, c.options, &encoded, &why)) return c.Fail("texture " + source + ": " + why);
  }
  std::string stem = SanitizedStem(found == TextureLookup::Embedded ? c.textures.EmbeddedStem(name) : name);
  std::string file = stem + ".qor";
  for (int k = 2; c.textureNames.count(file); ++k) file = stem + "_" + std::to_string(k) + ".qor";
  c.textureNames.insert(file);
  *index = c.builder->AddTexture(file);
  c.textureOf[key] = *index;
  c.textures.Emit(file, std::move(encoded.file), cacheKey);
  c.summary.textures.push_back({file, source, encoded.pixelType, encoded.width, encoded.height});
  c.summary.textureSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

double GlossFromExponent(double exponent) {
  // The engine's exponent is 2^(10 g + 2).
  return std::clamp((std::log2(std::max(exponent, 4.0)) - 2.0) / 10.0, 0.0, 1.0);
}

// Metallic-roughness approximated in the engine's Blinn-Phong terms (see the usage text).
void MetallicRoughnessColours(const aiMaterial* m, MaterialDesc* d) {
  aiColor3D diffuse(0.8f, 0.8f, 0.8f);
  aiColor4D base(0.8f, 0.8f, 0.8f, 1.0f);
  float metallic = 0, roughness = 1, opacity = 1;
  m->Get(AI_MATKEY_METALLIC_FACTOR, metallic);
  if (m->Get(AI_MATKEY_BASE_COLOR, base) != AI_SUCCESS && m->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS)
    base = aiColor4D(diffuse.r, diffuse.g, diffuse.b, 1);
  m->Get(AI_MATKEY_ROUGHNESS_FACTOR, roughness);
  // The library's glTF importer gives the base colour's alpha as the opacity.
  if (m->Get(AI_MATKEY_OPACITY, opacity) != AI_SUCCESS) opacity = base.a;
  const double mt = std::clamp<double>(metallic, 0, 1), r = std::clamp<double>(roughness, 0.02, 1);
  const V3 b{base.r, base.g, base.b};
  d->diffuse = b * (1.0 - 0.5 * mt);
  d->ambient = d->diffuse;
  d->specular = (V3{0.2, 0.2, 0.2} * (1.0 - mt) + b * mt) * (1.0 - r);
  const double alpha = r * r;
  d->shininess = GlossFromExponent(2.0 / (alpha * alpha) - 2.0);
  d->opacity = std::clamp<double>(opacity, 0, 1);
}

// Diffuse, ambient and specular colours with a shininess exponent, or a glossiness factor.
void SpecularColours(const aiMaterial* m, MaterialDesc* d) {
  aiColor3D diffuse(0.8f, 0.8f, 0.8f), ambient(0, 0, 0), specular(0, 0, 0);
  float shininess = 0, strength = 1, opacity = 1, glossiness = 0;
  m->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
  const bool hasAmbient = m->Get(AI_MATKEY_COLOR_AMBIENT, ambient) == AI_SUCCESS;
  m->Get(AI_MATKEY_COLOR_SPECULAR, specular);
  m->Get(AI_MATKEY_SHININESS, shininess);
  m->Get(AI_MATKEY_SHININESS_STRENGTH, strength);
  m->Get(AI_MATKEY_OPACITY, opacity);
  const bool specGloss = m->Get(AI_MATKEY_GLOSSINESS_FACTOR, glossiness) == AI_SUCCESS;
  d->diffuse = {diffuse.r, diffuse.g, diffuse.b};
  const bool ambientBlack = ambient.r == 0 && ambient.g == 0 && ambient.b == 0;
  d->ambient = hasAmbient && !ambientBlack ? V3{ambient.r, ambient.g, ambient.b} : d->diffuse;
  const double k = strength > 0 ? strength : 1.0;
  d->specular = V3{specular.r, specular.g, specular.b} * k;
  if (specGloss) d->shininess = std::clamp<double>(glossiness, 0, 1);
  else if (shininess > 0) d->shininess = GlossFromExponent(shininess);
  else {
    d->specular = {0, 0, 0};
    d->shininess = 0;
  }
  d->opacity = std::clamp<double>(opacity, 0, 1);
}

// The first map of a kind, warning when it uses a texture coordinate set other than the first.
bool FirstMap(Conversion& c, const aiMaterial* m, const std::string& material, aiTextureType type, aiString* path) {
  if (m->GetTextureCount(type) == 0) return false;
  unsigned uv = 0;
  if (m->Get(AI_MATKEY_UVWSRC(type, 0), uv) == AI_SUCCESS && uv != 0)
    c.Warn("material " + material + ": a map uses texture coordinate set " + std::to_string(uv) +
           ", only the first set is kept");
  return m->GetTexture(type, 0, path) == AI_SUCCESS && path->length > 0;
}

// The maps the format holds: diffuse (or base colour), specular level, gloss, normal (or a
// height map made one). False on a fatal texture error.
bool MaterialMaps(Conversion& c, const aiMaterial* m, MaterialDesc* d) {
  const std::string& name = d->name;
  aiString path;
  if (FirstMap(c, m, name, aiTextureType_DIFFUSE, &path) || FirstMap(c, m, name, aiTextureType_BASE_COLOR, &path)) {
    if (!TextureFor(c, name, path, TextureRole::Colour, &d->diffuseTexture)) return false;
  }
  if (FirstMap(c, m, name, aiTextureType_SPECULAR, &path) &&
      !TextureFor(c, name, path, TextureRole::Colour, &d->specularLevelTexture))
    return false;
  if (FirstMap(c, m, name, aiTextureType_SHININESS, &path) &&
      !TextureFor(c, name, path, TextureRole::Colour, &d->glossinessTexture))
    return false;
  if (FirstMap(c, m, name, aiTextureType_NORMALS, &path) || FirstMap(c, m, name, aiTextureType_NORMAL_CAMERA, &path)) {
    if (!TextureFor(c, name, path, TextureRole::Normal, &d->bumpTexture)) return false;
  } else if (FirstMap(c, m, name, aiTextureType_HEIGHT, &path)) {
    if (!TextureFor(c, name, path, TextureRole::Height, &d->bumpTexture)) return false;
  }
  return true;
}

// One warning for each kind of map the format has no place for (unless the same picture is
// used by a map that is kept: glTF's occlusion often shares the metallic-roughness picture).
void WarnDroppedMaps(Conversion& c, const aiMaterial* m, const std::string& name) {
  static const Slot kDropped[] = {
      {aiTextureType_AMBIENT, "ambient"},           {aiTextureType_EMISSIVE, "emissive"},
      {aiTextureType_OPACITY, "opacity"},           {aiTextureType_DISPLACEMENT, "displacement"},
      {aiTextureType_LIGHTMAP, "light"},            {aiTextureType_REFLECTION, "reflection"},
      {aiTextureType_EMISSION_COLOR, "emission"},   {aiTextureType_METALNESS, "metalness"},
      {aiTextureType_DIFFUSE_ROUGHNESS, "roughness"}, {aiTextureType_AMBIENT_OCCLUSION, "occlusion"},
      {aiTextureType_SHEEN, "sheen"},               {aiTextureType_CLEARCOAT, "clearcoat"},
      {aiTextureType_TRANSMISSION, "transmission"}, {aiTextureType_UNKNOWN, "metallic-roughness or other"},
  };
  aiString path;
  std::set<std::string> kept;
  for (aiTextureType t : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR, aiTextureType_NORMALS,
                          aiTextureType_HEIGHT, aiTextureType_SPECULAR, aiTextureType_SHININESS}) {
    if (m->GetTextureCount(t) > 0 && m->GetTexture(t, 0, &path) == AI_SUCCESS) kept.insert(path.C_Str());
  }
  for (const Slot& s : kDropped) {
    if (m->GetTextureCount(s.type) == 0) continue;
    if (m->GetTexture(s.type, 0, &path) == AI_SUCCESS && kept.count(path.C_Str())) continue;
    c.Warn("material " + name + ": " + s.what + " map left out (the format has no such map)");
  }
  if (m->GetTextureCount(aiTextureType_DIFFUSE) > 1)
    c.Warn("material " + name + ": only the first of several diffuse maps is kept");
}

// The builder's material for a file material, made once.
bool ConvertMaterial(Conversion& c, unsigned index, int* out) {
  auto it = c.materialOf.find(index);
  if (it != c.materialOf.end()) {
    *out = it->second;
    return true;
  }
  const aiMaterial* m = index < c.scene->mNumMaterials ? c.scene->mMaterials[index] : nullptr;
  MaterialDesc d;
  aiString aname;
  d.name = m && m->Get(AI_MATKEY_NAME, aname) == AI_SUCCESS && aname.length ? aname.C_Str()
                                                                             : "material" + std::to_string(index);
  if (m) {
    float metallic = 0;
    if (m->Get(AI_MATKEY_METALLIC_FACTOR, metallic) == AI_SUCCESS) MetallicRoughnessColours(m, &d);
    else SpecularColours(m, &d);
    if (!MaterialMaps(c, m, &d)) return false;
    WarnDroppedMaps(c, m, d.name);
  }
  *out = c.builder->AddMaterial(d);
  c.materialOf[index] = *out;
  return true;
}

// --------------------------------------------------------------------------------- [MESHES]

std::string MeshName(const aiMesh* m, unsigned index) { return NameOf(m->mName, "mesh" + std::to_string(index)); }

void WarnMeshDrops(Conversion& c, const aiMesh* m, unsigned index) {
  const std::string name = MeshName(m, index);
  if (m->mNumAnimMeshes > 0) c.Warn("mesh " + name + ": morph targets left out");
  if (m->GetNumUVChannels() > 1) c.Warn("mesh " + name + ": texture coordinate sets after the first left out");
  if (m->GetNumColorChannels() > 1) c.Warn("mesh " + name + ": vertex colour sets after the first left out");
}

// Vertices of a file mesh in the builder's form (no bones).
Mesh BuildMesh(const aiMesh* m, bool tangents) {
  Mesh out;
  out.vertices.resize(m->mNumVertices);
  out.withColours = m->HasVertexColors(0);
  for (unsigned i = 0; i < m->mNumVertices; ++i) {
    Vertex& v = out.vertices[i];
    v.position = ToV3(m->mVertices[i]);
    if (m->mNormals) v.normal = ToV3(m->mNormals[i]);
    if (m->HasTextureCoords(0)) {
      v.u = m->mTextureCoords[0][i].x;
      v.v = m->mTextureCoords[0][i].y;
    }
    if (m->mTangents && m->mBitangents) {
      v.tangent = ToV3(m->mTangents[i]);
      v.binormal = ToV3(m->mBitangents[i]);
    }
    if (out.withColours) {
      const aiColor4D& k = m->mColors[0][i];
      v.colour[0] = k.r;
      v.colour[1] = k.g;
      v.colour[2] = k.b;
      v.colour[3] = k.a;
    }
  }
  out.indices.reserve(size_t(m->mNumFaces) * 3);
  for (unsigned f = 0; f < m->mNumFaces; ++f) {
    const aiFace& face = m->mFaces[f];
    if (face.mNumIndices != 3) continue;
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = ok && face.mIndices[k] < m->mNumVertices;
    if (!ok) continue;
    out.AddTriangle(face.mIndices[0], face.mIndices[1], face.mIndices[2]);
  }
  if (tangents) {
    if (m->mTangents && m->mBitangents) out.withTangents = true;
    else out.ComputeTangents();
  }
  return out;
}

// A triangle whose vertices name more than eight bones cannot be drawn in one batch: its
// vertices keep only the eight bones with the largest summed weight, renormalised.
int FitTrianglesToBatches(Mesh& mesh) {
  int changed = 0;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    std::map<int, double> sum;
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = mesh.vertices[mesh.indices[i + k]];
      for (int j = 0; j < kMaxInfluences; ++j)
        if (v.bones[j] >= 0 && v.weights[j] > 0) sum[v.bones[j]] += v.weights[j];
    }
    if (sum.size() <= size_t(kMaxBonesPerBatch)) continue;
    std::vector<std::pair<double, int>> order;
    for (auto& e : sum) order.push_back({-e.second, e.first});
    std::sort(order.begin(), order.end());
    std::set<int> keep;
    for (size_t j = 0; j < size_t(kMaxBonesPerBatch); ++j) keep.insert(order[j].second);
    for (int k = 0; k < 3; ++k) {
      Vertex& v = mesh.vertices[mesh.indices[i + k]];
      float total = 0;
      for (int j = 0; j < kMaxInfluences; ++j) {
        if (v.bones[j] >= 0 && !keep.count(v.bones[j])) {
          v.bones[j] = -1;
          v.weights[j] = 0;
        }
        total += v.bones[j] >= 0 ? v.weights[j] : 0.0f;
      }
      if (total > 0)
        for (float& w : v.weights) w /= total;
    }
    ++changed;
  }
  return changed;
}

// Batches are runs of consecutive triangles: triangles ordered by the bones they use (lowest,
// then highest; bones of a chain are neighbours in the node order) make few batches where the
// vertex-cache order would make many.
void SortTrianglesByBones(Mesh& mesh) {
  struct Tri {
    int lo, hi;
    uint32_t v[3];
  };
  std::vector<Tri> tris;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    Tri t{INT32_MAX, -1, {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]}};
    for (uint32_t v : t.v)
      for (int j = 0; j < kMaxInfluences; ++j)
        if (mesh.vertices[v].bones[j] >= 0 && mesh.vertices[v].weights[j] > 0) {
          t.lo = std::min(t.lo, mesh.vertices[v].bones[j]);
          t.hi = std::max(t.hi, mesh.vertices[v].bones[j]);
        }
    tris.push_back(t);
  }
  std::stable_sort(tris.begin(), tris.end(), [](const Tri& a, const Tri& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
  mesh.indices.clear();
  for (const Tri& t : tris) mesh.indices.insert(mesh.indices.end(), t.v, t.v + 3);
}

// A skinned mesh placed by plan node `self`: vertices posed as the bones stand at the first
// frame, in the node's own space, with the bones as plan indices (= builder node handles).
bool AddSkin(Conversion& c, const aiMesh* m, unsigned index, int self, bool tangents, int* meshOut) {
  const std::string name = MeshName(m, index);
  Mesh mesh = BuildMesh(m, tangents);
  const Affine toNode = Inverse(c.plan[self].world0);
  struct Influence { int bone; float weight; };
  std::vector<std::vector<Influence>> influences(m->mNumVertices);
  std::vector<Affine> skin(m->mNumBones);
  std::vector<int> boneNode(m->mNumBones, -1);
  for (unsigned b = 0; b < m->mNumBones; ++b) {
    const aiBone* bone = m->mBones[b];
    if (!bone) continue;
    auto it = c.nodeByName.find(bone->mName.C_Str());
    if (it == c.nodeByName.end()) {
      c.Warn("mesh " + name + ": bone " + bone->mName.C_Str() + " is no node, its weights are left out");
      continue;
    }
    boneNode[b] = it->second;
    skin[b] = toNode * c.plan[it->second].world0 * ToAffine4(bone->mOffsetMatrix);
    for (unsigned w = 0; w < bone->mNumWeights; ++w) {
      const aiVertexWeight& vw = bone->mWeights[w];
      if (vw.mVertexId < m->mNumVertices && vw.mWeight > 0 && std::isfinite(vw.mWeight))
        influences[vw.mVertexId].push_back({static_cast<int>(b), vw.mWeight});
    }
  }
  for (unsigned i = 0; i < m->mNumVertices; ++i) {
    Vertex& v = mesh.vertices[i];
    auto& list = influences[i];
    std::sort(list.begin(), list.end(), [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    if (list.size() > kMaxInfluences) list.resize(kMaxInfluences);
    float total = 0;
    for (const Influence& in : list) total += in.weight;
    if (list.empty() || total <= 0) {  // unweighted vertices move with the mesh's own node
      v.bones[0] = self;
      v.weights[0] = 1;
      continue;
    }
    Affine pose = Zero();
    for (size_t k = 0; k < list.size(); ++k) {
      v.bones[k] = boneNode[list[k].bone];
      v.weights[k] = list[k].weight / total;
      pose = Blend(pose, v.weights[k], skin[list[k].bone]);
    }
    V3 invT[3];
    v.position = pose.Point(v.position);
    if (Invert3(pose.c, invT)) {  // normals go with the inverse transpose
      const V3 n = v.normal;
      v.normal = Normalize({Dot(invT[0], n), Dot(invT[1], n), Dot(invT[2], n)});
    }
    v.tangent = Normalize(pose.Vector(v.tangent));
    v.binormal = Normalize(pose.Vector(v.binormal));
  }
  const int fitted = FitTrianglesToBatches(mesh);
  if (fitted > 0)
    c.Warn("mesh " + name + ": " + std::to_string(fitted) +
           " triangles name more than " + std::to_string(kMaxBonesPerBatch) +
           " bones; their lightest influences are left out");
  SortTrianglesByBones(mesh);
  const int id = c.builder->AddSkinnedMesh(mesh, kMaxBonesPerBatch);
  if (id < 0) return c.Fail("mesh " + name + ": cannot be split into bone batches");
  *meshOut = id;
  return true;
}

bool MaterialNeedsTangents(const aiScene* s, unsigned material) {
  if (material >= s->mNumMaterials || !s->mMaterials[material]) return false;
  const aiMaterial* m = s->mMaterials[material];
  return m->GetTextureCount(aiTextureType_NORMALS) > 0 || m->GetTextureCount(aiTextureType_HEIGHT) > 0 ||
         m->GetTextureCount(aiTextureType_NORMAL_CAMERA) > 0;
}

// Gives the plan's mesh nodes their meshes: a node with one usable mesh places it itself, one
// with several gets a child per mesh.
void PlanMeshes(Conversion& c) {
  const size_t planned = c.plan.size();
  std::set<unsigned> dropped;
  for (size_t p = 0; p < planned; ++p) {
    const aiNode* node = c.plan[p].source;
    if (!node || c.plan[p].withFrame) continue;
    std::vector<unsigned> usable;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
      const unsigned mi = node->mMeshes[i];
      const aiMesh* m = mi < c.scene->mNumMeshes ? c.scene->mMeshes[mi] : nullptr;
      if (!m) continue;
      if (!MeshUsable(m)) {
        if (dropped.insert(mi).second)
          c.Warn("mesh " + MeshName(m, mi) + ": " + std::to_string(m->mNumFaces) + " points or lines left out");
        continue;
      }
      usable.push_back(mi);
    }
    const bool own = usable.size() == 1 && !CameraOf(c.scene, node) && !LightOf(c.scene, node);
    for (size_t k = 0; k < usable.size(); ++k) {
      const unsigned mi = usable[k];
      const aiMesh* m = c.scene->mMeshes[mi];
      int target = static_cast<int>(p);
      if (!own) {
        PlanNode child;
        child.name = c.plan[p].name + "." + MeshName(m, mi);
        child.parent = static_cast<int>(p);
        target = AddPlan(c, std::move(child));
      }
      c.plan[target].kind = Kind::Mesh;
      c.plan[target].mesh = static_cast<int>(mi);  // file mesh for now; builder mesh later
    }
  }
}

// ---------------------------------------------------------------------------------- [CONVERT]

bool AddMeshesAndNodes(Conversion& c) {
  // Meshes first (the builder's node handles are the plan's indices, so skins can name bones
  // before the nodes are added).
  std::set<unsigned> warnedMeshes;
  for (size_t p = 0; p < c.plan.size(); ++p) {
    PlanNode& n = c.plan[p];
    if (n.kind != Kind::Mesh) continue;
    const unsigned mi = static_cast<unsigned>(n.mesh);
    const aiMesh* m = c.scene->mMeshes[mi];
    if (warnedMeshes.insert(mi).second) WarnMeshDrops(c, m, mi);
    if (!ConvertMaterial(c, m->mMaterialIndex, &n.material)) return false;
    const bool tangents = MaterialNeedsTangents(c.scene, m->mMaterialIndex);
    if (m->mNumBones > 0) {
      if (!AddSkin(c, m, mi, static_cast<int>(p), tangents, &n.mesh)) return false;
    } else {
      auto it = c.meshOf.find(mi);
      if (it == c.meshOf.end()) it = c.meshOf.emplace(mi, c.builder->AddMesh(BuildMesh(m, tangents))).first;
      n.mesh = it->second;
    }
  }
  for (size_t p = 0; p < c.plan.size(); ++p) {
    const PlanNode& n = c.plan[p];
    int handle = -1;
    switch (n.kind) {
      case Kind::Mesh: handle = c.builder->AddMeshNode(n.name, n.mesh, n.material, n.parent, n.motion); break;
      case Kind::Light: handle = c.builder->AddLight(n.name, n.light, n.parent, n.motion); break;
      case Kind::Camera: handle = c.builder->AddCamera(n.name, n.camera, n.parent, n.motion); break;
      case Kind::Plain: handle = c.builder->AddNode(n.name, n.parent, n.motion); break;
    }
    if (handle != static_cast<int>(p)) return c.Fail("internal error: node handles out of step");
  }
  return true;
}

void WarnTransformsWithShear(Conversion& c) {
  for (const PlanNode& n : c.plan) {
    if (!n.source) continue;
    const Pose p = Decompose(n.source->mTransformation);
    if (!NearlyEqual(ToAffine(p), ToAffine4(n.source->mTransformation), 1e-3))
      c.Warn("node " + n.name + ": shear in its transform left out");
  }
}

// Fills an empty model from the scene.
bool BuildModel(const ConvertInput& in, const ImportOptions& options, const WarningSink& warn, TextureResolver& textures,
                SceneModel* model, ImportSummary* summary, std::string* why) {
  const aiScene* scene = in.scene;
  Conversion c(scene, options, warn, textures, *summary, why);
  c.gltf = in.format == "gltf" || in.format == "glb";
  c.fbx = in.format == "fbx";
  if (!ChooseClips(c)) return false;
  ChooseRootFix(c);
  PlanNodes(c, scene->mRootNode, -1, 0);
  PlanMeshes(c);
  const bool anyMesh = std::any_of(c.plan.begin(), c.plan.end(), [](const PlanNode& n) { return n.kind == Kind::Mesh; });
  if (!anyMesh) return c.Fail("nothing to convert: the scene has no triangle meshes");
  for (PlanNode& n : c.plan) SampleMotion(c, n);
  ComputeFirstWorlds(c);
  WarnTransformsWithShear(c);

  SceneBuilder builder(c.frames);
  c.builder = &builder;
  V3 ambient{0.2, 0.2, 0.2};
  for (unsigned i = 0; i < scene->mNumLights; ++i) {
    const aiLight* l = scene->mLights[i];
    if (l && l->mType == aiLightSource_AMBIENT) ambient = {l->mColorAmbient.r, l->mColorAmbient.g, l->mColorAmbient.b};
  }
  builder.SetAmbient(ambient);
  if (!AddMeshesAndNodes(c)) return false;
  std::string reason;
  if (!builder.Build(*model, &reason)) return c.Fail("the scene cannot be built: " + reason);

  // The summary, read back from what was built.
  ImportSummary& s = *summary;
  s.nodes = model->numNodes;
  s.meshNodes = model->numMeshNodes;
  s.lights = model->numLights;
  s.cameras = model->numCameras;
  s.meshes = model->numMeshes;
  s.materials = model->numMaterials;
  s.frames = c.frames;
  s.fps = c.frames > 0 ? options.fps : 0.0;
  std::set<int> bones;
  for (int32_t i = 0; i < model->numMeshes; ++i) {
    const SceneMesh& m = model->meshes[i];
    s.triangles += m.numFaces;
    s.vertices += m.numVertices;
    s.batches += m.boneBatches.numBatches;
    for (int32_t b = 0; b < m.boneBatches.numBatches; ++b)
      for (int32_t k = 0; k < m.boneBatches.boneCounts[b]; ++k)
        bones.insert(m.boneBatches.bones[b * m.boneBatches.maxBonesPerBatch + k]);
  }
  s.bones = static_cast<int>(bones.size());
  return true;
}

}  // namespace

double TicksPerSecond(const aiAnimation* clip) {
  return clip->mTicksPerSecond > 0 ? clip->mTicksPerSecond : kDefaultTicksPerSecond;
}

std::vector<int> ClipClashes(const aiScene* s) {
  std::vector<int> clash(s->mNumAnimations, -1);
  std::map<std::string, int> animatedBy;  // node name -> the played clip that animates it
  for (unsigned i = 0; i < s->mNumAnimations; ++i) {
    const aiAnimation* a = s->mAnimations[i];
    for (unsigned k = 0; a && k < a->mNumChannels && clash[i] < 0; ++k) {
      auto it = a->mChannels[k] ? animatedBy.find(a->mChannels[k]->mNodeName.C_Str()) : animatedBy.end();
      if (it != animatedBy.end()) clash[i] = it->second;
    }
    if (clash[i] >= 0 || !a) continue;
    for (unsigned k = 0; k < a->mNumChannels; ++k)
      if (a->mChannels[k]) animatedBy.emplace(a->mChannels[k]->mNodeName.C_Str(), static_cast<int>(i));
  }
  return clash;
}

bool ConvertScene(const ConvertInput& in, const ImportOptions& options, const WarningSink& warn,
                  ConvertedScene* out, ImportSummary* summary, std::string* why) {
  if (!in.scene || !in.scene->mRootNode) {
    if (why) *why = "the file holds no scene";
    return false;
  }
  TextureResolver textures(in.scene, in.inputDir, in.outStem);
  SceneModel model;
  bool ok = BuildModel(in, options, warn, textures, &model, summary, why);
  if (ok) {
    // The first text attachment says the rate the animation was sampled at, for players
    // ("key=value" lines).
    char rate[48];
    std::snprintf(rate, sizeof rate, "fps=%.9g\n", options.fps);
    SceneWriteOptions write;
    write.attachment1 = rate;
    write.attachment1Size = uint32_t(std::strlen(rate));
    std::string reason;
    out->sceneFile.clear();
    ok = SceneWrite(model, out->sceneFile, write, &reason) == 0;
    if (!ok && why) *why = "the scene cannot be written: " + reason;
    if (ok) out->textures = textures.Take();
    if (ok) summary->filesRead = textures.FilesFound();
  }
  model.Release();
  return ok;
}

}  // namespace MoxImport
