// Material override file: split into key/value pairs, then applied section by section.
#include "keelscene/MaterialOverrides.h"

#include "scene/SceneModel.h"

#include <cmath>
#include <cstdlib>

namespace KeelScene {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// "%f"-style number at the start of `value` (leading white space allowed); false when the
// value does not start with a number or the number is not finite.
bool ParseNumber(const std::string& value, float& out) {
  // strtof stops at the first character that is no part of the number, so "35 %" gives 35.
  // Infinite and "nan" results are refused, and `out` then keeps its value.
  const char* start = value.c_str();
  char* end = nullptr;
  float number = std::strtof(start, &end);
  if (end == start || !std::isfinite(number)) return false;
  out = number;
  return true;
}

// Keys not listed here, the "+MATERIAL" line's own included, change nothing. A lock is on for
// exactly "true"; "TRUE", or "true" with a trailing space, turns it off.
void ApplyPair(const OverridePair& pair, MaterialOverride& entry) {
  if (pair.key == "SPECULAR_LEVEL") {
    ParseNumber(pair.value, entry.specularLevel);
  } else if (pair.key == "AD_LOCK") {
    entry.adLock = pair.value == "true";
  } else if (pair.key == "AD_TEXTURE_LOCK") {
    entry.adTextureLock = pair.value == "true";
  } else if (pair.key == "REFLECTION_CUBE_MAP") {
    entry.reflectionMapName = pair.value;
  } else if (pair.key == "NORMAL_BUMP") {
    entry.normalMapName = pair.value;
  }
}

}  // namespace

// The key runs to the first space and the value is the rest of the line, so "NORMAL_BUMP old wall"
// gives "old wall". Without a space the value is empty.
std::vector<OverridePair> SplitOverrideLines(const char* text, size_t size) {
  std::vector<OverridePair> pairs;
  if (!text) return pairs;
  size_t pos = 0;
  while (pos < size) {
    size_t lineEnd = pos;
    while (lineEnd < size && !IsLineEnd(text[lineEnd])) ++lineEnd;
    size_t space = pos;
    while (space < lineEnd && text[space] != ' ') ++space;
    OverridePair pair;
    pair.key.assign(text + pos, space - pos);
    if (space < lineEnd) pair.value.assign(text + space + 1, lineEnd - space - 1);
    pairs.push_back(std::move(pair));
    // On to the next line feed, past it and past the line ends that follow it.
    size_t next = lineEnd;
    while (next < size && text[next] != '\n') ++next;
    while (next < size && IsLineEnd(text[next])) ++next;
    // A lone carriage return ends the pair, but the skip goes on to the line feed: "A 1\rB 2\nC 3"
    // gives pairs for A and C.
    pos = next;
  }
  return pairs;
}

std::vector<std::string> SceneMaterialNames(const SceneModel& scene) {
  std::vector<std::string> names;
  if (!scene.materials || scene.numMaterials <= 0) return names;
  names.reserve(size_t(scene.numMaterials));
  for (int32_t i = 0; i < scene.numMaterials; ++i)
    names.emplace_back(scene.materials[i].name ? scene.materials[i].name : "");
  return names;
}

// The first match wins, so of two materials with the same name the later one keeps its defaults.
int FindMaterialName(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return int(i);
  return -1;
}

void ApplyOverrideText(const char* text, size_t size, const std::vector<std::string>& materialNames,
                       std::vector<MaterialOverride>& overrides) {
  overrides.assign(materialNames.size(), MaterialOverride{});
  const std::vector<OverridePair> pairs = SplitOverrideLines(text, size);
  size_t i = 0;
  while (i < pairs.size()) {
    if (pairs[i].key != "+MATERIAL") {
      ++i;
      continue;
    }
    int material = FindMaterialName(materialNames, pairs[i].value);
    size_t j = i;
    // The body runs first for the "+MATERIAL" pair itself, to get j past it; a test up front would
    // stop at its own '+'. A section for an unknown name is walked too, without effect.
    do {
      if (material >= 0) ApplyPair(pairs[j], overrides[size_t(material)]);
      ++j;
    } while (j < pairs.size() && (pairs[j].key.empty() || pairs[j].key[0] != '+'));
    i = j;
  }
}

}  // namespace KeelScene
