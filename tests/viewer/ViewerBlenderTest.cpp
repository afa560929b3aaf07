// mox-view through the camera of a scene that Blender built and exported itself (glTF, FBX,
// Collada; tests/import/blender/make_scenes.py), against Blender's own picture of the same
// frame through the same camera at the same size.
//
// Blender draws the frames with its Workbench engine, flat and without anti-aliasing, on a
// magenta background; mox-view draws them lit, on the scene's black. Lighting differs, so the
// pictures are compared by what covers what: the silhouette of the whole scene (every pixel
// that is not background) and the silhouette of the box (its red material), each as
// intersection over union, and which colour of the arm's checker each pixel shows. A correct
// import differs from Blender's picture at most along the edges; a wrong frame time, a
// mirrored axis, a wrong field of view, an object that does not move or a texture mapped the
// wrong way costs far more. On a failure both pictures are kept in the test's working folder
// (blender-FORMAT-FRAME.view.png and .blender.png).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ViewerRun.h"
#include "testsupport/ChildProgram.h"

namespace {

namespace fs = std::filesystem;
using MoxContent::RgbImage;
using viewertest::ViewerRun;

constexpr int kWidth = 320, kHeight = 240;
// Blender's frames (at 24 a second, as the scene is made and imported): one early, one where
// the arm has bent far and the box has slid most of its way.
constexpr int kFrames[] = {6, 18};
constexpr int kFps = 24;

// Both pictures come from the same rasteriser without anti-aliasing: a correct import covers
// the same pixels as Blender's picture (overlap 1.000 measured, the checker's colours agree at
// 0.995 and more). The scene one frame (1/24 s) late measures 0.76-0.83, a camera whose
// horizontal field of view is taken as vertical 0.26-0.37, an animation mirrored in x 0.56-0.64
// (the box 0), the box standing still 0.50-0.76 (the box 0-0.40), a texture upside down 0.005.
constexpr double kMinSceneOverlap = 0.90;
constexpr double kMinBoxOverlap = 0.90;
constexpr double kMinCheckerAgreement = 0.90;

using Mask = std::vector<bool>;

bool IsBlenderBackground(const uint8_t* p) { return p[0] > 215 && p[1] < 40 && p[2] > 215; }
// mox-view clears to the scene's colour, black for an imported scene. The scene's shaded
// sides keep the materials' ambient colour, well above this.
bool IsViewerBackground(const uint8_t* p) { return p[0] < 6 && p[1] < 6 && p[2] < 6; }
// The box's material is red (0.8, 0.2, 0.1); the arm's checker is yellow (0.9, 0.8, 0.2) and
// blue (0.1, 0.3, 0.8). Lighting scales a colour but keeps which of these it is.
bool IsBoxRed(const uint8_t* p) { return p[0] > 1.6 * p[1] && p[0] > 1.6 * p[2]; }
bool IsCheckerYellow(const uint8_t* p) { return !IsBoxRed(p) && p[0] > 1.5 * p[2] && p[1] > 1.5 * p[2]; }
bool IsCheckerBlue(const uint8_t* p) { return p[2] > 1.5 * p[0] && p[2] > 1.2 * p[1]; }

Mask Silhouette(const RgbImage& image, bool (*background)(const uint8_t*)) {
  Mask m(size_t(image.width) * size_t(image.height));
  for (size_t i = 0; i < m.size(); ++i) m[i] = !background(&image.rgb[i * 3]);
  return m;
}

Mask BoxMask(const RgbImage& image, const Mask& silhouette) {
  Mask m(silhouette.size());
  for (size_t i = 0; i < m.size(); ++i) m[i] = silhouette[i] && IsBoxRed(&image.rgb[i * 3]);
  return m;
}

// Intersection over union; 0 when either is empty (nothing drawn is never a match).
double Overlap(const Mask& a, const Mask& b, size_t* areaA = nullptr, size_t* areaB = nullptr) {
  size_t both = 0, either = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    both += a[i] && b[i];
    either += a[i] || b[i];
    na += a[i];
    nb += b[i];
  }
  if (areaA) *areaA = na;
  if (areaB) *areaB = nb;
  return na == 0 || nb == 0 || a.size() != b.size() ? 0.0 : double(both) / double(either);
}

// Of the pixels that both pictures show as a square of the checker, the share where both show
// the same colour of square (a texture mapped the wrong way round shows the other colour).
double CheckerAgreement(const RgbImage& a, const RgbImage& b, size_t* compared) {
  size_t same = 0, n = 0;
  const size_t pixels = a.rgb.size() == b.rgb.size() ? a.rgb.size() / 3 : 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t *p = &a.rgb[i * 3], *q = &b.rgb[i * 3];
    const int pa = IsCheckerYellow(p) ? 1 : IsCheckerBlue(p) ? 2 : 0, pb = IsCheckerYellow(q) ? 1 : IsCheckerBlue(q) ? 2 : 0;
    if (pa == 0 || pb == 0) continue;
    ++n;
    same += pa == pb;
  }
  *compared = n;
  return n == 0 ? 0.0 : double(same) / double(n);
}

