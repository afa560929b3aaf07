// libFuzzer harness of the importer on glTF input (text .gltf, or binary .glb when the bytes
// start with "glTF"): the whole conversion runs in memory, textures embedded or none.
#include "import/MoxImport.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool glb = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  MoxImport::ImportOptions options;
  options.maxTextureSize = 64;  // small textures keep the runs fast
  MoxImport::ConvertedScene converted;
  MoxImport::ImportSummary summary;
  std::string why;
  MoxImport::ImportFromMemory(data, size, glb ? "glb" : "gltf", options, nullptr, &converted, &summary, &why);
  return 0;
}
