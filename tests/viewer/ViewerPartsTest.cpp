// The viewer's parts without a display: the orbit camera and its projection, the animation
// clock, the options, and the bounds of an animated and a skinned scene.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ViewerScenes.h"
#include "foundation/QORTResourceFile.h"
#include "scene/SceneModel.h"
#include "viewer/AnimationClock.h"
#include "viewer/OrbitCamera.h"
#include "viewer/SceneBounds.h"
#include "viewer/ViewerOptions.h"

namespace {

using namespace Viewer;

constexpr float kPi = 3.14159265f;

// Where a world point lands in normalised device coordinates.
Vec3 Project(const ViewPose& pose, float fov, float aspect, const DepthRange& range, const Vec3& p) {
  const Mat4 view = ViewMatrix(pose);
  const Mat4 projection = ViewProjection(fov, aspect, range.nearZ, range.farZ);
  const Vec4 clip = projection * (view * Vec4(p.x, p.y, p.z, 1.0f));
  // The projection leaves the point's depth in w, so the division brings the visible part to
  // -1..1. A point level with the eye would have w = 0, so callers pass points in front of it.
  return Vec3(clip.x / clip.w, clip.y / clip.w, clip.z / clip.w);
}

// A default Bounds is empty, so the two corners alone decide the result.
Bounds Box(const Vec3& a, const Vec3& b) {
  Bounds box;
  box.Add(a);
  box.Add(b);
  return box;
}

TEST(OrbitCamera, FramingPutsTheWholeBoxInThePictureAndFillsIt) {
  const Bounds box = Box(Vec3(-1, 0, -3), Vec3(5, 2, 1));
  // Wide, square and tall pictures, because the direction that limits the distance changes with
  // the shape: a box of 6 x 2 x 4 that fits across a wide picture may stick out of a tall one.
  for (float aspect : {2.0f, 1.0f, 0.5f}) {
    OrbitCamera orbit;
    orbit.Frame(box, kOrbitFov, aspect);
    const ViewPose pose = orbit.Pose();
    const DepthRange range = DepthRangeFor(box, pose.eye);
    float widest = 0.0f;
    // The three low bits of c pick max or min for x, y and z: c = 5 (binary 101) gives max.x,
    // min.y, max.z.
    for (int c = 0; c < 8; ++c) {
      const Vec3 corner(c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y, c & 4 ? box.max.z : box.min.z);
      const Vec3 ndc = Project(pose, kOrbitFov, aspect, range, corner);
      EXPECT_LE(std::fabs(ndc.x), 1.0f) << "aspect " << aspect << " corner " << c;
      EXPECT_LE(std::fabs(ndc.y), 1.0f) << "aspect " << aspect << " corner " << c;
      EXPECT_LT(std::fabs(ndc.z), 1.0f) << "inside the depth range";
      widest = std::max(widest, std::max(std::fabs(ndc.x), std::fabs(ndc.y)));
    }
    // The checks above would also pass for a camera very far away. This lower limit makes some
    // corner reach at least half way from the centre to an edge.
    EXPECT_GT(widest, 0.5f) << "aspect " << aspect << ": framed from far too far";
  }
}

TEST(OrbitCamera, TakingOverAViewKeepsTheEyeAndTheLineOfSight) {
  ViewPose scene;
  scene.eye = Vec3(10, 5, 3);
  scene.target = Vec3(9, 5, 3);  // looking along -x, as a scene camera's target 1 unit ahead
  OrbitCamera orbit;
  // The line of sight runs along y = 5, z = 3. Its point nearest to (0, 8, 0) is (0, 5, 3), 10
  // units ahead of the eye, so the distance of 4 passed here is not used.
  orbit.TakeOver(scene, Vec3(0, 8, 0), 4.0f);
  ViewPose p = orbit.Pose();
  EXPECT_NEAR(p.eye.x, 10, 1e-4);
  EXPECT_NEAR(p.eye.y, 5, 1e-4);
  EXPECT_NEAR(p.eye.z, 3, 1e-4);
  EXPECT_NEAR(orbit.Distance(), 10, 1e-4) << "turns about the point of the line nearest the pivot";
  EXPECT_NEAR(p.target.x, 0, 1e-4);
  EXPECT_NEAR(p.target.y, 5, 1e-4);

  // The nearest point would now be 10 units behind the eye, so the distance passed in counts
  // instead: the target lies at x = 10 - 4 = 6.
  orbit.TakeOver(scene, Vec3(20, 5, 3), 4.0f);  // the pivot lies behind the eye
  EXPECT_NEAR(orbit.Distance(), 4, 1e-4);
  p = orbit.Pose();
  EXPECT_NEAR(p.target.x, 6, 1e-4);
}

TEST(OrbitCamera, TurnZoomAndPanFollowThePointer) {
  OrbitCamera orbit;
  orbit.Set(0.0f, 0.0f, 10.0f, Vec3(0, 0, 0));
  orbit.Turn(0.5f, 0.0f);  // half the window to the right
  EXPECT_NEAR(orbit.Yaw(), -kPi / 2, 1e-5) << "a quarter turn; the scene follows the pointer";
  // A drag of five window heights must stop between 1.5 and a quarter turn (about 1.571). Looking
  // exactly along the up axis would leave the view without a defined sideways direction.
  orbit.Turn(0.0f, 5.0f);
  EXPECT_LT(orbit.Pitch(), kPi / 2) << "never straight down the up axis";
  EXPECT_GT(orbit.Pitch(), 1.5f);
  // Each notch takes a fifth off: 10 * 0.8 * 0.8 = 6.4. Notches the other way divide by the same
  // factor, so zooming in and out again returns to 10.
  orbit.Zoom(2);
  EXPECT_NEAR(orbit.Distance(), 6.4f, 1e-4);
  orbit.Zoom(-2);
  EXPECT_NEAR(orbit.Distance(), 10.0f, 1e-4);

  // The point looked at moves with the pointer: a tenth of the width to the right is a fifth
  // of the normalised device range.
  orbit.Set(0.3f, 0.2f, 10.0f, Vec3(1, 2, 3));
  // Both shifts are fractions of the window, which is 2 units across in device coordinates.
  // Pointer y grows downwards and device y upwards, so -0.05 becomes +0.1.
  orbit.Pan(0.1f, -0.05f, kOrbitFov, 1.5f);
  const ViewPose p = orbit.Pose();
  // Near and far change only the depth, so for x and y a range that simply holds the distance of
  // 10 will do.
  const Vec3 ndc = Project(p, kOrbitFov, 1.5f, DepthRange{0.1f, 100.0f}, Vec3(1, 2, 3));
  EXPECT_NEAR(ndc.x, 0.2f, 1e-4);
  EXPECT_NEAR(ndc.y, 0.1f, 1e-4);
}

TEST(OrbitCamera, DepthRangeHoldsTheBoxFromOutsideAndInside) {
  const Bounds box = Box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  // Seen from z = 20 the box lies between depths 19 and 21, and the range must leave some room on
  // both sides.
  DepthRange r = DepthRangeFor(box, Vec3(0, 0, 20));
  EXPECT_LT(r.nearZ, 19.0f);
  EXPECT_GT(r.farZ, 21.0f);
  // From the centre, parts of the box lie behind the eye, yet near must stay above 0 for the
  // projection to work. The farthest corner is sqrt(3), about 1.73, away.
  r = DepthRangeFor(box, Vec3(0, 0, 0));
  EXPECT_GT(r.nearZ, 0.0f);
  EXPECT_GT(r.farZ, 1.7f);
  r = DepthRangeFor(Bounds{}, Vec3(0, 0, 5));
  EXPECT_GT(r.nearZ, 0.0f) << "an empty scene still gets a usable range";
  EXPECT_GT(r.farZ, r.nearZ);
}

TEST(AnimationClock, LoopsAtTheFrameRateAndHoldsWhilePaused) {
  AnimationClock clock;
  EXPECT_EQ(clock.Advance(5000, 31, 30.0f), 0.0f) << "the first reading starts the clock";
  // 500 ms at 30 frames a second are 15 frames. Readings are in milliseconds, and the result is a
  // fractional frame.
  EXPECT_NEAR(clock.Advance(5500, 31, 30.0f), 15.0f, 1e-4);
  EXPECT_NEAR(clock.Advance(6000, 31, 30.0f), 0.0f, 1e-4) << "30 key intervals: a 1 s loop";
  EXPECT_NEAR(clock.Advance(6100, 31, 30.0f), 3.0f, 1e-4);
  clock.SetPaused(true);
  EXPECT_NEAR(clock.Advance(9000, 31, 30.0f), 3.0f, 1e-4);
  clock.SetPaused(false);
  // Only the 100 ms since the reading at 9000 count, 3 frames on top of the held 3. The 2900 ms
  // spent paused are left out.
  EXPECT_NEAR(clock.Advance(9100, 31, 30.0f), 6.0f, 1e-4) << "goes on from where it was held";
  EXPECT_NEAR(clock.Advance(9200, 31, 0.0f), 9.0f, 1e-4) << "no rate: the default 30";
  // One key or none has no interval to play, so the loop length would be zero; the answer is frame
  // 0.
  EXPECT_EQ(clock.Advance(9300, 1, 30.0f), 0.0f);
  EXPECT_EQ(clock.Advance(9400, 0, 30.0f), 0.0f);

  AnimationClock wrapping;
  // This reading is 256 ms before the 32-bit counter wraps and the next 100 ms after it: 356 ms at
  // 10 frames a second give 3.56.
  wrapping.Advance(0xFFFFFF00u, 100, 10.0f);
  EXPECT_NEAR(wrapping.Advance(0x00000064u, 100, 10.0f), 3.56f, 1e-3) << "across the counter's wrap";
}

// One command line seen two ways. The option list may split a path at its space, or lack the file
// altogether, so the cases expect the scene file to come from the arguments.
struct OptionCase {
  std::vector<std::string> list;       // the shell's option list, as "name" or "name=value"
  std::vector<std::string> arguments;  // the process arguments
  bool ok;
  std::string why;                     // part of the reason when refused
};

TEST(ViewerOptions, ReadFromTheOptionListAndTheArguments) {
  // After "--" a name starting with a dash is a file. -orbit takes three or six numbers, so two,
  // four and seven are refused, as is a distance of 0. "nan" needs its own case because every
  // ordered comparison with it is false.
  const OptionCase cases[] = {
      {{"a.MOX"}, {"a.MOX"}, true, ""},
      {{"my", "scene.MOX"}, {"my scene.MOX"}, true, ""},
      {{"-hold=12.5", "-camera=1", "-fps=24", "x.MOX"}, {"-hold=12.5", "-camera=1", "-fps=24", "x.MOX"}, true, ""},
      {{"-camera=ORBIT", "-orbit=30,-10,5"}, {"x.MOX"}, true, ""},
      {{}, {"--", "-odd.MOX"}, true, ""},
      {{}, {}, false, "no scene file given"},
      {{}, {"a.MOX", "b.MOX"}, false, "one scene file at a time"},
      {{"-hold=-1"}, {"a.MOX"}, false, "-hold=-1"},
      {{"-hold=3x"}, {"a.MOX"}, false, "-hold=3x"},
      {{"-hold"}, {"a.MOX"}, false, "-hold"},
      {{"-camera=two"}, {"a.MOX"}, false, "camera number"},
      {{"-fps=0"}, {"a.MOX"}, false, "frame rate"},
      {{"-fps=nan"}, {"a.MOX"}, false, "frame rate"},
      {{"-orbit=1,2"}, {"a.MOX"}, false, "YAW,PITCH,DISTANCE"},
      {{"-orbit=1,2,0"}, {"a.MOX"}, false, "YAW,PITCH,DISTANCE"},
      {{"-orbit=1,2,3,4,5,6,7"}, {"a.MOX"}, false, "YAW,PITCH,DISTANCE"},
      {{"-orbit=1,2,3,4"}, {"a.MOX"}, false, "YAW,PITCH,DISTANCE"},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> names, values;
    for (const std::string& e : c.list) {
      const size_t eq = e.find('=');
      names.push_back(e.substr(0, eq));
      values.push_back(eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    // The list holds bare pointers into names and values, so both are filled completely first;
    // growing them afterwards could move the strings and leave the pointers dangling.
    std::vector<ShellOption> list;
    for (size_t i = 0; i < names.size(); ++i)
      list.push_back({names[i].c_str(), c.list[i].find('=') == std::string::npos ? nullptr : values[i].c_str()});
    ViewerOptions o;
    std::string why;
    const bool ok = ReadViewerOptions(list.data(), int(list.size()), c.arguments, o, &why);
    const std::string name = c.list.empty() ? (c.arguments.empty() ? "(none)" : c.arguments[0]) : c.list[0];
    EXPECT_EQ(ok, c.ok) << name << ": " << why;
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << name << ": " << why;
    }
  }

  ViewerOptions o;
  // Covers an option name in capitals, all six orbit numbers, and -width, which the viewer's
  // reader must let pass although it has no field checked here.
  const ShellOption list[] = {{"-HOLD", "12.5"}, {"-camera", "1"}, {"-orbit", "30,-10,5,1,2,3"}, {"-width", "9"}};
  ASSERT_TRUE(ReadViewerOptions(list, 4, {"my scene.MOX"}, o, nullptr));
  EXPECT_EQ(o.file, "my scene.MOX") << "a path with a space stays whole";
  EXPECT_TRUE(o.hold);
  EXPECT_EQ(o.holdFrame, 12.5f);
  EXPECT_EQ(o.camera, 1);
  EXPECT_TRUE(o.orbitGiven);
  EXPECT_TRUE(o.orbitTarget);
  // The angles stay in degrees as typed, whereas OrbitCamera works in radians. Entries 3 to 5 are
  // the target, and orbitTarget tells that they were given.
  EXPECT_EQ(o.orbit[1], -10.0f);
  EXPECT_EQ(o.orbit[5], 3.0f);
}

TEST(SceneBounds, CoverEveryFrameOfTheAnimation) {
  const std::string dir = testing::TempDir();
  std::string why;
  ASSERT_TRUE(viewertest::WriteStage(dir, "bounds.MOX", {}, &why)) << why;
  // Must come before the load, which is given only the bare file name. The setting is static, so
  // it outlasts this scene.
  CQORTResourceFile::SetReadPath(dir.c_str());
  SceneModel scene;
  ASSERT_EQ(scene.LoadFromFile("bounds.MOX", nullptr, 0, nullptr, 0), 0);
  const Bounds b = AnimatedSceneBounds(scene);
  ASSERT_FALSE(b.empty);
  // The ground spans -6..6; the box slides to x = 3 +- 1 at the last frame, the pole rises to 4.
  EXPECT_NEAR(b.min.x, -6, 1e-3);
  EXPECT_NEAR(b.max.x, 6, 1e-3);
  EXPECT_NEAR(b.max.y, 4, 1e-3);
  EXPECT_NEAR(b.min.y, 0, 1e-3);
  EXPECT_EQ(scene.animation->frame, 0.0f) << "left at frame 0";

  // Only the box: it must be followed to both ends of its slide.
  scene.numMeshNodes = 2;  // ground and box
  // The ground node now shows the box's mesh, since its own span of -6..6 would hide a box
  // followed too short a way. The slide from x = -3 to 3 with a half width of 1 gives -4..4.
  scene.nodes[0].objectIndex = scene.nodes[1].objectIndex;
  const Bounds box = AnimatedSceneBounds(scene);
  EXPECT_NEAR(box.min.x, -4, 1e-3);
  EXPECT_NEAR(box.max.x, 4, 1e-3);
  EXPECT_NEAR(box.max.y, 2, 1e-3);
}

TEST(SceneBounds, SkinnedMeshFollowsItsBones) {
  using namespace MoxScene;
  SceneBuilder b(11);
  MaterialDesc m;
  m.name = "skin";
  const int mat = b.AddMaterial(m);
  // A bone that rises from y = 0 to y = 10; the mesh, a unit box at the origin, hangs on it.
  const int bone = b.AddNode("bone", kNoNode, Motion::Sample(11, [](double t) { return Pose({0, 10 * t, 0}); }));
  Mesh box;
  AddBox(box, {1, 1, 1}, Pose{});
  box.BindAll(bone);
  const int mesh = b.AddSkinnedMesh(box);
  ASSERT_GE(mesh, 0);
  // The mesh node itself stands still, so only the bone can raise the bounds. Using the node's
  // transform alone would leave max.y at 0.5 instead of 10 + 0.5.
  b.AddMeshNode("body", mesh, mat, kNoNode, Motion::Fixed(Pose{}));
  SceneModel scene;
  std::string why;
  ASSERT_TRUE(b.Build(scene, &why)) << why;
  const Bounds bounds = AnimatedSceneBounds(scene);
  EXPECT_NEAR(bounds.min.y, -0.5, 1e-3);
  EXPECT_NEAR(bounds.max.y, 10.5, 1e-3);
  EXPECT_NEAR(bounds.max.x, 0.5, 1e-3);
}

}  // namespace
