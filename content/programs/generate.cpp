// mox-content: writes the demo's data into a folder (the folder of the programs).
//
// Usage: mox-content OUTPUT_FOLDER
// Writes OUTPUT_FOLDER/soundtrack.mp3 and OUTPUT_FOLDER/skellington/ (the scene
// "skellington.MOX", the override file "skellington.aug" and the textures as QOR files). The
// output depends on nothing but this program, so two runs give the same bytes. Exit code 0 on
// success, 1 with a reason on standard error otherwise.
#include "content/Soundtrack.h"
#if MOX_CONTENT_SCENE
#include "content/DemoContent.h"
#endif

#include <sys/stat.h>  // mkdir

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mox-content OUTPUT_FOLDER\n");
    return 1;
  }
  std::string why;
#if MOX_CONTENT_SCENE
  if (!MoxContent::WriteDemoContent(argv[1], &why)) {
    std::fprintf(stderr, "mox-content: %s\n", why.c_str());
    return 1;
  }
#else
  const std::string folder = argv[1];
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "mox-content: cannot create the folder %s\n", folder.c_str());
    return 1;
  }
  MoxContent::StereoBuffer pcm;
  MoxContent::SynthesizeSoundtrack(MoxContent::SoundtrackDesc{}, pcm);
  std::vector<unsigned char> mp3;
  if (!MoxContent::EncodeMp3(pcm, MoxContent::Mp3Desc{}, mp3, &why)) {
    std::fprintf(stderr, "mox-content: soundtrack: %s\n", why.c_str());
    return 1;
  }
  FILE* f = std::fopen((folder + "/soundtrack.mp3").c_str(), "wb");
  const bool ok = f && std::fwrite(mp3.data(), 1, mp3.size(), f) == mp3.size();
  if (!f || std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "mox-content: cannot write %s/soundtrack.mp3\n", folder.c_str());
    return 1;
  }
#endif
  return 0;
}
