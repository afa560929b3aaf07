// The uber shader's variants through the Khronos reference compiler (glslangValidator), as
// OpenGL ES Shading Language 1.00: Mesa is lenient, a small mobile driver is not.
//
// Every variant of the engine's list (ShaderLibrary::Variants) is compiled, each stage with the
// exact text the driver gets (the define block in front, no "#version": ES 1.00). Variants whose
// define lines differ only in macros a stage never mentions give that stage the same program,
// so each distinct stage text is compiled once. The largest variants are then linked stage by
// stage and what they use is held against the smallest GPU that GLES 2.0 allows (see the limits
// table in keel/UberShader.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keel/Shader.h"

namespace {

namespace fs = std::filesystem;
using Keel::ShaderLibrary;

struct Command {
  int status = -1;
  std::string output;  // standard output and error
};

Command RunCommand(const std::string& command) {
  Command c;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return c;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.output.append(buf, n);
  const int status = pclose(p);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool MentionsWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startOk = at == 0 || !IsWordChar(text[at - 1]);
    const bool endOk = at + word.size() >= text.size() || !IsWordChar(text[at + word.size()]);
    if (startOk && endOk) return true;
  }
  return false;
}

// The define lines of `block` whose macro `stage` mentions: what makes this stage's program.
std::string StageKey(const std::string& block, const std::string& stage) {
  std::string key;
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#define ", 0) != 0) continue;
    const std::string name = line.substr(8, line.find(' ', 8) - 8);
    if (MentionsWord(stage, name)) key += line + "\n";
  }
  return key;
}

std::string Hex(uint32_t v) {
  char s[16];
  snprintf(s, sizeof s, "0x%x", v);
  return s;
}

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/mox-glsl-XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp";
  }
  ~Folder() { fs::remove_all(path); }
};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// --- Resource counting (GLSL ES 1.00, Appendix A: uniforms and varyings packed into rows of
// four components) ------------------------------------------------------------------------------

struct Slot {
  int rows;
  int columns;
};

// Rows and columns of a GL type enum as glslang's reflection prints it (hex); 0 rows for
// samplers, which take texture units instead.
Slot SlotOfGlType(const std::string& hex) {
  static const std::map<std::string, Slot> kTypes = {
      {"1406", {1, 1}}, {"8b50", {1, 2}}, {"8b51", {1, 3}}, {"8b52", {1, 4}},  // float, vecN
      {"1404", {1, 1}}, {"8b53", {1, 2}}, {"8b54", {1, 3}}, {"8b55", {1, 4}},  // int, ivecN
      {"8b56", {1, 1}}, {"8b57", {1, 2}}, {"8b58", {1, 3}}, {"8b59", {1, 4}},  // bool, bvecN
      {"8b5a", {2, 2}}, {"8b5b", {3, 3}}, {"8b5c", {4, 4}},                    // matN
      {"8b5e", {0, 0}}, {"8b60", {0, 0}},                                      // samplers
  };
  const auto it = kTypes.find(hex);
  return it == kTypes.end() ? Slot{-1, -1} : it->second;
}

Slot SlotOfGlslType(const std::string& type) {
  static const std::map<std::string, Slot> kTypes = {
      {"float", {1, 1}}, {"vec2", {1, 2}}, {"vec3", {1, 3}}, {"vec4", {1, 4}},
      {"mat2", {2, 2}},  {"mat3", {3, 3}}, {"mat4", {4, 4}},
  };
  const auto it = kTypes.find(type);
  return it == kTypes.end() ? Slot{-1, -1} : it->second;
}

// Rows needed when the variables are packed as the packing rules do: four-column items take
// rows of their own, three-column ones leave their last column to single columns, two-column
// ones share a row in pairs, and single columns fill what is left.
int PackedRows(const std::vector<Slot>& slots) {
  int rows = 0, freeSingles = 0, pairRows = 0, singles = 0;
  for (const Slot& s : slots) {
    switch (s.columns) {
      case 4: rows += s.rows; break;
      case 3: rows += s.rows; freeSingles += s.rows; break;
      case 2: pairRows += s.rows; break;
      case 1: singles += s.rows; break;
      default: break;
    }
  }
  rows += (pairRows + 1) / 2;
  freeSingles += (pairRows % 2) * 2;
  const int left = singles > freeSingles ? singles - freeSingles : 0;
  return rows + (left + 3) / 4;
}

// What one stage uses, from glslangValidator's reflection of that stage linked alone.
struct StageUse {
  std::vector<Slot> uniforms;
  int samplers = 0;
  std::vector<Slot> inputs;  // the vertex stage's attributes
  bool ok = false;
};

