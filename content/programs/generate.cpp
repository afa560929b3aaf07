// mox-content: writes the demo's data into a folder (the folder of the programs).
//
// Usage: mox-content OUTPUT_FOLDER
// Writes OUTPUT_FOLDER/soundtrack.mp3 and OUTPUT_FOLDER/skellington/ (the scene
// "skellington.MOX", the override file "skellington.aug" and the textures as QOR files). The
// output depends on nothing but this program, so two runs give the same bytes. Exit code 0 on
// success, 1 with a reason on standard error otherwise.
#include "content/DemoContent.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "program/ProgramInfo.h"

int main(int argc, char** argv) {
  const MoxProgram::Usage usage = {
      "mox-content", "OUTPUT_FOLDER",
      "Writes the demo's data into OUTPUT_FOLDER: soundtrack.mp3 and skellington/ (the scene,\n"
      "its override file and its textures). The same bytes on every run.\n",
      nullptr};
  if (MoxProgram::AnswerHelpOrVersion(argc, argv, usage)) return MoxProgram::kExitSuccess;
  const bool verbose = MoxProgram::TakeVerbose(argc, argv);
  if (argc != 2) return MoxProgram::UsageError(usage.name, "expected one OUTPUT_FOLDER");
  if (argv[1][0] == '-') return MoxProgram::UsageError(usage.name, "unknown option '%s'", argv[1]);
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  if (verbose) std::fprintf(stderr, "mox-content: writing the demo's data into %s\n", argv[1]);
  if (!MoxContent::WriteDemoContent(argv[1], &why)) {
    std::fprintf(stderr, "mox-content: %s\n", why.c_str());
    return 1;
  }
  if (verbose) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "mox-content: wrote %s/soundtrack.mp3 and %s/skellington/ in %.1f s\n", argv[1], argv[1],
                 took.count());
  }
  return 0;
}
