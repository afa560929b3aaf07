// Material overrides: a few per-material engine options read from a small text file beside
// the scene (".aug"), one entry per scene material.
//
// File format: 8-bit text, one "KEY VALUE" pair a line. The key runs from the start of the
// line to the first space, the value from after that space to the first carriage return or
// line feed (values may hold spaces). A line ends at its line feed; carriage returns and line
// feeds that follow are skipped. "+MATERIAL <name>" starts the section of the first material
// with exactly that name; any other key beginning with "+" starts a section that is ignored.
// Inside a material's section:
//   SPECULAR_LEVEL <number>        specularLevel (percent); a value that is not a finite
//                                  number leaves it as it was
//   AD_LOCK <true|...>             adLock := value is exactly "true"
//   AD_TEXTURE_LOCK <true|...>     adTextureLock := value is exactly "true"
//   REFLECTION_CUBE_MAP <file>     reflectionMapName
//   NORMAL_BUMP <file>             normalMapName
// Other keys, lines before the first section and sections of unknown materials change
// nothing; later lines overwrite earlier ones; a material may have several sections.
// A line without a space is a key with an empty value. Lines have no length limit.
//
// Use: ApplyOverrideText(bytes, size, materialNames, overrides) applies a file's bytes (read by
// the scene file loader, keelscene/SceneFile.h); it sizes `overrides` to one untouched entry
// per material name, and the contents never make it fail.
//
// Does not: read files, check that named textures exist (loading them does), or trim or
// case-fold keys and values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SceneModel;

namespace KeelScene {

// One scene material's options. Entries the file never touches keep these values, which
// match the engine material's own defaults (specular level 1.0 = 100 %, both locks set).
struct MaterialOverride {
  float specularLevel = 100.0f;   // percent: the engine material gets specularLevel * 0.01
  bool adLock = true;             // the engine material's ambientDiffuseLock
  bool adTextureLock = true;      // the engine material's ambientDiffuseTextureLock
  std::string reflectionMapName;  // texture file name; empty = none
  std::string normalMapName;      // texture file name; empty = none
};

struct OverridePair {
  std::string key;
  std::string value;
};

// First pass: the key and value of every line, in file order.
std::vector<OverridePair> SplitOverrideLines(const char* text, size_t size);

// The scene's material names in material order (a material without a name gives "").
std::vector<std::string> SceneMaterialNames(const SceneModel& scene);

// Position of the first name equal to `name` (exact, case-sensitive), -1 if none.
int FindMaterialName(const std::vector<std::string>& names, const std::string& name);

// Both passes: sizes `overrides` to names.size() fresh entries and applies the text to them.
void ApplyOverrideText(const char* text, size_t size, const std::vector<std::string>& materialNames,
                       std::vector<MaterialOverride>& overrides);

}  // namespace KeelScene
