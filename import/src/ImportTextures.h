// Textures of an import: finding a named picture the forgiving way, decoding it, and turning it
// into a mipmapped QOR file of the chosen kind.
//
// Use:
//     std::string path = FindTextureFile("C:\\Users\\me\\wood.PNG", "/home/me/models");
//     Picture pic; std::string why;
//     if (!DecodePicture(bytes.data(), bytes.size(), &pic, &why)) ...
//     EncodedTexture tex; EncodeTexture(pic, TextureRole::Colour, options, &tex, &why);
//
// Rows of a Picture go from the bottom of the image up (row 0 holds texture coordinate v = 0,
// as the library's texture coordinates and the QOR writer's first row have it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/MoxImport.h"

namespace MoxImport {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4, rows from the bottom
};

enum class TextureRole { Colour, Normal, Height };

struct EncodedTexture {
  uint32_t pixelType = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> file;  // a complete QOR file
};

// The file a texture name refers to: the name as written (absolute, or relative to the input's
// folder), then its file name alone (after the last '/' or '\') beside the input, in any letter
// case. Empty when none exists.
std::string FindTextureFile(const std::string& written, const std::string& inputDir);

// Source files are read whole, as large as memory allows: the decoders limit what they take.
constexpr size_t kMaxSourceFileBytes = SIZE_MAX;

// Decodes PNG, JPEG, TGA, BMP, ... (stb_image) into RGBA with rows from the bottom.
bool DecodePicture(const uint8_t* bytes, size_t size, Picture* out, std::string* error);
// A picture already in texels, rows from the top, 4 bytes per texel in B, G, R, A order.
bool PictureFromBGRA(const uint8_t* texels, uint32_t width, uint32_t height, Picture* out, std::string* error);

// Resizes to powers of two (at most options.maxTextureSize a side), turns a height map into a
// normal map, and encodes with mipmaps in the pixel type that the mode and the picture's alpha ask.
bool EncodeTexture(const Picture& picture, TextureRole role, const ImportOptions& options,
                   EncodedTexture* out, std::string* error);

// Whether a picture looks like a tangent-space normal map (bluish, red and green around the middle).
bool LooksLikeNormalMap(const Picture& picture);

}  // namespace MoxImport