// Blender run once for all the tests: the exports and its pictures.
class ViewerBlender : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    run_ = std::make_unique<ViewerRun>();
    const std::string logs = run_->File("blender-log");
    mkdir(logs.c_str(), 0755);
    testsupport::ChildProgram blender(logs);
    std::vector<std::string> args = {"-b", "--factory-startup", "--python-exit-code", "1", "--python", MOX_BLENDER_SCRIPT,
                                     "--", run_->File("blender"), "--render", std::to_string(kWidth),
                                     std::to_string(kHeight)};
    for (int f : kFrames) args.push_back(std::to_string(f));
    if (!blender.Start(MOX_BLENDER, args))
      failure_ = "blender does not start: " + blender.Why();
    else if (blender.Wait(300) != 0)
      failure_ = "blender failed:\n" + blender.Out();
  }
  static void TearDownTestSuite() {
    run_.reset();
    failure_.clear();
  }
  void SetUp() override {
    if (!failure_.empty()) GTEST_FAIL() << failure_;
  }

  static ViewerRun& Run() { return *run_; }

 private:
  static std::unique_ptr<ViewerRun> run_;
  static std::string failure_;  // why Blender gave no scenes; empty when it did
};

std::unique_ptr<ViewerRun> ViewerBlender::run_;
std::string ViewerBlender::failure_;

// mox-view's picture of one frame through the scene's first camera.
bool Capture(ViewerRun& run, const std::string& scene, int frame, RgbImage& out, std::string* why) {
  fs::remove(run.File("QORShell0000.bmp"));
  const int status = run.Run({"-camera=0", "-hold=" + std::to_string(frame), "-width=" + std::to_string(kWidth),
                              "-height=" + std::to_string(kHeight), "-posx=0", "-posy=0", "-c=3", "-qaf=3", scene});
  if (status != 0) {
    *why = "mox-view: status " + std::to_string(status) + "\n" + run.Out() + run.Err();
    return false;
  }
  return viewertest::ReadImage(run.File("QORShell0000.bmp"), out, why);
}

TEST_P(ViewerBlender, ThroughTheSceneCameraCoversWhatBlenderDraws) {
  const std::string file = GetParam();
  const std::string format = file.substr(0, file.find('/'));
  ViewerRun& run = Run();
  const std::string moxDir = run.File("mox-" + format), scene = moxDir + "/scene.MOX";
  fs::create_directories(moxDir);
  {
    testsupport::ChildProgram import(moxDir);
    ASSERT_TRUE(import.Start(MOX_IMPORT, {"--fps=" + std::to_string(kFps), run.File("blender/" + file), scene}))
        << import.Why();
    ASSERT_EQ(import.Wait(), 0) << import.Out();
  }
  for (int frame : kFrames) {
    RgbImage blender, view;
    std::string why;
    ASSERT_TRUE(viewertest::ReadImage(run.File("blender/render/frame" + std::to_string(frame) + ".png"), blender, &why))
        << why;
    ASSERT_TRUE(Capture(run, scene, frame, view, &why)) << why;
    ASSERT_EQ(view.width, blender.width);
    ASSERT_EQ(view.height, blender.height);
    const Mask blenderAll = Silhouette(blender, IsBlenderBackground), viewAll = Silhouette(view, IsViewerBackground);
    size_t blenderArea = 0, viewArea = 0, blenderBox = 0, viewBox = 0;
    const double sceneOverlap = Overlap(blenderAll, viewAll, &blenderArea, &viewArea);
    const double boxOverlap = Overlap(BoxMask(blender, blenderAll), BoxMask(view, viewAll), &blenderBox, &viewBox);
    size_t checkerPixels = 0;
    const double checker = CheckerAgreement(blender, view, &checkerPixels);
    std::printf("%s frame %d: scene overlap %.3f (%zu pixels in Blender's picture, %zu in mox-view's), box overlap %.3f "
                "(%zu, %zu), checker colours agree at %.3f of %zu pixels\n",
                file.c_str(), frame, sceneOverlap, blenderArea, viewArea, boxOverlap, blenderBox, viewBox, checker,
                checkerPixels);
    const bool good = sceneOverlap >= kMinSceneOverlap && boxOverlap >= kMinBoxOverlap && checker >= kMinCheckerAgreement;
    if (!good) {
      const std::string kept = "blender-" + format + "-" + std::to_string(frame);
      MoxContent::WritePng((kept + ".view.png").c_str(), view, &why);
      MoxContent::WritePng((kept + ".blender.png").c_str(), blender, &why);
    }
    EXPECT_GE(sceneOverlap, kMinSceneOverlap) << file << " frame " << frame << ": the silhouettes differ";
    EXPECT_GE(boxOverlap, kMinBoxOverlap) << file << " frame " << frame << ": the box is elsewhere";
    EXPECT_GE(checker, kMinCheckerAgreement) << file << " frame " << frame << ": the arm's texture is mapped otherwise";
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, ViewerBlender, testing::Values("gltf/scene.gltf", "fbx/scene.fbx", "dae/scene.dae"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string file = info.param;
                           return file.substr(0, file.find('/'));
                         });

}  // namespace
