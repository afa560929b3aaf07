// Texture names resolved to embedded pictures or files, with the files' paths remembered.
#include "TextureResolver.h"

#include <assimp/scene.h>

#include "foundation/Files.h"

namespace MoxImport {

// Sets index to 0 even when nothing matches, so only the returned pointer tells a hit from a miss.
const aiTexture* TextureResolver::Embedded(const std::string& written, size_t* index) const {
  const aiTexture* t = scene_->GetEmbeddedTexture(written.c_str());
  *index = 0;
  // The library returns just a pointer; its position is recovered here so that "*2" and a file
  // name leading to the same picture share the key "*2".
  if (t)
    for (unsigned i = 0; i < scene_->mNumTextures; ++i)
      if (scene_->mTextures[i] == t) *index = i;
  return t;
}

TextureLookup TextureResolver::Find(const std::string& written, std::string* key, std::string* source) {
  size_t index = 0;
  if (Embedded(written, &index)) {
    *key = "*" + std::to_string(index);
    *source = "embedded picture " + std::to_string(index);
    return TextureLookup::Embedded;
  }
  if (!written.empty() && written[0] == '*') return TextureLookup::Missing;  // an index the file lacks
  if (inputDir_.empty()) return TextureLookup::Missing;
  auto it = found_.find(written);
  // A failed search is stored too, as an empty path, so each name is searched for once per
  // resolver.
  if (it == found_.end()) it = found_.emplace(written, FindTextureFile(written, inputDir_)).first;
  if (it->second.empty()) return TextureLookup::Missing;
  *key = it->second;
  *source = it->second;
  return TextureLookup::File;
}

// For a file, Find must have run with the same name, as Read only consults found_. Pass a fresh
// Source: the file and compressed branches leave texelsWide untouched, and Decode chooses by it.
bool TextureResolver::Read(const std::string& written, Source* out, std::string* why) {
  size_t index = 0;
  if (const aiTexture* t = Embedded(written, &index)) {
    if (!t->pcData) {
      if (why) *why = "the embedded picture has no data";
      return false;
    }
    // Borrowed from the scene, which must outlive the Source.
    out->data = reinterpret_cast<const uint8_t*>(t->pcData);
    // Height 0 marks a compressed picture, whose mWidth is its byte count.
    if (t->mHeight == 0) {
      out->size = t->mWidth;
    } else {
      // Four bytes a texel: 256 by 128 gives 131072. The cast widens before multiplying.
      out->size = size_t(t->mWidth) * t->mHeight * 4;
      out->texelsWide = t->mWidth;
      out->texelsHigh = t->mHeight;
    }
    return true;
  }
  auto it = found_.find(written);
  if (it == found_.end() || it->second.empty()) {
    if (why) *why = "not found";
    return false;
  }
  if (!Files::ReadWholeFile(it->second, kMaxSourceFileBytes, &out->own, why)) return false;
  out->data = out->own.data();
  out->size = out->own.size();
  return true;
}

bool TextureResolver::Decode(const Source& s, Picture* out, std::string* why) {
  if (s.texelsWide > 0) return PictureFromBGRA(s.data, s.texelsWide, s.texelsHigh, out, why);
  return DecodePicture(s.data, s.size, out, why);
}

std::string TextureResolver::EmbeddedStem(const std::string& written) const {
  size_t index = 0;
  const aiTexture* t = Embedded(written, &index);
  // A name starting with '*' is an index reference, so it falls back to outStem_ and the index,
  // such as "robot_2".
  if (t && t->mFilename.length > 0 && t->mFilename.C_Str()[0] != '*') return t->mFilename.C_Str();
  return outStem_ + "_" + std::to_string(index);
}

}  // namespace MoxImport
