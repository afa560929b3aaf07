// The conversion of a scene read by the library into a MOX file and its textures, in memory.
#pragma once

#include <string>
#include <vector>

#include "import/MoxImport.h"

struct aiAnimation;
struct aiScene;

namespace MoxImport {

// What one conversion reads.
struct ConvertInput {
  const aiScene* scene = nullptr;
  std::string format;    // the input's extension in lower case: the library's importers differ in details
  std::string inputDir;  // where texture files are looked for; empty: embedded pictures only
  std::string outStem;   // names the texture files of embedded pictures without a name of their own
};

// A clip's ticks per second: its own, or where it states none the library's default rate (the
// one Open Asset Import Library's own tools assume).
constexpr double kDefaultTicksPerSecond = 25.0;
double TicksPerSecond(const aiAnimation* clip);

// Which clips play together by default: for each clip, -1 when it plays, else the index of the
// earlier played clip that animates one of its nodes already (the clip is then left out).
std::vector<int> ClipClashes(const aiScene* scene);

// Converts the scene into out's MOX file and textures. False with a one-line reason.
bool ConvertScene(const ConvertInput& in, const ImportOptions& options, const WarningSink& warn,
                  ConvertedScene* out, ImportSummary* summary, std::string* why);

}  // namespace MoxImport
