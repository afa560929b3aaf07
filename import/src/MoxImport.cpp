// Reading with the library, the texture sources, writing the results without leaving half a
// result behind, and the usage text.
//
// Sections: [READ] [TEXTURES] [OUTPUT] [IMPORT] [WORDS]
#include "import/MoxImport.h"

#include "SceneImport.h"

#include "gltools/QORTTexture.h"
#include "scene/SceneModel.h"
#include "scene/SceneWriter.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <fcntl.h>     // open for the temporary files
#include <sys/stat.h>  // checking the output folder
#include <unistd.h>    // write, close, unlink, getpid

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>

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

std::string Folder(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string Stem(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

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

// ------------------------------------------------------------------------------ [TEXTURES]

TextureLookup TextureResolver::Find(const std::string& written, std::string* key, std::string* source) {
  if (const aiTexture* t = scene_->GetEmbeddedTexture(written.c_str())) {
    size_t index = 0;
    for (unsigned i = 0; i < scene_->mNumTextures; ++i)
      if (scene_->mTextures[i] == t) index = i;
    *key = "*" + std::to_string(index);
    *source = "embedded picture " + std::to_string(index);
    return TextureLookup::Embedded;
  }
  if (!written.empty() && written[0] == '*') return TextureLookup::Missing;  // an index the file lacks
  if (!readFiles_) return TextureLookup::Missing;
  auto it = found_.find(written);
  if (it == found_.end()) it = found_.emplace(written, FindTextureFile(written, inputDir_)).first;
  if (it->second.empty()) return TextureLookup::Missing;
  *key = it->second;
  *source = it->second;
  return TextureLookup::File;
}

bool TextureResolver::Decode(const std::string& written, Picture* out, std::string* error) {
  if (const aiTexture* t = scene_->GetEmbeddedTexture(written.c_str())) {
    if (!t->pcData) {
      *error = "the embedded picture has no data";
      return false;
    }
    if (t->mHeight == 0) return DecodePicture(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, out, error);
    return PictureFromBGRA(reinterpret_cast<const uint8_t*>(t->pcData), t->mWidth, t->mHeight, out, error);
  }
  auto it = found_.find(written);
  if (it == found_.end() || it->second.empty()) {
    *error = "not found";
    return false;
  }
  std::vector<uint8_t> bytes;
  return ReadWholeFile(it->second, &bytes, error) && DecodePicture(bytes.data(), bytes.size(), out, error);
}

std::string TextureResolver::EmbeddedStem(const std::string& written) const {
  const aiTexture* t = scene_->GetEmbeddedTexture(written.c_str());
  size_t index = 0;
  for (unsigned i = 0; i < scene_->mNumTextures; ++i)
    if (scene_->mTextures[i] == t) index = i;
  if (t && t->mFilename.length > 0 && t->mFilename.C_Str()[0] != '*') return t->mFilename.C_Str();
  return outStem_ + "_" + std::to_string(index);
}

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

  bool Add(const std::string& name, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string temp = folder_ + "/." + name + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(entries_.size());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = "cannot write in " + folder_ + ": " + std::strerror(errno);
      return false;
    }
    entries_.push_back({temp, folder_ + "/" + name});
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = "cannot write " + entries_.back().final + ": " + std::strerror(errno);
        close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
      *error = "cannot write " + entries_.back().final + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // Textures first and the scene last, so that a scene never names a texture not yet there.
  bool Commit(std::string* error) {
    for (const Entry& e : entries_) {
      if (rename(e.temp.c_str(), e.final.c_str()) != 0) {
        *error = "cannot write " + e.final + ": " + std::strerror(errno);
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

bool Convert(const aiScene* scene, const std::string& format, const std::string& inputDir, bool readFiles,
             const std::string& outStem,
             const ImportOptions& options, const WarningSink& warn, std::vector<uint8_t>* sceneFile,
             std::vector<ConvertedTexture>* textures, ImportSummary* summary, std::string* error) {
  TextureResolver resolver(scene, inputDir, readFiles, outStem);
  SceneModel model;
  const bool ok = ConvertScene(scene, options, warn, resolver, format, &model, summary, error);
  if (ok) {
    std::string why;
    sceneFile->clear();
    // The first text attachment says the rate the animation was sampled at, for players
    // ("key=value" lines).
    char rate[48];
    std::snprintf(rate, sizeof rate, "fps=%.9g\n", options.fps);
    SceneWriteOptions write;
    write.attachment1 = rate;
    write.attachment1Size = uint32_t(std::strlen(rate));
    if (SceneWrite(model, *sceneFile, write, &why) != 0) {
      *error = "the scene cannot be written: " + why;
      model.Release();
      return false;
    }
    *textures = std::move(resolver.outputs);
  }
  model.Release();
  return ok;
}

bool CheckOptions(const ImportOptions& o, std::string* error) {
  if (!(o.fps > 0 && o.fps <= 1000)) {
    *error = "--fps must be above 0 and at most 1000";
    return false;
  }
  if (!(o.scale > 0 && std::isfinite(o.scale))) {
    *error = "--scale must be a positive number";
    return false;
  }
  return true;
}

}  // namespace

// -------------------------------------------------------------------------------- [IMPORT]

bool ListClips(const std::string& inPath, std::vector<ClipInfo>* clips, std::string* error) {
  Assimp::Importer importer;
  Configure(importer);
  const aiScene* scene = importer.ReadFile(inPath, aiProcess_ValidateDataStructure);
  if (!scene) {
    *error = "cannot read " + inPath + ": " + LibraryReason(importer);
    return false;
  }
  clips->clear();
  for (unsigned i = 0; i < scene->mNumAnimations; ++i) {
    const aiAnimation* a = scene->mAnimations[i];
    const double tps = a->mTicksPerSecond > 0 ? a->mTicksPerSecond : 25.0;
    clips->push_back({a->mName.C_Str(), a->mDuration / tps, static_cast<int>(a->mNumChannels)});
  }
  return true;
}

bool ImportScene(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                 const WarningSink& warn, ImportSummary* summary, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  *summary = ImportSummary();
  if (!CheckOptions(options, error)) return false;
  const std::string outDir = Folder(outPath);
  struct stat st;
  if (stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "cannot write " + outPath + ": the folder " + outDir + " does not exist";
    return false;
  }
  if (stat(outPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "cannot write " + outPath + ": it is a folder";
    return false;
  }
  if (stat(inPath.c_str(), &st) != 0) {
    *error = "cannot read " + inPath + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot read " + inPath + ": not a file";
    return false;
  }
  Assimp::Importer importer;
  Configure(importer);
  const aiScene* scene = importer.ReadFile(inPath, kReadFlags);
  if (!scene) {
    *error = "cannot read " + inPath + ": " + LibraryReason(importer);
    return false;
  }
  if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
    *error = "cannot read " + inPath + ": the library read an incomplete scene";
    return false;
  }
  std::vector<uint8_t> sceneFile;
  std::vector<ConvertedTexture> textures;
  const std::string stem = Stem(outPath);
  if (!Convert(scene, Extension(inPath), Folder(inPath), true, stem, options, warn, &sceneFile, &textures, summary, error)) return false;
  OutputSet out(outDir);
  for (const ConvertedTexture& t : textures)
    if (!out.Add(t.fileName, t.bytes, error)) return false;
  const std::string sceneName = outPath.substr(outPath.find_last_of('/') == std::string::npos ? 0 : outPath.find_last_of('/') + 1);
  if (!out.Add(sceneName, sceneFile, error) || !out.Commit(error)) return false;
  summary->totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

bool ImportFromMemory(const void* data, size_t size, const char* hint, const ImportOptions& options,
                      const WarningSink& warn, std::vector<uint8_t>* sceneFile,
                      std::vector<ConvertedTexture>* textures, ImportSummary* summary, std::string* error) {
  *summary = ImportSummary();
  if (!CheckOptions(options, error)) return false;
  Assimp::Importer importer;
  Configure(importer);
  importer.SetIOHandler(new NoFiles);  // files a scene names (buffers, pictures) are not opened
  const aiScene* scene = importer.ReadFileFromMemory(data, size, kReadFlags, hint);
  if (!scene) {
    *error = "cannot read the scene: " + LibraryReason(importer);
    return false;
  }
  if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) {
    *error = "cannot read the scene: the library read an incomplete scene";
    return false;
  }
  return Convert(scene, Extension(hint ? hint : ""), std::string(), false, "scene", options, warn, sceneFile, textures, summary, error);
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
  --clip=NAME|INDEX  the animation clip to sample (default the first)
  --list           list the animation clips of IN and write nothing
  --scale=S        scale the whole scene by S (default 1)
  --max-texture=N  largest texture side after resizing (default 2048)
  --strict         a texture that cannot be found or read is an error, not a warning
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
  Animation: node positions, rotations and scales sampled at every frame of the clip.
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

Nothing is written unless the whole import succeeds; errors give one line and exit status 1.
)";
}

}  // namespace MoxImport
