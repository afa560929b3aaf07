// mox-view as a program on the test display: what it shows (against stored images), the
// keys and the pointer through real X events, reloading a changed file, and files it cannot
// show.
//
// Expected images: a pixel differs when one of its channels differs by more than 8 (of 255);
// at most 1 % of the pixels may differ (room for rasteriser rounding between Mesa builds, none
// for a moved camera, a missing texture or a wrong frame). MOX_ACCEPT_IMAGES=1 (see
// scripts/accept-images) stores the captures as the new expected images; on a mismatch the
// capture is kept as <name>.actual.png in the test's working folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <vector>

#include "GltfFixture.h"
#include "ViewerRun.h"
#include "ViewerScenes.h"
#include "testsupport/MediaRead.h"

namespace {

namespace fs = std::filesystem;
using MoxContent::RgbImage;
using viewertest::DifferingShare;
using viewertest::ViewerRun;

constexpr int kTolerance = 8;
constexpr double kMaxDifferingShare = 0.01;
const std::vector<std::string> kWindow = {"-width=320", "-height=240", "-posx=0", "-posy=0"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more = kWindow) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool Accepting() {
  const char* accept = std::getenv("MOX_ACCEPT_IMAGES");
  return accept && *accept && std::string(accept) != "0";
}

// Captures frame 3 of a run with `args` (the fourth frame drawn).
bool Capture(ViewerRun& run, const std::vector<std::string>& args, RgbImage& out, std::string* why) {
  fs::remove(run.File("QORShell0000.bmp"));
  const int status = run.Run(With(args, With({"-c=3", "-qaf=3"})));
  if (status != 0) {
    *why = "status " + std::to_string(status) + "\n" + run.Out() + run.Err();
    return false;
  }
  return viewertest::ReadImage(run.File("QORShell0000.bmp"), out, why);
}

void ExpectSame(const RgbImage& got, const RgbImage& want, const std::string& what) {
  int worst = 0;
  const double share = DifferingShare(got, want, kTolerance, &worst);
  EXPECT_LE(share, kMaxDifferingShare) << what << ": " << share * 100 << " % of the pixels differ (largest channel difference " << worst << ")";
}

// Numbers of a "-orbit=..." line.
std::vector<double> OrbitNumbers(const std::string& line) {
  std::vector<double> v;
  const size_t at = line.find("-orbit=");
  if (at == std::string::npos) return v;
  const char* p = line.c_str() + at + 7;
  for (;;) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    if (end == p) break;
    v.push_back(d);
    if (*end != ',') break;
    p = end + 1;
  }
  return v;
}

std::string OrbitOption(const std::string& line) {
  const size_t at = line.find("-orbit=");
  return at == std::string::npos ? "" : line.substr(at);
}

// --- What it shows ----------------------------------------------------------------------------

struct Still {
  const char* name;  // expected image: tests/viewer/expected/<name>.png
  viewertest::StageOptions stage;
  bool demoScene;    // the demo's generated scene instead of the stage
  std::vector<std::string> args;
  bool imported = false;  // a glTF scene written here and converted by mox-import instead
};

