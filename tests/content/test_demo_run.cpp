// MoxPlayer and MoxPlayer-noaa play the generated content on Xvfb with the silent audio device
// to the natural end of the timeline: exit code 0, no error line, and a screenshot in the middle
// of each of the eight shots, none blank and no two alike.
//
// The run starts the timeline at 5 s ("-t=5000", 0.65 s before the middle of the first shot),
// so that it lasts about a minute. What ended it is the program's own last line: the end of
// the time line, not the demo's 66-second wall-clock limit (which a loaded machine could reach
// first only if the time line fell behind the clock).
#include "content/ScreenshotImage.h"
#include "foundation/Files.h"
#include "DemoRunFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace MoxContent;

namespace {

double MeanAbsDiff(const RgbImage& a, const RgbImage& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255.0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
  return sum / a.rgb.size();
}

// Not blank: the picture has a spread of brightness.
double Spread(const RgbImage& img) {
  double mean = 0, var = 0;
  for (uint8_t v : img.rgb) mean += v;
  mean /= img.rgb.size();
  for (uint8_t v : img.rgb) var += (v - mean) * (v - mean);
  return std::sqrt(var / img.rgb.size());
}

// Reads dir/shotNNNN.bmp (the program's screenshot number `i`) and expects it not blank.
void ReadShot(const fs::path& dir, int i, RgbImage& img) {
  char name[32];
  std::snprintf(name, sizeof name, "shot%04d.bmp", i);
  std::vector<uint8_t> bytes;
  std::string why;
  ASSERT_TRUE(Files::ReadWholeFile(dir / name, 64u << 20, &bytes, &why)) << why;
  ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), img, &why)) << name << ": " << why;
  EXPECT_GT(Spread(img), 20.0) << name << " is nearly blank";
}

void PlaysToTheEnd(const std::string& program) {
  const fs::path dir = demorun::PrepareFolder(program, "mox-run-" + fs::path(program).filename().string());
  // A small window: the shots are saved in their second halves, and a frame at full size with
  // antialiasing can take longer than half a shot on a busy machine.
  const demorun::RunResult r =
      demorun::Run(program, dir, "-v -t=5000 -shots=1 -fullscreen=0 -width=320 -height=240");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const fs::path first = dir / "shot0000.bmp";
  ASSERT_TRUE(fs::exists(first)) << r.output;
  EXPECT_NE(r.output.find("The demo ended with its time line at "), std::string::npos)
      << "the run was not ended by the time line\n" << r.output;
  EXPECT_EQ(r.output.find("wall-clock limit"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  std::vector<RgbImage> shots;
  for (int i = 0; i < 8; ++i) {
    RgbImage img;
    ASSERT_NO_FATAL_FAILURE(ReadShot(dir, i, img)) << r.output;
    shots.push_back(std::move(img));
  }
  for (size_t i = 0; i < shots.size(); ++i)
    for (size_t j = i + 1; j < shots.size(); ++j)
      EXPECT_GT(MeanAbsDiff(shots[i], shots[j]), 8.0) << "shots " << i << " and " << j << " look alike";
  fs::remove_all(dir);
}

}  // namespace

TEST(DemoRun, MoxPlayerPlaysTheContentToTheEndOfTheTimeline) { PlaysToTheEnd(MOX_PLAYER); }

TEST(DemoRun, MoxPlayerNoaaPlaysTheContentToTheEndOfTheTimeline) { PlaysToTheEnd(MOX_PLAYER_NOAA); }

// The second demo file beside the programs plays as it stands, to the end of its time line
// (24 beats, about 17 s), and saves the middle of each of its five shots.
TEST(DemoRun, TheNightRideDemoFilePlaysToItsEnd) {
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER_NOAA, "mox-run-night-ride");
  fs::copy_file(std::string(MOX_CONTENT_DIR) + "/night-ride.toml", dir / "night-ride.toml");
  // A small window: on a busy machine every shot still gets frames in its second half. -v: the
  // line that says why the demo ended is a progress message.
  const demorun::RunResult r =
      demorun::Run(MOX_PLAYER_NOAA, dir, "-v -demo=night-ride.toml -shots=1 -fullscreen=0 -width=320 -height=240");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("The demo ended with its time line at "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  for (int i = 0; i < 5; ++i) {
    RgbImage img;
    ASSERT_NO_FATAL_FAILURE(ReadShot(dir, i, img));
  }
  EXPECT_FALSE(fs::exists(dir / "shot0005.bmp")) << "five shots";
  fs::remove_all(dir);
}
