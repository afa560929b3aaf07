// Writes the seed corpus of the QOR fuzz harness: small files of every pixel type made by the
// writer (with mipmaps, a cube map, the old header) and inputs for the decoders on their own.
//   make_qor_corpus DIR
#include <cstdio>
#include <string>
#include <vector>

#include "gltools/QORTDecompress.h"
#include "gltools/QORTextureWriter.h"

namespace {

// Encodes one generated picture into textures and bare block data and saves each result in the
// given folder. main makes a texture for every listed pixel type, then a cube map and an
// old-header texture, and last the decoder inputs, which start with three header bytes. A failed
// step clears ok but later files are still attempted, so the exit status covers the whole set.
bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so the file is closed after a short write too; it also flushes, so a full
  // disk may show only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_qor_corpus DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  std::vector<uint8_t> picture(16 * 16 * 4);
  // Bytes wrap at 256: i = 16 gives 592 + 1 = 593, stored as 81.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 37 + (i >> 4));
  const uint8_t* faces[6] = {picture.data(), picture.data(), picture.data(),
                             picture.data(), picture.data(), picture.data()};
  const uint32_t types[] = {12, 13, 16, 17, 18, 19, 21, 22, 23, 24, 25, 54};
  bool ok = true;
  for (uint32_t type : types) {
    QORTextureWriterDesc desc;
    desc.pixelType = type;
    desc.width = 16;
    desc.height = type == 24 || type == 12 ? 16 : 8;
    desc.mipmaps = true;
    std::vector<uint8_t> file;
    // The call stands left of && so that it runs even when ok is already false.
    ok = QORTEncodeTexture(desc, faces, &file, nullptr) && ok;
    ok = Save(dir + "type" + std::to_string(type) + ".qor", file) && ok;
  }
  QORTextureWriterDesc cube;
  cube.pixelType = QORT_PIXEL_ETC;
  cube.width = cube.height = 4;
  cube.cubeMap = true;
  cube.writeSurfaceCount = false;
  std::vector<uint8_t> file;
  ok = QORTEncodeTexture(cube, faces, &file, nullptr) && Save(dir + "cube_etc.qor", file) && ok;
  QORTextureWriterDesc old;
  old.pixelType = QORT_PIXEL_RGB565;
  old.width = old.height = 2;
  old.oldHeader = true;
  ok = QORTEncodeTexture(old, faces, &file, nullptr) && Save(dir + "old_header.qor", file) && ok;
  // Decoder inputs: log2 sizes, decoder number, then the blocks.
  const struct { uint8_t lw, lh, decoder; } raw[] = {{3, 3, 0}, {4, 2, 1}, {3, 2, 2}, {0, 0, 2}, {1, 1, 0}};
  for (const auto& r : raw) {
    const uint32_t w = 1u << r.lw, h = 1u << r.lh;
    // The fuzz harness drops an input with fewer block bytes than these same functions ask for.
    // {4, 2, 1} becomes 16 x 4 for decoder 1.
    const uint64_t n = r.decoder == 2 ? QORTETCCompressedSize(w, h) : QORTCompressedSize(r.decoder == 1, w, h);
    std::vector<uint8_t> input = {r.lw, r.lh, r.decoder};
    std::vector<uint8_t> blocks(n);
    if (r.decoder == 2) {
      QORTEncodeETC1(picture.data(), w, h, blocks.data());
    } else {
      QORTEncodeQORTC(picture.data(), w, h, r.decoder == 1, true, blocks.data());
    }
    input.insert(input.end(), blocks.begin(), blocks.end());
    ok = Save(dir + "decode_" + std::to_string(r.decoder) + "_" + std::to_string(w) + "x" +
              std::to_string(h), input) && ok;
  }
  return ok ? 0 : 1;
}