StageUse Reflect(const std::string& file) {
  StageUse use;
  const Command c = RunCommand(std::string(MOX_GLSLANG_VALIDATOR) + " -l -q " + file);
  if (c.status != 0) {
    ADD_FAILURE() << file << " does not link alone:\n" << c.output;
    return use;
  }
  std::istringstream lines(c.output);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == ':' && line.find(' ') != std::string::npos) {
      section = line;
      continue;
    }
    const size_t type = line.find(", type ");
    const size_t size = line.find(", size ");
    if (type == std::string::npos || size == std::string::npos) continue;
    Slot slot = SlotOfGlType(line.substr(type + 7, line.find(',', type + 7) - type - 7));
    EXPECT_GE(slot.rows, 0) << "a type the count does not know: " << line;
    slot.rows *= std::atoi(line.c_str() + size + 7);
    if (section == "Uniform reflection:") {
      if (slot.rows == 0) ++use.samplers;
      else use.uniforms.push_back(slot);
    } else if (section == "Pipeline input reflection:") {
      use.inputs.push_back(slot);
    }
  }
  use.ok = true;
  return use;
}

// The varyings a vertex text declares (after preprocessing): "varying highp vec3 wvLightL[3];".
std::vector<Slot> Varyings(const std::string& vertexFile) {
  std::vector<Slot> out;
  const Command c = RunCommand(std::string(MOX_GLSLANG_VALIDATOR) + " -E " + vertexFile);
  std::istringstream lines(c.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, type, name;
    if (!(words >> word) || word != "varying") continue;
    while (words >> word) {
      if (word == "highp" || word == "mediump" || word == "lowp") continue;
      if (type.empty()) type = word;
      else { name = word; break; }
    }
    Slot slot = SlotOfGlslType(type);
    EXPECT_GE(slot.rows, 0) << "a varying type the count does not know: " << line;
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos) slot.rows *= std::atoi(name.c_str() + bracket + 1);
    out.push_back(slot);
  }
  return out;
}

int Rows(const std::vector<Slot>& slots) {
  int n = 0;
  for (const Slot& s : slots) n += s.rows;
  return n;
}

// The minimums of OpenGL ES 2.0: what the smallest conforming GPU offers.
constexpr int kMinVertexUniformVectors = 128;
constexpr int kMinFragmentUniformVectors = 16;
constexpr int kMinVaryingVectors = 8;
constexpr int kMinVertexAttribs = 8;
constexpr int kMinTextureUnits = 8;
constexpr int kMinVertexTextureUnits = 0;

class ShaderPortability : public ::testing::Test {
 protected:
  void SetUp() override { library.Init(); }
  ShaderLibrary library;
};

TEST_F(ShaderPortability, EveryVariantCompilesAsGlslEs100WithTheReferenceCompiler) {
  const std::vector<Keel::ShaderVariant> variants = ShaderLibrary::Variants();
  ASSERT_FALSE(variants.empty());
  const std::string stages[2] = {library.VertexSource().c_str(), library.FragmentSource().c_str()};
  const char* const suffix[2] = {".vert", ".frag"};

  Folder dir;
  std::vector<std::string> files;
  std::map<std::string, std::vector<uint32_t>> variantsOfFile;
  for (int s = 0; s < 2; ++s) {
    std::map<std::string, std::string> fileOfKey;
    for (const Keel::ShaderVariant& v : variants) {
      const uint32_t flags = v.flags;
      const std::string block = ShaderLibrary::DefineBlock(flags, v.lighting).c_str();
      const std::string key = StageKey(block, stages[s]);
      auto found = fileOfKey.find(key);
      if (found == fileOfKey.end()) {
        const std::string name = "v" + std::to_string(files.size()) + suffix[s];
        WriteText(dir.path + "/" + name, block + stages[s]);
        files.push_back(name);
        found = fileOfKey.emplace(key, name).first;
      }
      variantsOfFile[found->second].push_back(flags);
    }
  }
  printf("%zu variants, %zu distinct stage texts\n", variants.size(), files.size());

  // Two batches side by side; each prints the name of every file and the errors under it.
  Command batch[2];
  std::thread workers[2];
  for (int b = 0; b < 2; ++b) {
    std::string command = "cd " + dir.path + " && " + MOX_GLSLANG_VALIDATOR;
    for (size_t i = size_t(b); i < files.size(); i += 2) command += " " + files[i];
    workers[b] = std::thread([&batch, b, command] { batch[b] = RunCommand(command); });
  }
  for (std::thread& w : workers) w.join();

  std::set<std::string> listed;
  for (const Command& c : batch) {
    std::istringstream lines(c.output);
    std::string file;
    for (std::string line; std::getline(lines, line);) {
      if (variantsOfFile.count(line)) {
        file = line;
        listed.insert(line);
        continue;
      }
      if (line.empty() || line.rfind("ERROR: ", 0) != 0) continue;
      const std::vector<uint32_t>& of = variantsOfFile[file];
      ADD_FAILURE() << file << " (flags " << (of.empty() ? "?" : Hex(of[0])) << " and " << of.size() - 1
                    << " variant(s) more): " << line;
    }
    EXPECT_EQ(c.status, 0) << c.output.substr(0, 4000);
  }
  EXPECT_EQ(listed.size(), files.size()) << "every file was compiled";
}

