// ScreenshotImage: reading the shell's BMP screenshots and writing PNG files.
//
// DecodeBmp accepts uncompressed 24- and 32-bit BMP images (bottom-up or top-down rows, padded
// to four bytes) from a byte buffer and returns the picture as top-down RGB rows. The buffer is
// outside input: every size is checked before it is used, so a truncated, oversized or hostile
// file gets a reason, never a read past the buffer. WritePng stores an RGB image with libpng;
// DecodePng reads one back (any PNG colour type, converted to RGB; sides up to kMaxImageSide).
//
// Use:   MoxContent::RgbImage img; std::string why;
//        if (!MoxContent::DecodeBmp(bytes.data(), bytes.size(), img, &why)) ... why ...
//        MoxContent::WritePng("shot.png", img, &why);
// Not here: palettes, RLE or bit-field BMPs, and any colour management.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MoxContent {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, top row first
};

constexpr int kMaxImageSide = 16384;

bool DecodeBmp(const uint8_t* data, size_t size, RgbImage& out, std::string* error);
bool WritePng(const char* path, const RgbImage& image, std::string* error);
bool DecodePng(const uint8_t* data, size_t size, RgbImage& out, std::string* error);

}  // namespace MoxContent
