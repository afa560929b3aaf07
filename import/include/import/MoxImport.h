// MoxImport: converts what Open Asset Import Library reads (glTF 2.0, FBX, Collada, OBJ, 3DS,
// DirectX .x, MD5, ...) into a MOX scene and its textures as QOR files beside it.
//
// Use:
//     MoxImport::ImportOptions options;            // defaults: ETC1 textures, 30 fps, every clip
//     MoxImport::ImportSummary summary;
//     std::string why;
//     auto warn = [](const std::string& line) { fprintf(stderr, "warning: %s\n", line.c_str()); };
//     if (!MoxImport::ImportScene("robot.gltf", "out/robot.MOX", options, warn, &summary, &why)) ...why...

//
// What comes over (the usage text, UsageText(), says the same to the user):
//   - the node tree with names and transforms, in the player's axes (Y up, right-handed; the
//     library turns other files' axes into these) and scaled by `scale`;
//   - triangle meshes, interleaved, with 16-bit indices (larger meshes are split), normals, the
//     first texture coordinates, tangents where a normal map needs them and colours where present;
//   - materials (colours, shininess as gloss, diffuse / specular level / gloss / normal maps,
//     opacity), metallic-roughness materials approximated;
//   - textures from files or embedded, resized to powers of two, mipmapped and encoded as QOR;
//   - cameras, lights, the animation clips sampled per frame on one time line (clips animating
//     the same node: the first), skinning in bone batches of at most eight bones.
// Everything left out gets one warning line through the sink. Nothing is written unless the
// whole import succeeds: the files are written under temporary names in the target folder and
// renamed at the end; every failure removes them.
//
// Not here: drawing, morph targets, more than one texture coordinate set, cube maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/FrameRate.h"

namespace MoxImport {

enum class TextureMode { Etc1, Qortc4, Qortc2, Rgba };

struct ImportOptions {
  TextureMode textures = TextureMode::Etc1;
  double fps = 30.0;          // animation frames per second of the clip's time
  std::string clip;           // the one clip to sample, by name or index; empty: every clip that
                              // animates other nodes than the clips before it, on one time line
  double scale = 1.0;         // uniform scale of the whole scene
  bool strict = false;        // a texture that cannot be found or read is an error
  uint32_t maxTextureSize = 2048;  // largest texture side after resizing
  std::string textureCache;   // a folder of encoded textures (import/ImportCache.h) looked up
                              // before encoding; empty: every texture is encoded
  bool live = false;          // an import made again at every save, for a viewer: the library's
                              // steps that only make the result smaller or quicker to draw
                              // (joining vertices its writer already shared, reordering
                              // triangles for the vertex cache) are left out; the same picture
};

// The ranges of the options, checked in this one place: false with a line naming the option
// as the program spells it ("--fps must be ...").
constexpr double kMaxFps = kMaxFramesPerSecond;
constexpr uint32_t kMaxTextureSide = 16384;
bool CheckOptions(const ImportOptions& options, std::string* why);

struct TextureSummary {
  std::string file;     // the QOR file written beside the scene
  std::string source;   // where the picture came from (a path, or "embedded N")
  uint32_t pixelType;   // a QORT_PIXEL_* value
  uint32_t width, height;
};

struct ImportSummary {
  int nodes = 0, meshNodes = 0, lights = 0, cameras = 0;
  int meshes = 0, triangles = 0, vertices = 0, materials = 0;
  int bones = 0, batches = 0;
  int frames = 0;
  double fps = 0.0;
  std::vector<std::string> clips;    // names of the clips sampled; empty without animation
  std::vector<TextureSummary> textures;
  std::vector<std::string> filesRead;  // the input and the files it led to (buffers, textures)
  int warnings = 0;
  int texturesFromCache = 0;         // textures taken from the texture cache, not encoded
  double textureSeconds = 0.0;       // decoding, resizing and encoding textures
  double totalSeconds = 0.0;
};

struct ClipInfo {
  std::string name;
  double seconds;
  int channels;
  int leftOutFor = -1;  // -1: plays by default; else the earlier clip that animates one of its nodes
};

using WarningSink = std::function<void(const std::string& line)>;

// The animation clips of a file, in order, with which of them play together by default.
bool ListClips(const std::string& inPath, std::vector<ClipInfo>* clips, std::string* why);

// Reads inPath and writes outPath (a .MOX file) and its QOR textures in outPath's folder.
bool ImportScene(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                 const WarningSink& warn, ImportSummary* summary, std::string* why);

// A converted scene in memory: the MOX file and its textures, named as they are to be written.
struct ConvertedTexture {
  std::string fileName;
  std::vector<uint8_t> bytes;
  std::string cacheKey;  // encoded by this conversion, to be stored under this key; empty: not
};
struct ConvertedScene {
  std::vector<uint8_t> sceneFile;
  std::vector<ConvertedTexture> textures;
};
// The same seen in bytes held elsewhere (a child's result, in its parent's buffer): valid as
// long as those bytes are.
struct ConvertedTextureView {
  std::string fileName;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  std::string cacheKey;
};
struct ConvertedSceneView {
  const uint8_t* sceneFile = nullptr;
  size_t sceneSize = 0;
  std::vector<ConvertedTextureView> textures;
};
ConvertedSceneView ViewOf(const ConvertedScene& converted);

// ImportScene in two halves: the conversion, which reads inPath (and the files it names) and
// writes nothing (outPath's name names the textures of embedded pictures), and the writing of
// its result as outPath and its textures beside it, all or nothing.
bool ConvertFile(const std::string& inPath, const std::string& outPath, const ImportOptions& options,
                 const WarningSink& warn, ConvertedScene* out, ImportSummary* summary, std::string* why);
bool WriteConverted(const std::string& outPath, const ConvertedScene& converted, std::string* why);
bool WriteConverted(const std::string& outPath, const ConvertedSceneView& converted, std::string* why);
// Whether outPath can be written: its folder exists and it is no folder itself.
bool CheckOutput(const std::string& outPath, std::string* why);

// The same conversion from bytes in memory, with nothing read from or written to disk: textures
// must be embedded. `hint` is the file extension that tells the format ("gltf", "glb", "obj", ...).
bool ImportFromMemory(const void* data, size_t size, const char* hint, const ImportOptions& options,
                      const WarningSink& warn, ConvertedScene* out, ImportSummary* summary, std::string* why);

// Parses `--textures=` values and the like; false for an unknown word.
bool ParseTextureMode(const std::string& word, TextureMode* mode);
const char* PixelTypeName(uint32_t pixelType);

// The program's usage text (options, the material mapping, the texture rules).
std::string UsageText();

}  // namespace MoxImport