// The variants with the most options (no flag set a material can have holds all of their flags
// and more), each linked stage by stage, against the GLES 2.0 minimums, printed as a table. For
// the general lighting and for three lights of each one type, the heaviest specialised ones
// (three spot lights need the most of the specialised sets; over every lighting the general one
// needs the most, checked once for the notes).
TEST_F(ShaderPortability, TheLargestVariantsFitTheSmallestGles2Gpu) {
  const std::vector<uint32_t> flagSets = ShaderLibrary::MaterialFlagSets();
  std::vector<uint32_t> largest;
  for (uint32_t a : flagSets) {
    bool covered = false;
    for (uint32_t b : flagSets) covered = covered || (b != a && (a & b) == a);
    if (!covered) largest.push_back(a);
  }
  ASSERT_FALSE(largest.empty());
  std::vector<int32_t> lightings = {Keel::kGeneralLights};
  for (int32_t type : {Keel::LightDirectional, Keel::LightPoint, Keel::LightSpot}) {
    Keel::LightSet three;
    three.count = 3;
    for (int32_t& t : three.types) t = type;
    ASSERT_GE(three.Index(), 0);
    lightings.push_back(three.Index());
  }

  Folder dir;
  printf("| flags | lighting | vertex uniform vectors (%d) | fragment uniform vectors (%d) | varyings (%d) | "
         "attributes (%d) | texture units (%d) | vertex texture units (%d) |\n",
         kMinVertexUniformVectors, kMinFragmentUniformVectors, kMinVaryingVectors, kMinVertexAttribs,
         kMinTextureUnits, kMinVertexTextureUnits);
  for (int32_t lighting : lightings) {
    const std::string lightingName = lighting == Keel::kGeneralLights ? " general" : ShaderLibrary::LightingName(lighting).c_str();
    for (uint32_t flags : largest) {
      const std::string what = Hex(flags) + lightingName;
      const std::string block = ShaderLibrary::DefineBlock(flags, lighting).c_str();
      const std::string base = dir.path + "/" + Hex(flags) + "_" + std::to_string(lighting + 2);
      WriteText(base + ".vert", block + library.VertexSource().c_str());
      WriteText(base + ".frag", block + library.FragmentSource().c_str());
      const StageUse v = Reflect(base + ".vert"), f = Reflect(base + ".frag");
      ASSERT_TRUE(v.ok && f.ok) << what;
      // The counts below pass at 0 when nothing was read: the largest variants have a matrix
      // and attributes in the vertex stage and uniforms and textures in the fragment stage.
      ASSERT_FALSE(v.uniforms.empty()) << what << ": no vertex uniforms read from the reflection";
      ASSERT_FALSE(v.inputs.empty()) << what << ": no attributes read from the reflection";
      ASSERT_FALSE(f.uniforms.empty()) << what << ": no fragment uniforms read from the reflection";
      ASSERT_GT(f.samplers, 0) << what << ": no samplers read from the reflection";
      const std::vector<Slot> varyings = Varyings(base + ".vert");
      ASSERT_FALSE(varyings.empty()) << what << ": no varyings read from the shader text";
      const int vertexVectors = PackedRows(v.uniforms), fragmentVectors = PackedRows(f.uniforms);
      const int varyingVectors = PackedRows(varyings);
      printf("| %s |%s | %d (%d rows) | %d (%d rows) | %d (%d rows) | %d | %d | %d |\n", Hex(flags).c_str(),
             lightingName.c_str(), vertexVectors, Rows(v.uniforms), fragmentVectors, Rows(f.uniforms),
             varyingVectors, Rows(varyings), Rows(v.inputs), f.samplers, v.samplers);
      EXPECT_LE(vertexVectors, kMinVertexUniformVectors) << what;
      EXPECT_LE(fragmentVectors, kMinFragmentUniformVectors) << what;
      EXPECT_LE(varyingVectors, kMinVaryingVectors) << what;
      EXPECT_LE(Rows(v.inputs), kMinVertexAttribs) << what;
      EXPECT_LE(f.samplers, kMinTextureUnits) << what;
      EXPECT_LE(v.samplers, kMinVertexTextureUnits) << what;
    }
  }
}

}  // namespace
