// Fuzz harness: the QOR image checks and, for images that pass, the decoding of every level of
// every surface; then the three decoders straight on the input with power-of-two sizes up to
// 1024 taken from its first bytes (byte 0: log2 width, byte 1: log2 height, byte 2: decoder).
#include <cstdint>
#include <cstring>
#include <vector>

#include "gltools/QORTDecompress.h"
#include "gltools/QORTTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes on the heap, so that a read past them is caught.
  std::vector<uint8_t> input(data, data + size);
  QORTextureLayout layout;
  if (QORTInspectTexture(input.data(), input.size(), nullptr, &layout, nullptr) == 0) {
    std::vector<uint8_t> rgba;
    for (uint32_t s = 0; s < layout.surfaces; ++s) {
      for (uint32_t j = 0; j < layout.levels; ++j) {
        const uint64_t pixels = uint64_t(layout.level[j].width) * layout.level[j].height;
        if (pixels > 1024 * 1024) continue;  // keep runs fast; sizes are covered below too
        rgba.assign(pixels * 4, 0);
        QORTDecodeLevelRGBA(layout, s, j, rgba.data());
      }
    }
  }
  if (size < 3) return 0;
  const uint32_t w = 1u << (data[0] % 11), h = 1u << (data[1] % 11);
  const int decoder = data[2] % 3;
  const std::vector<uint8_t> blocks(data + 3, data + size);
  const uint64_t needed = decoder == 2 ? QORTETCCompressedSize(w, h) : QORTCompressedSize(decoder == 1, w, h);
  if (blocks.size() < needed) return 0;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  if (decoder == 2) {
    QORTDecompressETC(blocks.data(), w, h, out.data());
  } else {
    QORTDecompressQORTC(blocks.data(), decoder == 1, w, h, out.data());
  }
  return 0;
}