// A small glTF 2.0 scene as a modelling tool exports it: a ground of 4 x 4 with a checker
// picture (a PNG beside the file), a red panel of 1 x 1 standing on it that turns a quarter
// turn about y over one second, a camera at (0, 3, 6) looking down at the panel's foot, and a
// sun shining down and away from the camera. mox-import converts it to "<dir>/imported.MOX"
// (textures as QOR files beside it), sampled at 30 frames a second.
bool WriteImportedScene(const std::string& dir, std::string* scene, std::string* why) {
  MoxContent::RgbImage checker;
  checker.width = checker.height = 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool light = ((x / 8) + (y / 8)) % 2 == 0;
      const uint8_t c[3] = {uint8_t(light ? 230 : 40), uint8_t(light ? 230 : 90), uint8_t(light ? 230 : 200)};
      checker.rgb.insert(checker.rgb.end(), c, c + 3);
    }
  if (!MoxContent::WritePng((dir + "/checker.png").c_str(), checker, why)) return false;

  GltfFixture g;
  const int groundPos = g.Floats({-2, 0, 2, 2, 0, 2, 2, 0, -2, -2, 0, -2}, "VEC3", true);
  const int groundNrm = g.Floats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3");
  const int groundUv = g.Floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
  const int panelPos = g.Floats({-0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 1, 0, -0.5f, 1, 0}, "VEC3", true);
  const int panelNrm = g.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  const int quad = g.Indices({0, 1, 2, 0, 2, 3});
  const int times = g.Floats({0, 1}, "SCALAR", true);
  const int turns = g.Floats({0, 0, 0, 1, 0, 0.70710678f, 0, 0.70710678f}, "VEC4");
  auto mesh = [&](int pos, int nrm, int uv, int material) {
    std::string a = "{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm);
    if (uv >= 0) a += ",\"TEXCOORD_0\":" + std::to_string(uv);
    return "{\"primitives\":[{\"attributes\":" + a + "},\"indices\":" + std::to_string(quad) +
           ",\"material\":" + std::to_string(material) + "}]}";
  };
  g.meshes = {mesh(groundPos, groundNrm, groundUv, 0), mesh(panelPos, panelNrm, -1, 1)};
  g.images.push_back(R"({"uri":"checker.png"})");
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"name":"Ground","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0}})");
  g.materials.push_back(
      R"({"name":"Panel","pbrMetallicRoughness":{"baseColorFactor":[0.9,0.2,0.1,1],"metallicFactor":0,"roughnessFactor":0.6}})");
  g.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.8,"aspectRatio":1.3333,"znear":0.1,"zfar":100}})");
  g.lights.push_back(R"({"type":"directional","color":[1,1,1],"intensity":1})");
  g.nodes.push_back(R"({"name":"ground","mesh":0})");
  g.nodes.push_back(R"({"name":"panel","mesh":1})");
  g.nodes.push_back(R"({"name":"view","camera":0,"translation":[0,3,6],"rotation":[-0.2297529,0,0,0.9732489]})");
  g.nodes.push_back(R"({"name":"sun","rotation":[-0.5,0,0,0.8660254],"extensions":{"KHR_lights_punctual":{"light":0}}})");
  g.roots = {0, 1, 2, 3};
  g.animations.push_back("{\"name\":\"turn\",\"samplers\":[{\"input\":" + std::to_string(times) + ",\"output\":" +
                         std::to_string(turns) +
                         ",\"interpolation\":\"LINEAR\"}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,"
                         "\"path\":\"rotation\"}}]}");
  g.Write(dir + "/exported.gltf");

  *scene = dir + "/imported.MOX";
  const std::string log = dir + "/import.log";
  const std::string command = std::string("'") + MOX_IMPORT + "' '" + dir + "/exported.gltf' '" + *scene + "' >'" + log + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(log);
    *why = "mox-import failed: " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return false;
  }
  return true;
}

void PrintTo(const Still& s, std::ostream* os) { *os << s.name; }

viewertest::StageOptions Textured() {
  viewertest::StageOptions o;
  o.textured = true;
  o.withLight = true;
  o.boxColour = {0.2, 0.8, 0.3};
  return o;
}

const Still kStills[] = {
    // The stage through its own front camera, lit by the head light, the box half way.
    {"stage_front_headlight", {}, false, {"-camera=0", "-hold=30"}},
    // A textured ground under a sun, from an orbit above and to the left, the box at its end.
    {"stage_orbit_textured", Textured(), false, {"-orbit=-35,30,16,0,1,0", "-hold=60"}},
    // The demo's own scene through its fourth camera (the rear view over the trailer).
    {"demo_camera3", {}, true, {"-camera=3", "-hold=40"}},
    // A glTF scene through mox-import, seen through its own camera by its own sun, the panel
    // half way through its quarter turn (frame 15 of 30 a second).
    {"imported_gltf_camera", {}, false, {"-camera=0", "-hold=15"}, true},
};

class ViewerStill : public testing::TestWithParam<Still> {};

TEST_P(ViewerStill, MatchesTheExpectedImage) {
  const Still& s = GetParam();
  ViewerRun run;
  std::string why;
  std::string scene = run.File("stage.MOX");
  if (s.demoScene)
    scene = std::string(MOX_CONTENT_DIR) + "/skellington/skellington.MOX";
  else if (s.imported)
    ASSERT_TRUE(WriteImportedScene(run.Dir(), &scene, &why)) << why;
  else
    ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", s.stage, &why)) << why;
  std::vector<std::string> args = s.args;
  args.push_back(scene);
  RgbImage got;
  ASSERT_TRUE(Capture(run, args, got, &why)) << why;
  EXPECT_EQ(run.Err().find("ERROR"), std::string::npos) << run.Err();

  const fs::path expected = fs::path(MOX_EXPECTED_DIR) / (std::string(s.name) + ".png");
  if (Accepting()) {
    ASSERT_TRUE(MoxContent::WritePng(expected.c_str(), got, &why)) << why;
    std::printf("accepted %s\n", expected.c_str());
    return;
  }
  RgbImage want;
  ASSERT_TRUE(viewertest::ReadImage(expected.string(), want, &why)) << why << "; run scripts/accept-images to store it";
  int worst = 0;
  const double share = DifferingShare(got, want, kTolerance, &worst);
  if (share > kMaxDifferingShare) MoxContent::WritePng((std::string(s.name) + ".actual.png").c_str(), got, &why);
  EXPECT_LE(share, kMaxDifferingShare) << s.name << ": " << share * 100 << " % of the pixels differ (largest channel difference "
                                       << worst << "); the capture is " << s.name << ".actual.png";
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerStill, testing::ValuesIn(kStills),
                         [](const testing::TestParamInfo<Still>& info) { return std::string(info.param.name); });

