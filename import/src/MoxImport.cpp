// Reading with the library, writing the results without leaving half a
// result behind, and the usage text.
//
// Sections: [READ] [OUTPUT] [IMPORT] [WORDS]
#include "import/MoxImport.h"
#include "import/ImportCache.h"

#include "GltfSkins.h"
#include "ImportTextures.h"
#include "SceneImport.h"

#include "foundation/Files.h"
#include "gltools/QORTTexture.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <fcntl.h>     // open for the temporary files
#include <sys/stat.h>  // checking the output folder
#include <unistd.h>    // write, close, unlink, getpid

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>

namespace MoxImport {

// ---------------------------------------------------------------------------------- [READ]

namespace {

// What the library does before the conversion sees the scene.
constexpr unsigned kReadFlags =
    aiProcess_ValidateDataStructure |  // refuse inconsistent data before anything reads it
    aiProcess_Triangulate |            // polygons to triangles
    aiProcess_SortByPType |            // points and lines apart from triangles (left out with a warning)
    aiProcess_FindDegenerates |        // degenerate triangles removed (AI_CONFIG_PP_FD_REMOVE)
    aiProcess_FindInvalidData |        // zero normals, bad UVs and the like removed
    aiProcess_GenSmoothNormals |       // normals where the file has none
    aiProcess_CalcTangentSpace |       // tangents and bitangents for normal maps
    aiProcess_JoinIdenticalVertices |  // indexed meshes
    aiProcess_LimitBoneWeights |       // four weights per vertex, the heaviest, renormalised
    aiProcess_SplitLargeMeshes |       // 16-bit indices (AI_CONFIG_PP_SLM_VERTEX_LIMIT)
    aiProcess_GenUVCoords |            // spherical and other mappings to texture coordinates
    aiProcess_TransformUVCoords |      // texture transforms applied to the coordinates
    aiProcess_ImproveCacheLocality;    // triangle order for the vertex cache

// Whether every mesh's faces already share its vertices, as in a file whose writer indexed
// them (glTF): joining identical vertices would then find next to nothing, at the cost of
// sorting them all. A mesh of one vertex per face corner (how the library reads FBX, OBJ,
// Collada) needs the join.
bool VerticesShared(const aiScene* scene) {
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    uint64_t corners = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) corners += mesh->mFaces[f].mNumIndices;
    if (mesh->mNumFaces > 0 && mesh->mNumVertices >= corners) return false;
  }
  return true;
}

// Vertices per mesh after the split: leaves room for the vertices that bone batches copy.
constexpr int kSplitVertexLimit = 49152;

void Configure(Assimp::Importer& importer) {
  importer.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 4);
  importer.SetPropertyInteger(AI_CONFIG_PP_SLM_VERTEX_LIMIT, kSplitVertexLimit);
  importer.SetPropertyInteger(AI_CONFIG_PP_SLM_TRIANGLE_LIMIT, 1000000);
  importer.SetPropertyBool(AI_CONFIG_PP_FD_REMOVE, true);
  // Files that store a camera or light "$AssimpFbx$" pivot chain keep it as nodes.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
}

// A file system with no files, for imports from memory.
class NoFiles : public Assimp::IOSystem {
 public:
  bool Exists(const char*) const override { return false; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char*, const char*) override { return nullptr; }
  void Close(Assimp::IOStream* stream) override { delete stream; }
};

// The disk as it is, noting every file the library opens, except that the input file may read
// as the bytes given (the file with its glTF skins made whole, see GltfSkins.h).
class NotedFiles : public Assimp::DefaultIOSystem {
 public:
  explicit NotedFiles(std::vector<std::string>* opened) : opened_(opened) {}
  void ReadInputAs(std::string path, std::vector<uint8_t> bytes) {
    path_ = std::move(path);
    bytes_ = std::move(bytes);
  }
  bool Exists(const char* file) const override { return (!path_.empty() && path_ == file) || DefaultIOSystem::Exists(file); }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    Assimp::IOStream* stream = !path_.empty() && path_ == file ? new Assimp::MemoryIOStream(bytes_.data(), bytes_.size())
                                                               : DefaultIOSystem::Open(file, mode);
    if (stream && std::find(opened_->begin(), opened_->end(), file) == opened_->end()) opened_->push_back(file);
    return stream;
  }

 private:
  std::vector<std::string>* opened_;
  std::string path_;
  std::vector<uint8_t> bytes_;
};

// The extension in lower case ("gltf" for robot.GLTF; a bare hint is its own extension).
std::string Extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  std::string e = dot == std::string::npos ? path : path.substr(dot + 1);
  for (char& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return e;
}

std::string LibraryReason(const Assimp::Importer& importer) {
  std::string why = importer.GetErrorString();
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
  for (char& ch : why)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return why.empty() ? "the library gave no reason" : why;
}

}  // namespace

