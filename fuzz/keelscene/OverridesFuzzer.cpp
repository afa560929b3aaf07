// Material override file reader against the material names of a small scene. Besides memory
// errors it checks that the list has one entry per material and that no key or value holds a
// line end (and no key a space). Dictionary: overrides.dict.
#include "keelscene/MaterialOverrides.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kNames = {"Skin", "Dark Wood", "Metal", "", "Skin"};
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<KeelScene::MaterialOverride> overrides;
  KeelScene::ApplyOverrideText(text, size, kNames, overrides);
  if (overrides.size() != kNames.size()) std::abort();
  for (const KeelScene::OverridePair& p : KeelScene::SplitOverrideLines(text, size)) {
    if (p.key.find_first_of(" \r\n") != std::string::npos) std::abort();
    if (p.value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
