// mox-bmp2png: turns BMP screenshots into PNG files.
//
// Usage: mox-bmp2png FILE.bmp [FILE.bmp ...]
// Each FILE.bmp is written as FILE.png beside it (a name without the ".bmp" ending gets ".png"
// appended). Prints one line per file written; exit code 0 when every file converted, else 1
// with a reason on standard error for each file that failed.
#include "content/ScreenshotImage.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mox-bmp2png FILE.bmp [FILE.bmp ...]\n");
    return 1;
  }
  // A 16384 x 16384 32-bit image is the largest the decoder accepts.
  constexpr size_t kMaxFile = 54 + 16384ull * 16384ull * 4ull + 4096;
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string in = argv[i];
    std::string out = in;
    const size_t n = out.size();
    if (n > 4 && (out.compare(n - 4, 4, ".bmp") == 0 || out.compare(n - 4, 4, ".BMP") == 0)) out.resize(n - 4);
    out += ".png";
    std::vector<uint8_t> bytes;
    MoxContent::RgbImage image;
    std::string why;
    if (!MoxContent::ReadWholeFile(in.c_str(), kMaxFile, bytes, &why) ||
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
