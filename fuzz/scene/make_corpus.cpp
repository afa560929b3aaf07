// Writes the seed corpus of the scene fuzz harness: small files from the writer (and a few
// blocks the writer never produces) into the folder named on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "SceneFixtures.h"

using namespace scene_test;

namespace {

void Save(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  SceneModel sample;
  MakeSampleScene(sample);
  Save(dir, "sample.mox", WriteScene(sample));

  SceneModel empty;
  Save(dir, "empty.mox", WriteScene(empty));

  SceneWriteOptions options;
  options.attachment1 = "first attachment";
  options.attachment1Size = 17;
  options.attachment2 = "2nd";
  options.attachment2Size = 4;
  Save(dir, "attachments.mox", WriteScene(empty, options));

  // A small animated hierarchy with fixed-point values.
  SceneModel fixed;
  SceneCounts counts;
  counts.nodes = 3;
  counts.cameras = 1;
  counts.frames = 2;
  SceneAllocateRecords(fixed, counts);
  fixed.flags = SceneModel::FixedPoint;
  fixed.nodes[0].objectIndex = 0;
  const float keys[6] = {1, 2, 3, 4, 5, 6};
  SceneSetKeys(fixed.nodes[1], SceneChannel::Position, keys, 2);
  const int32_t indices[2] = {3, 0};
  SceneSetKeys(fixed.nodes[2], SceneChannel::Position, keys, 2, indices, 2);
  fixed.nodes[1].parentIndex = 0;
  fixed.nodes[2].parentIndex = 1;
  Save(dir, "fixed_point.mox", WriteScene(fixed));

  // Fixed node values (blocks 5004 to 5006) and an unknown block, written by hand.
  std::vector<uint8_t> s;
  PutVersion(s);
  PutOpen(s, 1001);
  PutWordBlock(s, 2005, 2);
  PutWordBlock(s, 2009, 3);
  PutOpen(s, 2013);
  PutWordBlock(s, 5003, 0xFFFFFFFFu);
  PutFloats(s, 5004, {1, 2, 3});
  PutFloats(s, 5005, {0, 0, 0, 1});
  PutFloats(s, 5006, {2, 2, 2});
  PutBlock(s, 5010, "????", 4);
  PutEnd(s, 2013);
  PutOpen(s, 2013);
  PutWordBlock(s, 5003, 0);
  PutFloats(s, 5004, {1, 0, 0});
  PutFloats(s, 5007, {0, 0, 0, 1, 1, 1, 2, 2, 2});
  PutEnd(s, 2013);
  PutEnd(s, 1001);
  Save(dir, "fixed_node_values.mox", s);
  return 0;
}
