// Where the textures a material names come from: files found beside the input, or pictures
// embedded in it. Keeps what it found, and the encoded textures of one import for writing.
//
// Use:
//     TextureResolver resolver(scene, "/home/me/models", "robot");
//     std::string key, source;
//     if (resolver.Find("wood.png", &key, &source) != TextureLookup::Missing) {
//       TextureResolver::Source bytes; Picture picture;
//       if (resolver.Read("wood.png", &bytes, &why) && TextureResolver::Decode(bytes, &picture, &why))
//         ...encode, then resolver.Emit(...)
//     }
#pragma once

#include "ImportTextures.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct aiScene;
struct aiTexture;

namespace MoxImport {

enum class TextureLookup { Missing, File, Embedded };

class TextureResolver {
 public:
  // Without an input folder (an import from memory) only embedded pictures are found.
  TextureResolver(const aiScene* scene, std::string inputDir, std::string outStem)
      : scene_(scene), inputDir_(std::move(inputDir)), outStem_(std::move(outStem)) {}

  // Where a material's texture name leads: `key` tells one picture from another, `source`
  // names it for people.
  TextureLookup Find(const std::string& written, std::string* key, std::string* source);
  // A picture's bytes as stored: a file's whole content, or embedded data (raw BGRA texels when
  // texelsWide > 0, else a compressed picture).
  struct Source {
    std::vector<uint8_t> own;  // a file's content (data points into it)
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t texelsWide = 0, texelsHigh = 0;
  };
  // The bytes of the picture a name found by Find leads to.
  bool Read(const std::string& written, Source* out, std::string* why);
  // The picture in them.
  static bool Decode(const Source& source, Picture* out, std::string* why);
  // A file name stem for an embedded picture: its own file name where the file gives one.
  std::string EmbeddedStem(const std::string& written) const;

  // Keeps an encoded texture for writing; Take hands them all over.
  void Emit(const std::string& fileName, std::vector<uint8_t> bytes, std::string cacheKey = "") {
    outputs_.push_back({fileName, std::move(bytes), std::move(cacheKey)});
  }
  std::vector<ConvertedTexture> Take() { return std::move(outputs_); }
  // The picture files found, for watching (a name found missing may appear later: not listed).
  std::vector<std::string> FilesFound() const {
    std::vector<std::string> files;
    for (const auto& f : found_)
      if (!f.second.empty()) files.push_back(f.second);
    return files;
  }

 private:
  // The embedded picture a name leads to ("*3", or a file name the library matches), and its index.
  const aiTexture* Embedded(const std::string& written, size_t* index) const;

  const aiScene* scene_;
  std::string inputDir_;
  std::string outStem_;
  std::map<std::string, std::string> found_;  // written name -> file path ("" when none)
  std::vector<ConvertedTexture> outputs_;
};

}  // namespace MoxImport
