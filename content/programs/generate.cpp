// mox-content: writes the demo's data into a folder (the folder of the programs).
//
// Usage: mox-content OUTPUT_FOLDER
// Writes OUTPUT_FOLDER/soundtrack.mp3. The output depends on nothing but this program, so two
// runs give the same bytes. Exit code 0 on success, 1 with a reason on standard error otherwise.
#include "content/Soundtrack.h"

#include <sys/stat.h>  // mkdir

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "mox-content: cannot create the folder %s\n", path.c_str());
  return false;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "mox-content: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "mox-content: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mox-content OUTPUT_FOLDER\n");
    return 1;
  }
  const std::string folder = std::string(argv[1]) + "/";
  if (!MakeFolder(argv[1])) return 1;

  MoxContent::StereoBuffer pcm;
  MoxContent::SynthesizeSoundtrack(MoxContent::SoundtrackDesc{}, pcm);
  std::vector<unsigned char> mp3;
  std::string why;
  if (!MoxContent::EncodeMp3(pcm, MoxContent::Mp3Desc{}, mp3, &why)) {
    std::fprintf(stderr, "mox-content: soundtrack: %s\n", why.c_str());
    return 1;
  }
  if (!WriteFile(folder + "soundtrack.mp3", mp3)) return 1;
  return 0;
}
