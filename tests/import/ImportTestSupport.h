// Helpers of the importer's tests: a temporary folder, running an import and reading the MOX
// file back with the scene reader, vertex attributes of interleaved meshes, pictures written
// as PNG files and QOR files decoded back to RGBA.
#pragma once

#include "gltools/QORTDecompress.h"
#include "gltools/QORTTexture.h"
#include "import/MoxImport.h"
#include "math/QORTMath.h"
#include "scene/SceneModel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "stb_image_write.h"

namespace ImportTest {

// Components are double, so the weighted sums in WorldCorners add little rounding of their own to
// the float data they start from.
struct V3d {
  double x = 0, y = 0, z = 0;
  V3d operator+(const V3d& b) const { return {x + b.x, y + b.y, z + b.z}; }
  V3d operator-(const V3d& b) const { return {x - b.x, y - b.y, z - b.z}; }
  V3d operator*(double s) const { return {x * s, y * s, z * s}; }
};
inline double Length(const V3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline V3d ToV3d(const Vec3& v) { return {v.x, v.y, v.z}; }

// The tolerance holds for each axis by itself, so a point off on all three may lie up to tol *
// sqrt(3) away. EXPECT rather than ASSERT lets one call report all the axes that are off.
inline void ExpectPoint(const V3d& got, const V3d& want, double tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// Treats p as a point (w = 1) and the matrix as column after column, with the translation in f[12]
// to f[14]. The bottom row f[3], f[7], f[11], f[15] is not read, so this suits affine matrices and
// makes no perspective divide.
inline V3d Transform(const Mat4& m, const V3d& p) {
  const float* f = m.f;
  return {f[0] * p.x + f[4] * p.y + f[8] * p.z + f[12], f[1] * p.x + f[5] * p.y + f[9] * p.z + f[13],
          f[2] * p.x + f[6] * p.y + f[10] * p.z + f[14]};
}

// A folder under the test's working folder, removed with what it holds.
class TempDir {
 public:
  // mkdtemp writes the unique name over the X's, so the template has to be a writable array, and
  // the name is copied out before that array goes away. If it fails, path_ stays empty, Files()
  // finds nothing to open and the destructor deletes nothing.
  TempDir() {
    char templ[] = "import_test_XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made ? made : "";
  }
  ~TempDir() {
    // rmdir takes an empty folder only, so the files have to go first.
    for (const std::string& f : Files()) unlink(Path(f).c_str());
    rmdir(path_.c_str());
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Gives bare names, not paths, in sorted order whatever order readdir returns them in. A folder
  // that cannot be opened gives an empty set.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
      closedir(d);
    }
    return out;
  }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps "\r\n" and "\n" as given. The unnamed stream closes at the end of this
  // statement, so the file is complete when the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

// The stream buffer iterator takes raw bytes and does not skip white space as operator>> would. A
// file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct LoadedScene {
  // Declared before the model and so destroyed after it: the buffer the model was loaded from
  // outlives the model.
  std::vector<uint8_t> bytes;
  SceneModel model;
};

// Check ok before using scene: scene is null when the import itself failed, but set when the
// import worked and reading back failed.
struct Imported {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  MoxImport::ImportSummary summary;
  std::unique_ptr<LoadedScene> scene;  // the written file read back
};

inline Imported RunImport(const std::string& in, const std::string& out,
                          const MoxImport::ImportOptions& options = MoxImport::ImportOptions()) {
  Imported r;
  // Warnings are gathered through the callback in the order they come, and stay in the result
  // whether or not the import succeeds.
  r.ok = MoxImport::ImportScene(in, out, options, [&r](const std::string& w) { r.warnings.push_back(w); }, &r.summary,
                                &r.error);
  if (!r.ok) return r;
  r.scene = std::make_unique<LoadedScene>();
  r.scene->bytes = ReadBytes(out);
  SceneLoadError why;
  // LoadFromMemory returns 0 on success. An output file that is missing arrives here as zero
  // bytes.
  if (r.scene->model.LoadFromMemory(r.scene->bytes.data(), uint32_t(r.scene->bytes.size()), nullptr, 0, nullptr, 0,
                                    &why) != 0) {
    r.ok = false;
    r.error = "the written scene does not load";
  }
  return r;
}

// Returns the first match in node order, or -1. The null check comes first because strcmp must not
// be given an unnamed node.
inline int FindNode(const SceneModel& m, const char* name) {
  for (int i = 0; i < m.numNodes; ++i)
    if (m.nodes[i].name && std::strcmp(m.nodes[i].name, name) == 0) return i;
  return -1;
}

inline V3d WorldOrigin(SceneModel& m, int node, float frame) {
  // The frame has to be set before the matrix is asked for. The model stays at this frame
  // afterwards, which is why it is taken by non-const reference.
  m.SetAnimationFrame(frame);
  Mat4 w;
  m.WorldMatrix(node, w);
  return {w.f[12], w.f[13], w.f[14]};
}

inline size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  // Adds 0 or 1 per line, so a line that holds the part twice still counts once.
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// ------------------------------------------------------------------- interleaved vertex data

inline const uint8_t* VertexAt(const SceneMesh& mesh, const VertexStream& s, int v) {
  // In an interleaved mesh the stream's data field holds a byte offset into the block, not an
  // address, hence the cast to an integer. With stride 32 and offset 12, vertex 2 is at byte 2 *
  // 32 + 12 = 76.
  return mesh.interleaved + size_t(v) * s.stride + reinterpret_cast<uintptr_t>(s.data);
}

inline V3d Attribute(const SceneMesh& mesh, const VertexStream& s, int v) {
  float f[3] = {0, 0, 0};
  // Components the stream lacks stay 0, so a uv pair comes back with z = 0, and of four components
  // the first three are taken. The stream has to hold floats; memcpy makes no demand on their
  // alignment.
  std::memcpy(f, VertexAt(mesh, s, v), sizeof(float) * std::min(3, int(s.count)));
  return {f[0], f[1], f[2]};
}

// The fourth weight, which Attribute cannot return. The weight stream must have four floats per
// vertex.
inline double Weight3(const SceneMesh& mesh, int v) {
  float f[4];
  std::memcpy(f, VertexAt(mesh, mesh.boneWeights, v), sizeof f);
  return f[3];
}

// These bytes count within the bone list of the vertex's batch; they are not node numbers.
inline const uint8_t* BoneIndices(const SceneMesh& mesh, int v) { return VertexAt(mesh, mesh.boneIndices, v); }

// Indices are read as 16-bit values, two bytes apart.
inline int Index(const SceneMesh& mesh, int i) {
  uint16_t x;
  std::memcpy(&x, static_cast<const uint8_t*>(mesh.faces.data) + size_t(i) * 2, 2);
  return x;
}

// Every triangle corner of a mesh node's mesh at a frame, in world space, skinned as the player
// does it (bone batches, four weights) when the mesh has bones.
inline std::vector<V3d> WorldCorners(SceneModel& m, int meshNode, float frame) {
  std::vector<V3d> out;
  const SceneMesh& mesh = m.meshes[m.nodes[meshNode].objectIndex];
  const SceneBoneBatches& bb = mesh.boneBatches;
  m.SetAnimationFrame(frame);
  Mat4 world;
  m.WorldMatrix(meshNode, world);
  // Without bone batches the node's own world matrix places the whole mesh.
  if (bb.numBatches == 0) {
    for (int i = 0; i < MeshIndexCount(mesh); ++i) out.push_back(Transform(world, Attribute(mesh, mesh.positions, Index(mesh, i))));
    return out;
  }
  for (int b = 0; b < bb.numBatches; ++b) {
    // A batch ends where the next one starts, and the last one ends at the face count: offsets {0,
    // 2} with 3 faces give faces 0-1 and face 2.
    const int first = bb.faceOffsets[b], end = b + 1 < bb.numBatches ? bb.faceOffsets[b + 1] : mesh.numFaces;
    for (int f = first; f < end; ++f)
      for (int corner = 0; corner < 3; ++corner) {
        const int v = Index(mesh, f * 3 + corner);
        const V3d bind = Attribute(mesh, mesh.positions, v), weights = Attribute(mesh, mesh.boneWeights, v);
        const double w4[4] = {weights.x, weights.y, weights.z, Weight3(mesh, v)};
        const uint8_t* bones = BoneIndices(mesh, v);
        V3d skinned{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          // Entries from boneCounts[b] on are no bones of this batch, so an index that high adds
          // nothing. The remaining weights are not scaled up to make good for skipped ones.
          if (w4[k] <= 0 || bones[k] >= bb.boneCounts[b]) continue;
          Mat4 bm;
          // The bone table has maxBonesPerBatch slots for each batch, used or not: with 8 slots,
          // bone 3 of batch 1 is entry 1 * 8 + 3 = 11, which holds a node number.
          m.BoneMatrix(m.nodes[meshNode], m.nodes[bb.bones[b * bb.maxBonesPerBatch + bones[k]]], bm);
          skinned = skinned + Transform(bm, bind) * w4[k];
        }
        out.push_back(skinned);  // bone matrices take the mesh's bind pose into the world
      }
  }
  return out;
}

// ------------------------------------------------------------------------------- pictures

// RGBA picture, rows from the top as a PNG holds them; pixels given as 0xRRGGBBAA.
struct Rgba {
  int w, h;
  std::vector<uint8_t> px;
  Rgba(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, fill);
  }
  // Red is the top byte: 0xFF800040 is stored as 255, 128, 0, 64. x and y have to lie inside the
  // picture.
  void Set(int x, int y, uint32_t c) {
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    p[0] = uint8_t(c >> 24);
    p[1] = uint8_t(c >> 16);
    p[2] = uint8_t(c >> 8);
    p[3] = uint8_t(c);
  }
};

inline bool WritePng(const std::string& path, const Rgba& p) {
  return stbi_write_png(path.c_str(), p.w, p.h, 4, p.px.data(), p.w * 4) != 0;
}

inline std::vector<uint8_t> PngBytes(const Rgba& p) {
  std::vector<uint8_t> out;
  // stb takes a plain function pointer, so the lambda captures nothing and gets the vector through
  // ctx. It appends, so the output may arrive in several pieces.
  stbi_write_png_to_func([](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }, &out, p.w, p.h, 4, p.px.data(), p.w * 4);
  return out;
}

// The base level of a QOR file, decoded to RGBA (row 0 = the texture's first row).
struct Qor {
  // Turns true as the last step of ReadQor; until then the header and size may be filled in while
  // the pixels are not usable.
  bool ok = false;
  QORTextureHeader header{};
  uint32_t pixelType = 0, width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

inline Qor ReadQor(const std::string& path) {
  Qor q;
  const std::vector<uint8_t> file = ReadBytes(path);
  if (file.size() < QORT_HEADER_SIZE) return q;
  std::memcpy(&q.header, file.data(), sizeof q.header);
  q.pixelType = q.header.flags & QORT_FLAG_PIXEL_TYPE_MASK;
  q.width = q.header.width;
  q.height = q.header.height;
  // Pixel data starts at the header size the file states, not at QORT_HEADER_SIZE.
  const uint8_t* data = file.data() + q.header.headerSize;
  const size_t have = file.size() - q.header.headerSize;
  const size_t n = size_t(q.width) * q.height;
  q.rgba.assign(n * 4, 0);
  switch (q.pixelType) {
    case QORT_PIXEL_ETC:
      // The decoder is not told how many bytes there are, so the length is compared with the need
      // for this size first.
      if (have < QORTETCCompressedSize(q.width, q.height)) return q;
      QORTDecompressETC(data, q.width, q.height, q.rgba.data());
      break;
    case QORT_PIXEL_QORTC4:
    case QORT_PIXEL_QORTC2: {
      // Selects the 2-bit or the 4-bit form, for the size check and the decoder alike.
      const int two = q.pixelType == QORT_PIXEL_QORTC2;
      if (have < QORTCompressedSize(two, q.width, q.height)) return q;
      if (!QORTDecompressQORTC(data, two, q.width, q.height, q.rgba.data())) return q;
      break;
    }
    case QORT_PIXEL_RGBA8888:
      if (have < n * 4) return q;
      std::memcpy(q.rgba.data(), data, n * 4);
      break;
    case QORT_PIXEL_RGBA4444:
      if (have < n * 2) return q;
      for (size_t i = 0; i < n; ++i) {
        const uint16_t v = uint16_t(data[i * 2] | data[i * 2 + 1] << 8);
        // The 16-bit value is little-endian with red in its top four bits. Multiplying by 17
        // spreads 0..15 over 0..255: 0xF84A becomes 255, 136, 68, 170.
        for (int c = 0; c < 4; ++c) q.rgba[i * 4 + c] = uint8_t(((v >> (12 - 4 * c)) & 15) * 17);
      }
      break;
    default:
      // Any other pixel type is returned with ok still false.
      return q;
  }
  q.ok = true;
  return q;
}

}  // namespace ImportTest
