// mox-large-scene FOLDER: writes the large benchmark scene (LargeScene.h) as FOLDER/large.gltf
// with its buffer and PNG textures, for mox-import and the viewer's benchmark.
#include "LargeScene.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::fprintf(argc == 2 ? stdout : stderr, "Usage: mox-large-scene FOLDER\n");
    return argc == 2 ? 0 : 1;
  }
  const LargeScene::Desc desc;
  std::string path, why;
  if (!LargeScene::Write(argv[1], desc, &path, &why)) {
    std::fprintf(stderr, "mox-large-scene: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s: %d triangles, %d bones, %d frames at %g fps\n", path.c_str(), LargeScene::Triangles(desc), desc.bones,
              desc.frames, desc.fps);
  return 0;
}
