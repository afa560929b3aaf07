// mox-info: the summary of a written scene, and the reason for a refused one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "SceneFixtures.h"

using namespace scene_test;

namespace {

// status is the exit code of the command, or -1 when the input file could not be created or the
// command did not exit normally. Neither test accepts -1.
struct ToolRun {
  int status;
  std::string out;
};

// Runs mox-info on a file holding `bytes`, with standard error merged into the output.
// Without bytes the file is not created.
ToolRun MoxInfo(const std::vector<uint8_t>* bytes, const char* fileName) {
  if (bytes != nullptr) {
    std::FILE* f = std::fopen(fileName, "wb");
    EXPECT_NE(f, nullptr);
    // An ASSERT macro cannot be used in a function that returns a value, so the expectation
    // records the failure and this return keeps fwrite away from a null stream.
    if (f == nullptr) return ToolRun{-1, ""};
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    // Closing flushes the buffered bytes, so the file is complete before the tool opens it.
    std::fclose(f);
  }
  // The line goes to a shell as it stands, so the file name must hold no spaces or shell
  // characters.
  const std::string command = std::string(MOX_INFO_PATH) + " " + fileName + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.out.append(buffer, n);
  // The output has been read to its end by now, so the tool cannot be stuck on a full pipe while
  // pclose waits. The result is a wait status and has to be decoded before it can be compared with
  // 0 or 1.
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::remove(fileName);
  return run;
}

}  // namespace

TEST(MoxInfo, SummarisesAScene) {
  const std::vector<uint8_t> bytes = SampleBytes();
  const ToolRun run = MoxInfo(&bytes, "mox_info_sample.MOX");
  EXPECT_EQ(run.status, 0) << run.out;
  // Each text is searched for on its own, so the order of the lines is not checked. The leading
  // spaces in the node lines matter: box needs at least four and bone_b at least six, which shows
  // their depth in the tree.
  for (const char* expected :
       {"frames 4", "7 nodes (2 mesh nodes), 2 meshes, 3 materials, 2 textures, 1 cameras",
        "[4] root (node)", "    [0] box (mesh 0, material 2)", "      [6] bone_b (node; animated: matrix)",
        "[3] camera (camera 0; animated: position)", "interleaved", "boneWeights  UByte4 x 1, stride 24, offset 20",
        "uv1          UnsignedByte x 2, stride 2", "batch 1: from face 1, bones 6:bone_b",
        "[0] bone: diffuse", "diffuse map: texture 0 skin.png", "[0] fov 0.8 (animated)",
        "[0] spot, colour (1, 0.9, 0.8)"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

TEST(MoxInfo, RefusedFileGivesTheReasonAndAFailureStatus) {
  std::vector<uint8_t> bytes = SampleBytes();
  bytes.resize(bytes.size() / 2);
  const ToolRun run = MoxInfo(&bytes, "mox_info_cut.MOX");
  EXPECT_EQ(run.status, 1);
  // Only the fixed start of the message is compared, since the rest depends on where the cut falls
  // in the sample.
  EXPECT_NE(run.out.find("mox-info: mox_info_cut.MOX: refused: MOX: "), std::string::npos)
      << run.out;
  const ToolRun missing = MoxInfo(nullptr, "mox_info_missing.MOX");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("cannot open"), std::string::npos) << missing.out;
}