// -------------------------------------------------------------------------------- [OUTPUT]

namespace {

// Files written under temporary names in the target folder; renamed together by Commit, removed
// by the destructor unless committed.
class OutputSet {
 public:
  explicit OutputSet(std::string folder) : folder_(std::move(folder)) {}
  ~OutputSet() {
    if (committed_) return;
    for (const Entry& e : entries_) unlink(e.temp.c_str());
  }

  bool Add(const std::string& name, const uint8_t* bytes, size_t size, std::string* why) {
    std::string temp = folder_ + "/." + name + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(entries_.size());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (why) *why = "cannot write in " + folder_ + ": " + std::strerror(errno);
      return false;
    }
    entries_.push_back({temp, folder_ + "/" + name});
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (why) *why = "cannot write " + entries_.back().final + ": " + std::strerror(errno);
        close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
      if (why) *why = "cannot write " + entries_.back().final + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Textures first and the scene last, so that a scene never names a texture not yet there.
  bool Commit(std::string* why) {
    for (const Entry& e : entries_) {
      if (rename(e.temp.c_str(), e.final.c_str()) != 0) {
        if (why) *why = "cannot write " + e.final + ": " + std::strerror(errno);
        return false;
      }
    }
    committed_ = true;
    return true;
  }

 private:
  struct Entry {
    std::string temp, final;
  };
  std::string folder_;
  std::vector<Entry> entries_;
  bool committed_ = false;
};

}  // namespace

// -------------------------------------------------------------------------------- [IMPORT]

namespace {

bool Fail(std::string* why, const std::string& line) {
  if (why) *why = line;
  return false;
}

// Reads a file with the library, noting the files opened; a glTF file's skins are made whole first.
const aiScene* ReadPath(Assimp::Importer& importer, const std::string& path, unsigned flags,
                        std::vector<std::string>* opened) {
  auto* files = new NotedFiles(opened);
  importer.SetIOHandler(files);  // the importer owns it
  const std::string format = Extension(path);
  if (format == "gltf" || format == "glb") {
    std::vector<uint8_t> bytes, fixed;
    std::string why;
    if (Files::ReadWholeFile(path, kMaxSourceFileBytes, &bytes, &why) && FillInverseBindMatrices(bytes.data(), bytes.size(), &fixed))
      files->ReadInputAs(path, std::move(fixed));
  }
  return importer.ReadFile(path, flags);
}

// The library's scene, refused when it is missing or incomplete; `what` names the input.
const aiScene* Read(Assimp::Importer& importer, const std::string& what, const std::function<const aiScene*()>& read,
                    std::string* why) {
  const aiScene* scene = read();
  if (!scene) return Fail(why, "cannot read " + what + ": " + LibraryReason(importer)), nullptr;
  if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)
    return Fail(why, "cannot read " + what + ": the library read an incomplete scene"), nullptr;
  return scene;
}

}  // namespace

bool CheckOptions(const ImportOptions& o, std::string* why) {
  if (!(o.fps > 0 && o.fps <= kMaxFps))
    return Fail(why, "--fps must be above 0 and at most " + std::to_string(int(kMaxFps)));
  if (!(o.scale > 0 && std::isfinite(o.scale))) return Fail(why, "--scale must be a positive number");
  if (o.maxTextureSize < 1 || o.maxTextureSize > kMaxTextureSide)
    return Fail(why, "--max-texture must be a whole number from 1 to " + std::to_string(kMaxTextureSide));
  return true;
}

bool ListClips(const std::string& inPath, std::vector<ClipInfo>* clips, std::string* why) {
  std::vector<std::string> opened;
  Assimp::Importer importer;
  Configure(importer);
  const aiScene* scene =
      Read(importer, inPath, [&] { return ReadPath(importer, inPath, aiProcess_ValidateDataStructure, &opened); }, why);
  if (!scene) return false;
  clips->clear();
  const std::vector<int> clash = ClipClashes(scene);
  for (unsigned i = 0; i < scene->mNumAnimations; ++i) {
    const aiAnimation* a = scene->mAnimations[i];
    clips->push_back({a->mName.C_Str(), a->mDuration / TicksPerSecond(a), static_cast<int>(a->mNumChannels), clash[i]});
  }
  return true;
}