// --- Keys and pointer ---------------------------------------------------------------------------

TEST(ViewerInput, ArrowsStepThroughTheCamerasAndTheOrbitAndOneFramesTheScene) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  RgbImage side;
  ASSERT_TRUE(Capture(run, {"-camera=1", "-hold=30", run.File("stage.MOX")}, side, &why)) << why;

  ASSERT_TRUE(run.Start(With({"-camera=0", "-hold=30", run.File("stage.MOX")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  run.MoveTo(160, 120);
  run.Key(XK_Right);
  ASSERT_TRUE(run.WaitForText("view: camera 1 of 2 (side)")) << run.Out();
  RgbImage shot;
  ASSERT_TRUE(run.Screenshot(shot, &why)) << why;
  ExpectSame(shot, side, "camera 1 by key and by option");
  run.Key(XK_Right);
  ASSERT_TRUE(run.WaitForText("view: orbit")) << run.Out();
  run.Key(XK_Right);
  ASSERT_TRUE(run.WaitForText("view: camera 0 of 2 (front)")) << run.Out();
  run.Key(XK_Left);
  ASSERT_TRUE(run.WaitForText("view: orbit", 2)) << "back round the cycle\n" << run.Out();
  run.Key(XK_Left);
  ASSERT_TRUE(run.WaitForText("view: camera 1 of 2", 2)) << run.Out();
  run.Key(XK_1);
  ASSERT_TRUE(run.WaitForText("view: orbit", 3)) << run.Out();
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(ViewerInput, DragTurnsWheelZoomsAndThePrintedViewShowsTheSamePicture) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  ASSERT_TRUE(run.Start(With({"-orbit=0,20,14,0,1,0", "-hold=30", run.File("stage.MOX")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();

  // Left button down at a quarter of the width, across half the width, up.
  run.MoveTo(80, 120);
  run.Button(1, true);
  ASSERT_TRUE(run.Settle()) << run.Out();
  for (int x = 100; x <= 240; x += 20) run.MoveTo(x, 120);
  ASSERT_TRUE(run.Settle()) << run.Out();
  run.Button(1, false);
  ASSERT_TRUE(run.WaitForText("view: orbit -orbit=")) << run.Out();
  std::vector<double> v = OrbitNumbers(run.LastLineWith("-orbit="));
  ASSERT_EQ(v.size(), 6u) << run.Out();
  EXPECT_NEAR(v[0], -90.0, 0.01) << "half the width is a quarter turn, the scene following the pointer";
  EXPECT_NEAR(v[1], 20.0, 0.01);
  EXPECT_NEAR(v[2], 14.0, 0.001);

  // Two notches up: closer, by a fifth of the distance each.
  run.Wheel(2);
  ASSERT_TRUE(run.WaitForText("view: orbit -orbit=", 2)) << run.Out();
  ASSERT_TRUE(run.Settle());
  const std::string line = run.LastLineWith("-orbit=");
  v = OrbitNumbers(line);
  ASSERT_EQ(v.size(), 6u) << run.Out();
  EXPECT_NEAR(v[2], 14.0 * 0.64, 0.01) << run.Out();
  EXPECT_NEAR(v[0], -90.0, 0.01) << "the wheel does not turn";
  RgbImage turned;
  ASSERT_TRUE(run.Screenshot(turned, &why)) << why;
  run.Key(XK_Escape);
  ASSERT_EQ(run.Wait(), 0) << run.Err();

  // The printed option brings the same view back.
  RgbImage again;
  ASSERT_TRUE(Capture(run, {OrbitOption(line), "-hold=30", run.File("stage.MOX")}, again, &why)) << why;
  ExpectSame(turned, again, "the view after the drag and the view of the printed option");
  RgbImage start;
  ASSERT_TRUE(Capture(run, {"-orbit=0,20,14,0,1,0", "-hold=30", run.File("stage.MOX")}, start, &why)) << why;
  EXPECT_GT(DifferingShare(turned, start, kTolerance), 0.05) << "the drag changed nothing";
}

TEST(ViewerInput, SpacePausesTheAnimationAndPlaysItOn) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  ASSERT_TRUE(run.Start(With({"-camera=0", run.File("stage.MOX")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  run.MoveTo(160, 120);
  // Playing: the box slides across the picture in two seconds. It moved once a later
  // screenshot differs (within 30 s: a bound against a hang).
  auto screenshotUntilMoved = [&](const RgbImage& from, RgbImage& out) {
    bool moved = false;
    why.clear();
    testsupport::WaitUntil(30, [&] {
      moved = run.Screenshot(out, &why) && DifferingShare(from, out, kTolerance) > 0.001;
      return moved || !why.empty();
    });
    return moved;
  };
  RgbImage a, b;
  ASSERT_TRUE(run.Screenshot(a, &why)) << why;
  EXPECT_TRUE(screenshotUntilMoved(a, b)) << "the animation does not play " << why;

  run.Key(XK_space);
  ASSERT_TRUE(run.WaitForText("mox-view: paused")) << run.Out();
  ASSERT_TRUE(run.Settle());
  ASSERT_TRUE(run.Screenshot(a, &why)) << why;
  // Paused: still the same picture after at least 300 ms, far more than a frame of the loop.
  const auto pausedShot = std::chrono::steady_clock::now();
  do {
    ASSERT_TRUE(run.Screenshot(b, &why)) << why;
  } while (std::chrono::steady_clock::now() - pausedShot < std::chrono::milliseconds(300));
  EXPECT_EQ(DifferingShare(a, b, 0), 0.0) << "paused, yet the picture moved";

  run.Key(XK_space);
  ASSERT_TRUE(run.WaitForText("mox-view: playing")) << run.Out();
  EXPECT_TRUE(screenshotUntilMoved(a, b)) << "does not play on " << why;
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
}

// --- Recording ---------------------------------------------------------------------------------

// The stage's loop (61 frames at 30 fps: 2 s) recorded at 10 frames per second without any
// display: 20 frames, frame k showing the animation at k / 10 s, as -hold shows that moment
// (animation frame 3 k) in a window. Pictures pass through H.264 (4:2:0 colour), so a pixel
// counts as differing beyond 24 of 255, and at most 2 % may (under 1 % do here); where the box
// is 1.5 units or more away (a quarter of its path) about 8 % differ.
TEST(ViewerRecord, RecordsOneLoopFrameByFrameWithoutADisplay) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  const std::string scene = run.File("stage.MOX"), video = run.File("loop.mp4");
  ASSERT_EQ(run.Run(With({"-camera=0", "-record=" + video, "-fps=10", scene}), /*withDisplay=*/false), 0)
      << run.Out() << run.Err();
  EXPECT_NE(run.Err().find("mox-view: recorded 20 frames (2.000 s)"), std::string::npos) << run.Err();

  const std::vector<int> compared = {0, 10, 15};
  const mediaread::File file = mediaread::Read(video, {compared.begin(), compared.end()});
  ASSERT_TRUE(file.ok) << file.why;
  EXPECT_EQ(file.video.codec, "h264");
  EXPECT_EQ(file.video.width, 320);
  EXPECT_EQ(file.video.height, 240);
  EXPECT_EQ(file.video.rateNum, 10 * file.video.rateDen);
  ASSERT_EQ(file.video.times.size(), 20u);
  EXPECT_FALSE(file.sound.present);
  ASSERT_EQ(file.video.kept.size(), compared.size());

  std::vector<RgbImage> held;
  for (int k : compared) {
    RgbImage still;
    ASSERT_TRUE(Capture(run, {"-camera=0", "-hold=" + std::to_string(3 * k), scene}, still, &why)) << why;
    held.push_back(still);
  }
  for (size_t i = 0; i < compared.size(); ++i) {
    RgbImage recorded;
    recorded.width = file.video.width;
    recorded.height = file.video.height;
    recorded.rgb = file.video.kept[i].rgb;
    for (size_t j = 0; j < compared.size(); ++j) {
      const double share = DifferingShare(recorded, held[j], 24);
      if (i == j)
        EXPECT_LE(share, 0.02) << "recorded frame " << compared[i] << " against -hold=" << 3 * compared[j];
      else
        EXPECT_GT(share, 0.06) << "recorded frame " << compared[i] << " against -hold=" << 3 * compared[j];
    }
  }
}

// --- Reloading ---------------------------------------------------------------------------------

// Replaces a file the way exporters do: written beside it, then renamed over it.
void Replace(const std::string& path, const std::string& from) { fs::rename(from, path); }

TEST(ViewerReload, ChangedFileShowsAtOnceWithTheSameCameraAndABadSaveKeepsTheLastGood) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  ASSERT_TRUE(run.Start(With({"-orbit=0,20,14,0,1,0", "-hold=30", run.File("stage.MOX")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  // A view of the user's own: turned by a drag.
  run.MoveTo(100, 120);
  run.Button(1, true);
  ASSERT_TRUE(run.Settle());
  run.MoveTo(160, 100);
  ASSERT_TRUE(run.Settle());
  run.Button(1, false);
  ASSERT_TRUE(run.WaitForText("view: orbit -orbit=")) << run.Out();
  const std::string view = run.LastLineWith("-orbit=");
  RgbImage red;
  ASSERT_TRUE(run.Screenshot(red, &why)) << why;

  // The box re-exported in blue.
  viewertest::StageOptions blue;
  blue.boxColour = {0.1, 0.1, 0.9};
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.new", blue, &why)) << why;
  Replace(run.File("stage.MOX"), run.File("stage.new"));
  ASSERT_TRUE(run.WaitForText("mox-view: reloaded")) << run.Out() << run.Err();
  ASSERT_TRUE(run.Settle());
  RgbImage reloaded;
  ASSERT_TRUE(run.Screenshot(reloaded, &why)) << why;
  // Only the box changed: every pixel that differs was red and is now blue.
  size_t changed = 0, elsewhere = 0;
  for (size_t i = 0; i + 2 < red.rgb.size() && red.rgb.size() == reloaded.rgb.size(); i += 3) {
    const int d = std::abs(int(red.rgb[i]) - int(reloaded.rgb[i])) + std::abs(int(red.rgb[i + 2]) - int(reloaded.rgb[i + 2]));
    if (d <= 2 * kTolerance) continue;
    const bool wasRed = red.rgb[i] > red.rgb[i + 2];
    const bool isBlue = reloaded.rgb[i + 2] > reloaded.rgb[i];
    (wasRed && isBlue ? changed : elsewhere)++;
  }
  EXPECT_GT(changed, red.rgb.size() / 3 / 100) << "the new colour does not show";
  EXPECT_LE(elsewhere, red.rgb.size() / 3 / 200) << "more than the box changed: the camera moved?";
  EXPECT_EQ(run.LastLineWith("-orbit="), view) << "no view change was reported";

  // A broken save: said on standard error, the last good scene stays.
  std::ofstream(run.File("stage.bad"), std::ios::binary) << "MOX? not at all";
  Replace(run.File("stage.MOX"), run.File("stage.bad"));
  ASSERT_TRUE(run.WaitForText("still showing the last version that loaded")) << run.Err();
  ASSERT_TRUE(run.Settle());
  RgbImage kept;
  ASSERT_TRUE(run.Screenshot(kept, &why)) << why;
  ExpectSame(kept, reloaded, "after a bad save");
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
}

// A bump map that only the override file names: saving it reloads the scene, as saving the
// scene's own textures does.
TEST(ViewerReload, ABumpMapNamedOnlyByTheOverrideFileReloadsWhenSaved) {
  ViewerRun run;
  std::string why;
  viewertest::StageOptions bumped;
  bumped.overrideBump = true;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", bumped, &why)) << why;
  ASSERT_TRUE(run.Start(With({"-camera=0", "-hold=30", run.File("stage.MOX")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  ASSERT_NE(run.Out().find("overrides from " + run.File("stage.aug")), std::string::npos) << run.Out();
  ASSERT_TRUE(run.Settle());

  ASSERT_TRUE(viewertest::WriteBumpMap(run.File("bumps.new"), true, &why)) << why;
  Replace(run.File("bumps.qor"), run.File("bumps.new"));
  ASSERT_TRUE(run.WaitForText("mox-view: reloaded", 1, 20)) << "the bump map's save was not seen\n" << run.Out() << run.Err();

  // Gone: the reload that follows says which texture is missing and keeps the last good scene.
  fs::remove(run.File("bumps.qor"));
  ASSERT_TRUE(run.WaitForText("still showing the last version that loaded", 1, 20)) << run.Err();
  EXPECT_NE(run.Err().find("the texture 'bumps.png' (bumps.qor): No such file or directory"), std::string::npos)
      << run.Err();
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
}

// --- Source files --------------------------------------------------------------------------

// A glTF source as an exporter writes it: a ground of 4 x 4 with a plain blue picture (a PNG
// beside it) and a red panel standing at x = panelX, seen by the file's camera from (0, 3, 6).
void WriteSource(const std::string& dir, float panelX) {
  GltfFixture g;
  const float l = panelX - 0.5f, r = panelX + 0.5f;
  const int groundPos = g.Floats({-2, 0, 2, 2, 0, 2, 2, 0, -2, -2, 0, -2}, "VEC3", true);
  const int groundNrm = g.Floats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3");
  const int groundUv = g.Floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
  const int panelPos = g.Floats({l, 0, 0, r, 0, 0, r, 1, 0, l, 1, 0}, "VEC3", true);
  const int panelNrm = g.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
  const int quad = g.Indices({0, 1, 2, 0, 2, 3});
  auto mesh = [&](int pos, int nrm, int uv, int material) {
    std::string a = "{\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm);
    if (uv >= 0) a += ",\"TEXCOORD_0\":" + std::to_string(uv);
    return "{\"primitives\":[{\"attributes\":" + a + "},\"indices\":" + std::to_string(quad) +
           ",\"material\":" + std::to_string(material) + "}]}";
  };
  g.meshes = {mesh(groundPos, groundNrm, groundUv, 0), mesh(panelPos, panelNrm, -1, 1)};
  g.images.push_back(R"({"uri":"blue.png"})");
  g.textures.push_back(R"({"source":0})");
  g.materials.push_back(R"({"name":"Ground","pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicFactor":0}})");
  g.materials.push_back(R"({"name":"Panel","pbrMetallicRoughness":{"baseColorFactor":[0.9,0.1,0.1,1],"metallicFactor":0}})");
  g.cameras.push_back(R"({"type":"perspective","perspective":{"yfov":0.8,"aspectRatio":1.3333,"znear":0.1,"zfar":100}})");
  g.lights.push_back(R"({"type":"directional","color":[1,1,1],"intensity":1})");
  g.nodes.push_back(R"({"name":"ground","mesh":0})");
  g.nodes.push_back(R"({"name":"panel","mesh":1})");
  g.nodes.push_back(R"({"name":"view","camera":0,"translation":[0,3,6],"rotation":[-0.2297529,0,0,0.9732489]})");
  g.nodes.push_back(R"({"name":"sun","rotation":[-0.5,0,0,0.8660254],"extensions":{"KHR_lights_punctual":{"light":0}}})");
  g.roots = {0, 1, 2, 3};
  g.Write(dir + "/exported.gltf");
}

// Red pixels (the panel) in the left and right halves of a picture, and blue ones (the ground).
struct Halves {
  size_t left = 0, right = 0, blue = 0;
};
Halves Count(const RgbImage& image) {
  Halves h;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
      if (p[0] > 100 && p[0] > 2 * p[1] && p[0] > 2 * p[2]) ++(x < image.width / 2 ? h.left : h.right);
      if (p[2] > 100 && p[2] > p[0] + 50) ++h.blue;
    }
  return h;
}

// The live loop from a source file: mox-view imports it into the cache and shows it; a half
// written save is reported and the last good scene stays; the whole save (geometry changed,
// the picture not) is imported again with the texture taken from the texture cache and shows
// the panel moved, through the same camera; a second start on the same files imports nothing.
// The caches of a test's own, given to the programs it starts.
struct CacheHome {
  std::string was;
  explicit CacheHome(const std::string& dir) : was(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "") {
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  ~CacheHome() { was.empty() ? unsetenv("XDG_CACHE_HOME") : setenv("XDG_CACHE_HOME", was.c_str(), 1); }
};

// The source's picture, a plain blue PNG beside it.
bool WriteBlue(const std::string& path, std::string* why) {
  MoxContent::RgbImage blue;
  blue.width = blue.height = 32;
  for (int i = 0; i < 32 * 32; ++i) blue.rgb.insert(blue.rgb.end(), {40, 90, 220});
  return MoxContent::WritePng(path.c_str(), blue, why);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ViewerSource, ASavedSourceShowsItsNewGeometryWithTheTextureFromTheCache) {
  ViewerRun run;
  std::string why;
  CacheHome cacheHome(run.File("cache"));
  ASSERT_TRUE(WriteBlue(run.File("blue.png"), &why)) << why;
  WriteSource(run.Dir(), -1.2f);
  ASSERT_TRUE(run.Start(With({"-camera=0", run.File("exported.gltf")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  EXPECT_NE(run.Out().find("imported in"), std::string::npos) << run.Out();
  ASSERT_TRUE(run.Settle());
  RgbImage before;
  ASSERT_TRUE(run.Screenshot(before, &why)) << why;

  // Half a save: the first part of the file, then the whole of the new one.
  std::string whole;
  {
    std::ifstream in(run.File("exported.gltf"), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(run.File("exported.gltf"), std::ios::binary) << whole.substr(0, whole.size() / 2);
  ASSERT_TRUE(run.WaitForText("still showing the last version that loaded", 1, 30)) << run.Out() << run.Err();
  WriteSource(run.Dir(), 1.2f);
  ASSERT_TRUE(run.WaitForText("mox-view: reloaded", 1, 30)) << run.Out() << run.Err();
  // The scene is written before its buffer: an import at the scene's save that the buffer's
  // overtook is dropped unseen, but when it read the buffer whole after all it was kept, and
  // the version shown comes whole from the cache.
  const std::string shown = run.LastLineWith("exported.gltf: ");
  if (shown.find("from the cache (") == std::string::npos) {
    EXPECT_NE(shown.find("imported in"), std::string::npos) << run.Out();
  }
  if (shown.find("imported in") != std::string::npos) {
    EXPECT_NE(shown.find("1 textures (1 from the texture cache)"), std::string::npos) << run.Out();
  }
  ASSERT_TRUE(run.Settle());
  RgbImage after;
  ASSERT_TRUE(run.Screenshot(after, &why)) << why;
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();

  const Halves a = Count(before), b = Count(after);
  const size_t pixels = size_t(before.width) * before.height;
  EXPECT_GT(a.left, pixels / 100) << "the panel is not on the left at first";
  EXPECT_LT(a.right, pixels / 1000);
  EXPECT_GT(b.right, pixels / 100) << "the moved panel does not show";
  EXPECT_LT(b.left, pixels / 1000) << "the panel is still on the left";
  EXPECT_GT(a.blue, pixels / 10) << "the ground's picture does not show";
  EXPECT_GT(b.blue, pixels / 10) << "the ground's picture from the cache does not show";

  // Started again on the same files: from the cache, the same picture.
  fs::remove(run.File("QORShell0000.bmp"));
  ASSERT_EQ(run.Run(With({"-camera=0", "-c=3", "-qaf=3", run.File("exported.gltf")})), 0) << run.Err();
  EXPECT_NE(run.Out().find("exported.gltf: from the cache"), std::string::npos) << run.Out();
  EXPECT_EQ(run.Out().find("imported in"), std::string::npos) << run.Out();
  RgbImage again;
  ASSERT_TRUE(viewertest::ReadImage(run.File("QORShell0000.bmp"), again, &why)) << why;
  ExpectSame(again, after, "from the cache");
}

// A save is imported as soon as it is whole; when the rest of a save of several files (an
// exporter writes the scene, then its buffer) comes while that import reads, the import is
// dropped unseen, neither shown nor reported, and the save imported again once it settled. The
// source is made a pipe for one save, which holds that import in its first read until the test
// has renamed the next version's scene and buffer into place.
TEST(ViewerSource, AnImportOvertakenByTheRestOfASaveIsDroppedUnseen) {
  ViewerRun run;
  std::string why;
  CacheHome cacheHome(run.File("cache"));
  ASSERT_TRUE(WriteBlue(run.File("blue.png"), &why)) << why;
  WriteSource(run.Dir(), -1.2f);
  fs::create_directory(run.File("next"));
  WriteSource(run.File("next"), 1.2f);
  std::string text;
  {
    std::ifstream in(run.File("next/exported.gltf"), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(run.Start(With({"-camera=0", run.File("exported.gltf")})));
  ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
  ASSERT_TRUE(run.Settle());

  ASSERT_EQ(mkfifo(run.File("pipe").c_str(), 0600), 0);
  fs::rename(run.File("pipe"), run.File("exported.gltf"));  // a whole save: imported at once
  const int pipe = open(run.File("exported.gltf").c_str(), O_WRONLY);  // once that import reads it
  ASSERT_GE(pipe, 0);
  // The window answers its input while an import is under way: a view there and back.
  run.Key(XK_Right);
  const bool answered = run.WaitForText("mox-view: view: ", 1, 20);
  run.Key(XK_Left);
  const bool answeredAgain = answered && run.WaitForText("mox-view: view: ", 2, 20);
  fs::rename(run.File("next/exported.gltf"), run.File("exported.gltf"));
  fs::rename(run.File("next/exported.bin"), run.File("exported.bin"));
  const bool written = write(pipe, text.data(), text.size()) == ssize_t(text.size());
  close(pipe);
  ASSERT_TRUE(written);
  EXPECT_TRUE(answered && answeredAgain) << "no view changed while the import was held\n" << run.Out();
  ASSERT_TRUE(run.WaitForText("mox-view: reloaded", 1, 30)) << run.Out() << run.Err();
  ASSERT_TRUE(run.Settle());
  RgbImage after;
  ASSERT_TRUE(run.Screenshot(after, &why)) << why;
  run.Key(XK_Escape);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(run.Err().find("still showing"), std::string::npos) << run.Err();
  EXPECT_EQ(Occurrences(run.Out(), "mox-view: reloaded"), 1u) << run.Out();
  EXPECT_EQ(Occurrences(run.Out(), " imported in "), 2u) << "the first import and the settled save's only\n"
                                                           << run.Out();
  const Halves h = Count(after);
  const size_t pixels = size_t(after.width) * after.height;
  EXPECT_GT(h.right, pixels / 100) << "the new version does not show";
  EXPECT_LT(h.left, pixels / 1000);
}

// --- First framing -----------------------------------------------------------------------------

// The orbit camera frames the whole scene for the window it gets (-width and -height are
// applied after the viewer starts): in a tall narrow window and in a wide flat one the stage
// (ground, box and pole) lies inside the picture, its border only background, and the first
// view is the one that 1 (frame the scene, for the window as it is) gives.
TEST(ViewerFraming, TheFirstOrbitViewFitsTheWindowsShape) {
  struct Shape {
    int width, height;
  };
  for (const Shape shape : {Shape{150, 600}, Shape{600, 150}}) {
    ViewerRun run;
    std::string why;
    ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
    const std::string name = std::to_string(shape.width) + " x " + std::to_string(shape.height);
    ASSERT_TRUE(run.Start({"-camera=orbit", "-hold=30", "-width=" + std::to_string(shape.width),
                           "-height=" + std::to_string(shape.height), "-posx=0", "-posy=0", run.File("stage.MOX")}));
    ASSERT_TRUE(run.FindWindow()) << run.Out() << run.Err();
    RgbImage first, framed;
    ASSERT_TRUE(run.Screenshot(first, &why)) << why;
    run.MoveTo(shape.width / 2, shape.height / 2);
    run.Key(XK_1);
    ASSERT_TRUE(run.WaitForText("view: orbit")) << run.Out();
    ASSERT_TRUE(run.Settle());
    ASSERT_TRUE(run.Screenshot(framed, &why)) << why;
    run.Key(XK_Escape);
    ASSERT_EQ(run.Wait(), 0) << run.Err();

    ASSERT_EQ(first.width, shape.width) << name;
    ASSERT_EQ(first.height, shape.height) << name;
    ExpectSame(first, framed, name + ": the first view and the view 1 frames");
    // The scene's pixels: any channel above the black background.
    int left = first.width, right = -1, top = first.height, bottom = -1;
    int onBorder = 0;
    for (int y = 0; y < first.height; ++y)
      for (int x = 0; x < first.width; ++x) {
        const uint8_t* p = &first.rgb[(size_t(y) * size_t(first.width) + size_t(x)) * 3];
        if (std::max({p[0], p[1], p[2]}) <= 4) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        onBorder += x == 0 || y == 0 || x == first.width - 1 || y == first.height - 1;
      }
    EXPECT_GE(right, left) << name << ": nothing drawn";
    EXPECT_EQ(onBorder, 0) << name << ": the scene reaches the picture's edge (x " << left << " to " << right
                           << ", y " << top << " to " << bottom << ")";
  }
}

// --- Files it cannot show ----------------------------------------------------------------------

TEST(ViewerFailure, EachBadStartEndsWithItsReasonAndStatusOne) {
  ViewerRun run;
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "stage.MOX", {}, &why)) << why;
  std::ofstream(run.File("text.MOX")) << "hello";
  fs::create_directory(run.File("folder.MOX"));
  viewertest::StageOptions textured;
  textured.textured = true;
  ASSERT_TRUE(viewertest::WriteStage(run.Dir(), "textured.MOX", textured, &why)) << why;
  fs::remove(run.File("checker.qor"));  // the texture it names is gone
  struct Case {
    std::vector<std::string> args;
    const char* reason;  // part of the last line on standard error
  };
  const Case cases[] = {
      {{}, "no scene file given"},
      {{run.File("missing.MOX")}, "missing.MOX: No such file or directory"},
      {{run.File("folder.MOX")}, "folder.MOX: is a folder"},
      {{run.File("text.MOX")}, "text.MOX: not a MOX scene"},
      {{run.File("stage.MOX"), run.File("stage.MOX")}, "one scene file at a time"},
      {{"-hold=x", run.File("stage.MOX")}, "-hold=x: give the animation frame"},
      {{"-camera=2", run.File("stage.MOX")}, "-camera=2: the scene has 2 cameras"},
      {{run.File("textured.MOX")}, "textured.MOX: the texture 'checker.png' (checker.qor): No such file or directory"},
  };
  for (const Case& c : cases) {
    const int status = run.Run(With(c.args, With({"-qaf=5"})));
    const std::string err = run.Err();
    const std::string name = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(status, 1) << name << "\n" << err;
    // The viewer's own line (the engine's log and the shell may say more around it).
    const size_t at = err.rfind("mox-view: ");
    ASSERT_NE(at, std::string::npos) << name << "\n" << err;
    ASSERT_TRUE(at == 0 || err[at - 1] == '\n') << name << "\n" << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(c.reason), std::string::npos) << name << "\n" << err;
  }
}

}  // namespace
