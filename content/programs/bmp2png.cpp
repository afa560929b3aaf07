// mox-bmp2png: turns BMP screenshots into PNG files.
//
// Usage: mox-bmp2png FILE.bmp [FILE.bmp ...]   (--help, --version)
// Each FILE.bmp is written as FILE.png beside it (a name without the ".bmp" ending gets ".png"
// appended). Prints one line per file written; exit code 0 when every file converted, else 1
// with a reason on standard error for each file that failed.
#include "content/ScreenshotImage.h"

#include <strings.h>  // strcasecmp: the .bmp ending in any letter case

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "program/ProgramInfo.h"

int main(int argc, char** argv) {
  const MoxProgram::Usage usage = {
      "mox-bmp2png", "FILE.bmp...",
      "Turns the shell's BMP screenshots into PNG files: each FILE.bmp becomes FILE.png beside\n"
      "it. A name that begins with '-' follows a \"--\" argument.\n",
      nullptr};
  if (MoxProgram::AnswerHelpOrVersion(argc, argv, usage)) return MoxProgram::kExitSuccess;
  MoxProgram::TakeVerbose(argc, argv);  // accepted: it prints no progress of its own
  // The file names: every argument, except that options end at "--".
  std::vector<const char*> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
      optionsEnded = true;
    } else if (!optionsEnded && argv[i][0] == '-' && argv[i][1] != 0) {
      return MoxProgram::UsageError(usage.name, "unknown option '%s'", argv[i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return MoxProgram::UsageError(usage.name, "no FILE.bmp given");
  // A 16384 x 16384 32-bit image is the largest the decoder accepts.
  constexpr size_t kMaxFile = 54 + 16384ull * 16384ull * 4ull + 4096;
  int failures = 0;
  for (const char* file : files) {
    const std::string in = file;
    const bool bmp = strcasecmp(Files::Extension(in).c_str(), ".bmp") == 0;
    const std::string out = (bmp ? Files::WithoutExtension(in) : in) + ".png";
    std::vector<uint8_t> bytes;
    MoxContent::RgbImage image;
    std::string why;
    if (!Files::ReadWholeFile(in, kMaxFile, &bytes, &why) ||
        !MoxContent::DecodeBmp(bytes.data(), bytes.size(), image, &why) ||
        !MoxContent::WritePng(out.c_str(), image, &why)) {
      std::fprintf(stderr, "mox-bmp2png: %s: %s\n", in.c_str(), why.c_str());
      ++failures;
      continue;
    }
    std::printf("%s\n", out.c_str());
  }
  return failures ? 1 : 0;
}