bool ConvertFile(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                 const WarningSink& warn, ConvertedScene* out, ImportSummary* summary, std::string* why) {
  *summary = ImportSummary();
  if (!CheckOptions(options, why)) return false;
  struct stat st;
  if (stat(inPath.c_str(), &st) != 0)
    return Fail(why, "cannot read " + inPath + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Fail(why, "cannot read " + inPath + ": not a file");
  std::vector<std::string> opened;
  Assimp::Importer importer;
  Configure(importer);
  const aiScene* scene = Read(importer, inPath, [&]() -> const aiScene* {
    if (!options.live) return ReadPath(importer, inPath, kReadFlags, &opened);
    // Checked first, then the other steps in the library's own order, as when given at once;
    // left out are the ones that change how the result is stored, not what it shows.
    const aiScene* read = ReadPath(importer, inPath, aiProcess_ValidateDataStructure, &opened);
    if (!read || (read->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return read;  // refused below, as it is
    unsigned steps = kReadFlags & ~(aiProcess_ValidateDataStructure | aiProcess_ImproveCacheLocality);
    if (VerticesShared(read)) steps &= ~aiProcess_JoinIdenticalVertices;
    return importer.ApplyPostProcessing(steps);
  }, why);
  if (!scene) return false;
  ConvertInput in;
  in.scene = scene;
  in.format = Extension(inPath);
  in.inputDir = Files::ContainingFolder(inPath);
  in.outStem = Files::WithoutExtension(Files::Name(outPath));
  if (!ConvertScene(in, options, warn, out, summary, why)) return false;
  // The input and what the library opened first, then the textures the conversion read.
  std::vector<std::string> files = {inPath};
  for (const std::string& f : opened)
    if (f != inPath) files.push_back(f);
  for (const std::string& f : summary->filesRead)
    if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
  summary->filesRead = std::move(files);
  return true;
}

ConvertedSceneView ViewOf(const ConvertedScene& converted) {
  ConvertedSceneView view;
  view.sceneFile = converted.sceneFile.data();
  view.sceneSize = converted.sceneFile.size();
  for (const ConvertedTexture& t : converted.textures)
    view.textures.push_back({t.fileName, t.bytes.data(), t.bytes.size(), t.cacheKey});
  return view;
}

bool WriteConverted(const std::string& outPath, const ConvertedScene& converted, std::string* why) {
  return WriteConverted(outPath, ViewOf(converted), why);
}

bool WriteConverted(const std::string& outPath, const ConvertedSceneView& converted, std::string* why) {
  OutputSet out(Files::ContainingFolder(outPath));
  for (const ConvertedTextureView& t : converted.textures)
    if (!out.Add(t.fileName, t.bytes, t.size, why)) return false;
  return out.Add(Files::Name(outPath), converted.sceneFile, converted.sceneSize, why) && out.Commit(why);
}

bool CheckOutput(const std::string& outPath, std::string* why) {
  const std::string outDir = Files::ContainingFolder(outPath);
  struct stat st;
  if (stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(why, "cannot write " + outPath + ": the folder " + outDir + " does not exist");
  if (stat(outPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(why, "cannot write " + outPath + ": it is a folder");
  return true;
}

bool ImportScene(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                 const WarningSink& warn, ImportSummary* summary, std::string* why) {
  const auto start = std::chrono::steady_clock::now();
  *summary = ImportSummary();
  if (!CheckOptions(options, why) || !CheckOutput(outPath, why)) return false;
  ConvertedScene converted;
  if (!ConvertFile(inPath, outPath, options, warn, &converted, summary, why)) return false;
  if (!WriteConverted(outPath, converted, why)) return false;
  StoreCachedTextures(options.textureCache, converted, *summary);
  summary->totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

bool ImportFromMemory(const void* data, size_t size, const char* hint, const ImportOptions& options,
                      const WarningSink& warn, ConvertedScene* out, ImportSummary* summary, std::string* why) {
  *summary = ImportSummary();
  if (!CheckOptions(options, why)) return false;
  Assimp::Importer importer;
  Configure(importer);
  importer.SetIOHandler(new NoFiles);  // files a scene names (buffers, pictures) are not opened
  std::vector<uint8_t> fixed;
  if (FillInverseBindMatrices(static_cast<const uint8_t*>(data), size, &fixed)) {
    data = fixed.data();
    size = fixed.size();
  }
  const aiScene* scene = Read(
      importer, "the scene", [&] { return importer.ReadFileFromMemory(data, size, kReadFlags, hint); }, why);
  if (!scene) return false;
  ConvertInput in;
  in.scene = scene;
  in.format = Extension(hint ? hint : "");
  in.outStem = "scene";
  return ConvertScene(in, options, warn, out, summary, why);
}

// --------------------------------------------------------------------------------- [WORDS]

bool ParseTextureMode(const std::string& word, TextureMode* mode) {
  if (word == "etc1") *mode = TextureMode::Etc1;
  else if (word == "qortc4") *mode = TextureMode::Qortc4;
  else if (word == "qortc2") *mode = TextureMode::Qortc2;
  else if (word == "rgba") *mode = TextureMode::Rgba;
  else return false;
  return true;
}

const char* PixelTypeName(uint32_t type) {
  switch (type) {
    case QORT_PIXEL_ETC: return "ETC1";
    case QORT_PIXEL_QORTC4: return "QORTC 4 bpp";
    case QORT_PIXEL_QORTC2: return "QORTC 2 bpp";
    case QORT_PIXEL_RGBA8888: return "RGBA 8888";
    case QORT_PIXEL_RGBA4444: return "RGBA 4444";
    default: return "other";
  }
}

std::string UsageText() {
  return R"(Usage: mox-import IN OUT.MOX [options]
       mox-import IN --list
Converts a 3D scene (glTF 2.0 .gltf/.glb, FBX, Collada .dae, OBJ, 3DS, DirectX .x, MD5 and the
other formats of Open Asset Import Library) into a MOX scene and its textures as QOR files in
the folder of OUT.MOX, for MoxPlayer and mox-view.

Options:
  --textures=etc1|qortc4|qortc2|rgba
                   texture encoding (default etc1): etc1 gives ETC1 for opaque pictures and
                   RGBA 4444 (alpha only 0 or 255) or RGBA 8888 for pictures with alpha;
                   qortc4 and qortc2 give QORTC at 4 or 2 bits per pixel, alpha kept;
                   rgba gives RGBA 8888 for every picture
  --fps=N          animation frames per second (default 30), stated in the file: mox-view
                   plays it at that rate
  --clip=NAME|INDEX  the one animation clip to sample (default: every clip, see Animation)
  --list           list the animation clips of IN, and which play together, and write nothing
  --watch          after the import, watch IN and the files it led to (buffers, textures)
                   and import again whenever one is saved, until interrupted; a failed
                   import keeps the last good files
  --scale=S        scale the whole scene by S (default 1)
  --max-texture=N  largest texture side after resizing (default 2048)
  --strict         a texture that cannot be found or read is an error, not a warning
  --no-cache       encode every texture, neither taking nor keeping any in the texture cache
  --max-memory=MIB --max-cpu=S
                   limits of the import's child process (default 4096 MiB, 300 s): a file
                   that makes the reading run away ends with one line
  -v, --verbose    accepted as by every program (the summary is printed anyway)
  -h, --help       this text            --version   the program's version

What comes over:
  Nodes with their names and transforms, in the player's axes (Y up, right-handed; files
  whose metadata say Z up are turned). Triangle meshes with normals, the first texture
  coordinates, tangents where a normal map needs them and vertex colours; meshes larger than
  the 16-bit indices allow are split. Points, lines, morph targets, further texture coordinate
  sets and maps the format has no place for are left out, each with one warning line.
  Cameras (horizontal field of view, near, far) and lights: directional, point, spot (its
  outer cone); light intensities above 1 are scaled down to colours of at most 1.
  Animation: node positions, rotations and scales sampled at every frame. The clips play
  together on one time line, as long as the longest (a shorter clip holds its last pose), so
  that each object's own action plays; a clip that animates a node an earlier clip animates
  is left out with a warning naming it. --clip samples one clip alone.
  Skinning: at most four weights per vertex (the heaviest, renormalised), bone batches of at
  most eight bones. The format poses skinned meshes at the first frame of the animation:
  when that frame is not the file's bind pose, vertices weighted to several bones bend a
  little differently from the file's.

Materials:
  Diffuse, ambient and specular colours and maps, shininess to gloss (the player's exponent
  is 2^(10 x gloss + 2)), normal or bump maps (a height map becomes a normal map), opacity.
  Metallic-roughness materials (glTF) are approximated with base colour B, metallic M and
  roughness R as:
    diffuse   = B x (1 - M/2)          (metals keep some diffuse: there is no environment)
    ambient   = diffuse
    specular  = (0.2 x (1 - M) + B x M) x (1 - R)
    gloss     from the exponent 2/R^4 - 2
    opacity   = the base colour's alpha
  The base colour map becomes the diffuse map, the normal map the normal map; metallic-
  roughness, occlusion and emissive maps are left out with a warning.

Textures:
  A texture is looked for as written (absolute, or relative to IN's folder), then by its file
  name alone in IN's folder in any letter case (so C:\Users\me\Wood.PNG is found as wood.png
  beside IN). One not found gets one warning and the material keeps its colour (an error with
  --strict). Pictures are read with stb_image (PNG, JPEG, TGA, BMP, ...), embedded pictures
  too, resized to powers of two, mipmapped and written as NAME.qor beside OUT.MOX.
  Encoded textures are kept in $XDG_CACHE_HOME/moxplayer/textures (~/.cache/moxplayer/...
  when unset), by the picture's bytes and the encoding options: a picture encoded before is
  taken from there, not encoded again (the summary counts them). The cache keeps at most
  1 GiB, the textures used longest ago going first; it may be removed at any time.

The file is read in a child process that may read files but not write, connect to a network
or start programs. Nothing is written unless the whole import succeeds; errors give one line
and exit status 1.
)";
}

}  // namespace MoxImport
