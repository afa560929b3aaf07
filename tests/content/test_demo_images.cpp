// Expected images of the generated demo: MoxPlayer and MoxPlayer-noaa hold one moment of the
// time line ("-hold=MS": the same picture every frame, the plane's slide taken from that time),
// capture their fourth frame at 512 x 384 and quit; the capture is compared with a stored PNG
// in tests/content/expected/.
//
// Tolerance: a pixel differs when one of its channels differs by more than 8 (of 255); at most
// 1 % of the pixels may differ. That leaves room for rasteriser and filtering rounding between
// Mesa builds and processors, not for a moved node, a missing texture or a wrong shot.
// To accept new expected images on purpose, run scripts/accept-images (MOX_ACCEPT_IMAGES=1
// stores the captures as the expected images). On a mismatch the capture is kept as
// <name>.actual.png in the test's working folder.
#include "content/ScreenshotImage.h"
#include "demo/Timeline.h"
#include "foundation/Files.h"
#include "DemoRunFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace MoxContent;

namespace {

constexpr int kMaxChannelDiff = 8;
constexpr double kMaxDifferingShare = 0.01;

struct Moment {
  const char* name;     // expected image: tests/content/expected/<name>.png
  const char* program;
  int musicTime;        // ms of the time line
};

// Moments in four of the eight shots: the truck in motion with the nodding skeleton, a close
// shot of the skinned body, the visibility flashes (all three nodes shown), the grown skull, and
// one moment of the program without antialiasing.
const Moment kMoments[] = {
    {"shot0_5000", MOX_PLAYER, 5000},
    {"shot3_20000", MOX_PLAYER, 20000},
    {"shot5_38000", MOX_PLAYER, 38000},
    {"shot7_49500_flashes", MOX_PLAYER, 49500},
    {"shot7_59000_skull", MOX_PLAYER, 59000},
    {"noaa_shot3_20000", MOX_PLAYER_NOAA, 20000},
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

bool Accepting() {
  const char* accept = std::getenv("MOX_ACCEPT_IMAGES");
  return accept && *accept && std::string(accept) != "0";
}

bool ReadImage(const fs::path& path, bool png, RgbImage& img, std::string* why) {
  std::vector<uint8_t> bytes;
  if (!Files::ReadWholeFile(path, 64u << 20, &bytes, why)) return false;
  return png ? DecodePng(bytes.data(), bytes.size(), img, why)
             : DecodeBmp(bytes.data(), bytes.size(), img, why);
}

// Share of pixels with a channel beyond the tolerance; 1 when the sizes differ.
double DifferingShare(const RgbImage& a, const RgbImage& b, int* worst) {
  *worst = 0;
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    *worst = std::max(*worst, d);
    if (d > kMaxChannelDiff) ++differing;
  }
  return double(differing) / double(a.rgb.size() / 3);
}

class DemoImage : public testing::TestWithParam<Moment> {};

TEST_P(DemoImage, HeldMomentMatchesTheExpectedImage) {
  const Moment& m = GetParam();
  const fs::path dir = demorun::PrepareFolder(m.program, std::string("mox-image-") + m.name);
  const demorun::RunResult r = demorun::Run(
      m.program, dir,
      "-hold=" + std::to_string(m.musicTime) + " -fullscreen=0 -width=512 -height=384 -c=3 -qaf=3");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;

  RgbImage got;
  std::string why;
  ASSERT_TRUE(ReadImage(dir / "QORShell0000.bmp", false, got, &why)) << why << "\n" << r.output;
  ASSERT_FALSE(fs::exists(dir / "QORShell0001.bmp")) << "more than the one frame was captured";
  fs::remove_all(dir);

  const fs::path expected = fs::path(MOX_EXPECTED_DIR) / (std::string(m.name) + ".png");
  if (Accepting()) {
    ASSERT_TRUE(WritePng(expected.c_str(), got, &why)) << why;
    std::printf("accepted %s\n", expected.c_str());
    return;
  }
  RgbImage want;
  ASSERT_TRUE(ReadImage(expected, true, want, &why))
      << why << "; run scripts/accept-images to store the expected image";
  int worst = 0;
  const double share = DifferingShare(got, want, &worst);
  if (share > kMaxDifferingShare) WritePng((std::string(m.name) + ".actual.png").c_str(), got, &why);
  EXPECT_LE(share, kMaxDifferingShare)
      << m.name << ": " << share * 100 << " % of the pixels differ (largest channel difference "
      << worst << "); the capture is " << m.name << ".actual.png";
}

// The world fills every picture: sky above the horizon, land up to it, so the clear colour
// (black) shows nowhere in the middle frame of any of the built-in demo's shots, whatever
// the camera looks at.
TEST(DemoWorld, SkyAndLandCoverTheMiddleFrameOfEveryShot) {
  const Demo::Timeline timeline = Demo::BuiltInTimeline();
  ASSERT_EQ(timeline.shots.size(), 8u);
  for (size_t i = 0; i < timeline.shots.size(); ++i) {
    const Demo::Shot& shot = timeline.shots[i];
    const int32_t middle = shot.start + int32_t(shot.length / 2);
    const fs::path dir = demorun::PrepareFolder(MOX_PLAYER, "mox-world-" + std::to_string(i));
    const demorun::RunResult r = demorun::Run(
        MOX_PLAYER, dir, "-hold=" + std::to_string(middle) + " -fullscreen=0 -width=320 -height=240 -c=3 -qaf=3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RgbImage img;
    std::string why;
    ASSERT_TRUE(ReadImage(dir / "QORShell0000.bmp", false, img, &why)) << why << "\n" << r.output;
    fs::remove_all(dir);
    size_t cleared = 0, first = 0;
    for (size_t p = 0; p + 2 < img.rgb.size(); p += 3) {
      if (img.rgb[p] != 0 || img.rgb[p + 1] != 0 || img.rgb[p + 2] != 0) continue;
      if (cleared++ == 0) first = p / 3;
    }
    EXPECT_EQ(cleared, 0u) << "shot " << i << " (camera " << shot.camera << ", " << middle << " ms): " << cleared
                           << " pixels show the clear colour, the first at (" << first % size_t(img.width) << ", "
                           << first / size_t(img.width) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedDemo, DemoImage, testing::ValuesIn(kMoments),
                         [](const testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// The held picture is the same every frame and in every run, whatever the wall clock says:
// without that the expected images above could not be stable.
TEST(DemoHold, TwoRunsCaptureIdenticalFrames) {
  RgbImage first;
  for (int run = 0; run < 2; ++run) {
    const fs::path dir = demorun::PrepareFolder(MOX_PLAYER, "mox-hold-" + std::to_string(run));
    const demorun::RunResult r =
        demorun::Run(MOX_PLAYER, dir, "-hold=20000 -fullscreen=0 -width=256 -height=192 -c=" +
                                          std::to_string(1 + 5 * run) + " -qaf=6");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RgbImage img;
    std::string why;
    ASSERT_TRUE(ReadImage(dir / "QORShell0000.bmp", false, img, &why)) << why;
    fs::remove_all(dir);
    if (run == 0) {
      first = img;
    } else {
      EXPECT_TRUE(img.rgb == first.rgb) << "frame 1 of one run and frame 6 of another differ";
    }
  }
}

}  // namespace
