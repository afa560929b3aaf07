// The conversion of a scene read by the library into a MOX scene model, and where its textures
// come from (files found beside the input, or pictures embedded in it).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ImportTextures.h"
#include "import/MoxImport.h"

struct aiScene;
class SceneModel;

namespace MoxImport {

enum class TextureLookup { Missing, File, Embedded };

// Finds, decodes and collects the textures of one import. Without an input folder (an import
// from memory) only embedded pictures are found.
class TextureResolver {
 public:
  TextureResolver(const aiScene* scene, std::string inputDir, bool readFiles, std::string outStem)
      : scene_(scene), inputDir_(std::move(inputDir)), readFiles_(readFiles), outStem_(std::move(outStem)) {}

  // Where a material's texture name leads: `key` tells one picture from another, `source`
  // names it for people.
  TextureLookup Find(const std::string& written, std::string* key, std::string* source);
  bool Decode(const std::string& written, Picture* out, std::string* error);
  // A file name stem for an embedded picture.
  std::string EmbeddedStem(const std::string& written) const;
  // Keeps an encoded texture for writing.
  void Emit(const std::string& fileName, std::vector<uint8_t> bytes) {
    outputs.push_back({fileName, std::move(bytes)});
  }

  std::vector<ConvertedTexture> outputs;

 private:
  const aiScene* scene_;
  std::string inputDir_;
  bool readFiles_;
  std::string outStem_;
  std::map<std::string, std::string> found_;  // written name -> file path
};

// Fills an empty model from the scene. `format` is the input's extension in lower case (the
// library's importers differ in details). False with a one-line reason.
bool ConvertScene(const aiScene* scene, const ImportOptions& options, const WarningSink& warn,
                  TextureResolver& textures, const std::string& format, SceneModel* model, ImportSummary* summary,
                  std::string* error);

}  // namespace MoxImport
