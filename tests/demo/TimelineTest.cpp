// The demo's time line: key tracks, the music clock, shots, frames, effects and projection,
// with the built-in demo on a scene that has its node names (DemoFacts).
#include "demo/Timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "TimelineFixture.h"

namespace {

using Demo::FrameKind;
using Demo::FramePlan;
using DemoTest::Input;
using DemoTest::PositionFor;

// The built-in time line bound to the demo-like scene.
Demo::Timeline BuiltIn() {
  Demo::Timeline t = Demo::BuiltInTimeline();
  EXPECT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), nullptr));
  return t;
}

FramePlan Plan(const Demo::Timeline& t, Demo::TimelineState& state, const Demo::FrameInput& in) {
  FramePlan plan;
  Demo::PlanFrame(in, t, state, plan);
  return plan;
}

TEST(KeyTrack, EvaluatesStepsInterpolationAndEnds) {
  const Demo::KeyTrack empty;
  const Demo::KeyTrack one{true, {{500, 3.0f}}};
  const Demo::KeyTrack step{false, {{0, 1.0f}, {100, 2.0f}, {200, 4.0f}}};
  const Demo::KeyTrack ramp{true, {{0, 1.0f}, {100, 2.0f}, {200, 4.0f}}};
  const Demo::KeyTrack late{true, {{100, 7.0f}, {200, 9.0f}}};
  struct Case {
    const Demo::KeyTrack* track;
    uint32_t t;
    float value;
  } cases[] = {
      {&empty, 50, 0.0f}, {&one, 0, 3.0f},     {&one, 9999, 3.0f},  {&step, 0, 1.0f},
      {&step, 99, 1.0f},  {&step, 100, 2.0f},  {&step, 199, 2.0f},  {&step, 200, 4.0f},
      {&step, 4000000000u, 4.0f},             {&ramp, 50, 1.5f},   {&ramp, 150, 3.0f},
      {&ramp, 200, 4.0f}, {&ramp, 300, 4.0f},  {&late, 0, 7.0f},    {&late, 150, 8.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Demo::Evaluate(*c.track, c.t), c.value) << "t " << c.t;
}

TEST(MusicClock, SubtractsTheLeadInAndTruncatesTowardZero) {
  EXPECT_EQ(Demo::MusicTime(0.0), -2832);
  EXPECT_EQ(Demo::MusicTime(2000.0), -832);
  EXPECT_EQ(Demo::MusicTime(2831.0), -1);
  EXPECT_EQ(Demo::MusicTime(2832.0), 0) << "-0.35 truncates to 0";
  EXPECT_EQ(Demo::MusicTime(2833.0), 0);
  EXPECT_EQ(Demo::MusicTime(12832.36), 10000);
  EXPECT_EQ(Demo::MusicTime(1e15), INT32_MAX);
  EXPECT_EQ(Demo::MusicTime(-1e15), INT32_MIN);
  EXPECT_EQ(Demo::MusicTime(std::nan("")), -1);
  EXPECT_EQ(Demo::MusicTime(1000.0, 0.0), 1000) << "another lead-in";
}

// The lead-in was once subtracted in two steps (282.35... and then 2550.0); the demo now
// subtracts their sum. Every position the audio module can report (4-byte sample frames at
// 44100 Hz, the rate the demo opens the device with) gives the same music time either way.
TEST(MusicClock, OneLeadInGivesTheMusicTimeOfTheTwoStepsAtEveryAudioPosition) {
  for (double rate : {44100.0}) {
    const uint64_t frames = uint64_t(rate * 66);
    for (uint64_t f = 0; f < frames; ++f) {
      const double ms = double(f * 4 * 1000) / (rate * 4);
      const int32_t twoSteps = int32_t(ms - 282.3529411764706 - 2550.0);
      ASSERT_EQ(Demo::MusicTime(ms), twoSteps) << rate << " Hz, frame " << f;
    }
  }
}

// Each case is the first frame of a fresh run at one music time.
TEST(Timeline, PlansTheFrameForAMusicTime) {
  const Demo::Timeline tracks = BuiltIn();
  struct Case {
    const char* what;
    double position;
    FrameKind kind;
    int shot, camera;
  } cases[] = {
      {"lead-in at 2000 ms of music", 2000.0, FrameKind::ClearOnly, 0, -1},
      {"first moment of the time line", PositionFor(0), FrameKind::Draw, 0, 0},
      {"end of shot 0", PositionFor(11293), FrameKind::Draw, 0, 0},
      {"start of shot 1", PositionFor(11294), FrameKind::Draw, 1, 1},
      {"shot 5 uses camera 7", PositionFor(33881), FrameKind::Draw, 5, 7},
      {"shot 7 uses camera 5", PositionFor(62115), FrameKind::Draw, 7, 5},
      {"end of the time line", PositionFor(62116), FrameKind::End, 8, -1},
  };
  for (const Case& c : cases) {
    Demo::TimelineState state;
    FramePlan plan = Plan(tracks, state, Input(c.position));
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.shot, c.shot) << c.what;
    EXPECT_EQ(plan.camera, c.camera) << c.what;
  }
}

TEST(Timeline, EachShotPlaysTheWholeAnimation) {
  const Demo::Timeline tracks = BuiltIn();
  Demo::TimelineState state;
  FramePlan plan = Plan(tracks, state, Input(PositionFor(11293)));
  EXPECT_EQ(plan.shotTime, 11293);
  EXPECT_LT(plan.animationFrame, 100.0f);
  EXPECT_GT(plan.animationFrame, 99.99f);
  plan = Plan(tracks, state, Input(PositionFor(11294)));
  EXPECT_EQ(plan.shot, 1);
  EXPECT_EQ(plan.shotTime, 0);
  EXPECT_EQ(plan.animationFrame, 0.0f);
  plan = Plan(tracks, state, Input(PositionFor(11294 + 2823 / 2)));
  EXPECT_NEAR(plan.animationFrame, 50.0f, 0.05f);
  // A scene with one frame or none stays at frame 0.
  for (uint32_t frames : {0u, 1u}) {
    Demo::FrameInput in = Input(PositionFor(5000));
    in.numFrames = frames;
    Demo::TimelineState fresh;
    EXPECT_EQ(Plan(tracks, fresh, in).animationFrame, 0.0f) << frames << " frames";
  }
}

TEST(Timeline, ShotsOnlyMoveForwardAndHoldWhenTheMusicGoesBack) {
  const Demo::Timeline tracks = BuiltIn();
  Demo::TimelineState state;
  FramePlan plan = Plan(tracks, state, Input(PositionFor(40000)));  // skips shots 0 to 5
  EXPECT_EQ(plan.shot, 6);
  EXPECT_EQ(plan.shotTime, 40000 - 39528);
  // The music restarts: the shot stays, its time and frame hold at 0.
  plan = Plan(tracks, state, Input(PositionFor(1000)));
  EXPECT_EQ(plan.kind, FrameKind::Draw);
  EXPECT_EQ(plan.shot, 6);
  EXPECT_EQ(plan.shotTime, 0);
  EXPECT_EQ(plan.animationFrame, 0.0f);
  EXPECT_EQ(plan.effects[size_t(DemoTest::EffectOn(tracks, Demo::EffectKind::Spin, "front_wheel"))].value, 0.0f);
  // The lead-in of the restarted music only clears.
  EXPECT_EQ(Plan(tracks, state, Input(1000.0)).kind, FrameKind::ClearOnly);
  // Once over, the run stays over, whatever the music does.
  EXPECT_EQ(Plan(tracks, state, Input(PositionFor(70000))).kind, FrameKind::End);
  EXPECT_EQ(Plan(tracks, state, Input(PositionFor(100))).kind, FrameKind::End);
}

TEST(Timeline, EndsAfter66SecondsOfWallClockWithAStalledMusicClock) {
  const Demo::Timeline tracks = BuiltIn();
  struct Case {
    uint32_t first;
  } cases[] = {{500}, {0xFFFFFF00u}};  // the second wraps the 32-bit clock
  for (const Case& c : cases) {
    Demo::TimelineState state;
    const double stalled = PositionFor(5000);
    EXPECT_EQ(Plan(tracks, state, Input(stalled, c.first)).kind, FrameKind::Draw);
    EXPECT_EQ(Plan(tracks, state, Input(stalled, c.first + 30000)).kind, FrameKind::Draw);
    EXPECT_EQ(Plan(tracks, state, Input(stalled, c.first + 66000)).kind, FrameKind::Draw);
    EXPECT_EQ(Plan(tracks, state, Input(stalled, c.first + 66001)).kind, FrameKind::End);
  }
  // The limit holds in the lead-in too.
  Demo::TimelineState state;
  Plan(tracks, state, Input(0.0, 0));
  EXPECT_EQ(Plan(tracks, state, Input(0.0, 66001)).kind, FrameKind::End);
}

TEST(Timeline, FewerCamerasThanShotsWrapTheCameraNumber) {
  const Demo::Timeline tracks = BuiltIn();
  struct Case {
    uint32_t cameras;
    int32_t t;
    int camera;
  } cases[] = {{3, 33881, 1}, {3, 45175, 2}, {1, 11294, 0}, {1, 33881, 0}, {8, 33881, 7}};
  for (const Case& c : cases) {
    Demo::FrameInput in = Input(PositionFor(c.t));
    in.numCameras = c.cameras;
    Demo::TimelineState state;
    FramePlan plan = Plan(tracks, state, in);
    EXPECT_EQ(plan.camera, c.camera) << c.cameras << " cameras at " << c.t;
    EXPECT_LT(plan.camera, int(c.cameras));
  }
  Demo::FrameInput none = Input(PositionFor(100));
  none.numCameras = 0;
  Demo::TimelineState state;
  FramePlan plan = Plan(tracks, state, none);
  EXPECT_EQ(plan.kind, FrameKind::ClearOnly);
  EXPECT_EQ(plan.camera, -1);
}

TEST(Timeline, TimedEffectsFollowTheMusicTime) {
  const Demo::Timeline tracks = BuiltIn();
  struct Case {
    int32_t t;
    bool syphus, parcel, skellington, nod;
    float skull;
  } cases[] = {
      {1000, false, false, false, true, 1.0f},
      {45175, false, false, false, true, 1.0f},
      {45176, false, false, false, false, 1.0f},
      {47999, false, false, false, false, 1.0f},
      {48000, true, false, false, false, 1.0f},
      {48755, true, true, true, false, 1.0f},
      {51176, false, false, false, false, 1.0f},
      {52588, true, false, false, false, 1.0f},
      {54000, true, true, true, false, 1.0f},
      {56016, false, false, true, false, 1.0f},
      {56017, false, false, false, false, 1.0f},
      {56823, false, false, false, false, 1.0f},
      {57000, false, false, false, false, 1.0f + 5.0f * 177.0f / 353.0f},
      {57176, false, false, false, false, 6.0f},
      {62000, false, false, false, false, 6.0f},
  };
  using Demo::EffectKind;
  const int syphus = DemoTest::EffectOn(tracks, EffectKind::Show, "syphus");
  const int parcel = DemoTest::EffectOn(tracks, EffectKind::Show, "parcelshit");
  const int skellington = DemoTest::EffectOn(tracks, EffectKind::Show, "skellington");
  const int nod = DemoTest::EffectOn(tracks, EffectKind::Nod, "skull01");
  const int skull = DemoTest::EffectOn(tracks, EffectKind::Scale, "skull01");
  for (int e : {syphus, parcel, skellington, nod, skull}) ASSERT_GE(e, 0);
  for (const Case& c : cases) {
    Demo::TimelineState state;
    FramePlan plan = Plan(tracks, state, Input(PositionFor(c.t)));
    ASSERT_EQ(plan.kind, FrameKind::Draw) << c.t;
    EXPECT_EQ(plan.effects[size_t(syphus)].on, c.syphus) << c.t;
    EXPECT_EQ(plan.effects[size_t(parcel)].on, c.parcel) << c.t;
    EXPECT_EQ(plan.effects[size_t(skellington)].on, c.skellington) << c.t;
    EXPECT_EQ(plan.effects[size_t(nod)].on, c.nod) << c.t;
    EXPECT_FLOAT_EQ(plan.effects[size_t(skull)].value, c.skull) << c.t;
  }
}

TEST(Timeline, NamedNodesGetTheirEffects) {
  const Demo::Timeline tracks = BuiltIn();
  const Demo::SceneFacts facts = DemoTest::DemoFacts();
  Demo::TimelineState state;
  // Music time 1000 in shot 0; wall clock 1000 ms puts the plane at 250 mod 200 = 50.
  FramePlan plan = Plan(tracks, state, Input(PositionFor(1000), 1000));
  const float nod = std::fabs(0.5f * std::sin(float(1000.0 / 705.88232421875 * 3.1415927 * 2)));
  const float wheel = float(1000 * 0.023643532767891884);
  const Mat4 base = Mat4::Translate(1.0f, 2.0f, 3.0f);
  struct Case {
    const char* name;
    bool hidden;
    Mat4 world;  // base, moved by the node's effects
  } cases[] = {
      {"skull01", false, base * Mat4::RotX(nod) * Mat4::Scale(1.0f, 1.0f, 1.0f)},
      {"rfoot", false, base * Mat4::RotX(nod)},
      {"rhand", false, base * Mat4::RotX(nod)},
      {"Skull01", false, base},  // names are case-sensitive
      {"front_wheel", false, base * Mat4::RotX(wheel)},
      {"trailer_right_tyre", false, base * Mat4::RotX(wheel)},
      {"Plane01", false, base * Mat4::Translate(0.0f, 0.0f, 50.0f)},
      {"skellington", true, base},
      {"parcelshit", true, base},
      {"syphus", true, base},
      {"syphus01", false, base},
      {"", false, base},
  };
  for (const Case& c : cases) {
    Mat4 w = base;
    EXPECT_EQ(!Demo::ApplyNodeEffects(tracks, plan, DemoTest::NodeIndex(facts, c.name), w), c.hidden) << c.name;
    if (!c.hidden) {
      EXPECT_TRUE(DemoTest::SameBits(w, c.world)) << c.name;
    }
  }
  // A skinned "skull01" gets nothing: effects move only unskinned meshes.
  const int32_t skinned = int32_t(facts.meshNodes.size()) - 1;
  EXPECT_EQ(Demo::EffectsOfNode(tracks, skinned).begin(), Demo::EffectsOfNode(tracks, skinned).end());
  // Without nodding, the skull only scales.
  plan = Plan(tracks, state, Input(PositionFor(57000)));
  Mat4 skull = Mat4::Identity();
  ASSERT_TRUE(Demo::ApplyNodeEffects(tracks, plan, DemoTest::NodeIndex(facts, "skull01"), skull));
  EXPECT_NEAR(skull.f[0], 3.507f, 0.001f);
  EXPECT_EQ(skull.f[6], 0.0f) << "no rotation about x";
}

TEST(Timeline, AspectAndProjectionOfTheWindow) {
  const Demo::Timeline tracks = BuiltIn();
  Demo::TimelineState state;
  FramePlan plan = Plan(tracks, state, Input(PositionFor(100)));
  EXPECT_EQ(plan.aspect, 1.3333334f);
  float m[16];
  const float fov = 0.8f, nearZ = 2.0f, farZ = 500.0f;
  Demo::ShotProjection(fov, nearZ, farZ, plan.aspect, m);
  const float f = 1.0f / std::tan(0.4f);
  for (int i = 0; i < 16; ++i) {
    switch (i) {
      case 0: EXPECT_FLOAT_EQ(m[i], f); break;
      case 5: EXPECT_FLOAT_EQ(m[i], f * 1.3333334f); break;
      case 10: EXPECT_FLOAT_EQ(m[i], 502.0f / -1998.0f); break;  // the fixed 2000, not far
      case 11: EXPECT_EQ(m[i], -1.0f); break;
      case 14: EXPECT_FLOAT_EQ(m[i], 2000.0f / -1998.0f); break;
      default: EXPECT_EQ(m[i], 0.0f) << "element " << i;
    }
  }
  // A window without height keeps a finite aspect.
  Demo::FrameInput flat = Input(PositionFor(100));
  flat.height = 0;
  Demo::TimelineState fresh;
  EXPECT_TRUE(std::isfinite(Plan(tracks, fresh, flat).aspect));
}

// A time line of two shots with gaps, in code: shot 0 from 1000 to 2000 ms (camera 0), shot 1
// from 3000 to 4000 ms (camera 1), the end at 5000 ms; no lead-in.
Demo::Timeline Gapped() {
  Demo::Timeline t;
  t.file = "gapped.toml";
  t.wallClockLimit = 100000;
  t.end = 5000;
  Demo::Shot a, b;
  a.start = 1000;
  a.length = 1000;
  b.camera = 1;
  b.start = 3000;
  b.length = 1000;
  t.shots = {a, b};
  EXPECT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), nullptr));
  return t;
}

TEST(Timeline, BetweenShotsAndAfterTheLastFramesOnlyClear) {
  const Demo::Timeline t = Gapped();
  struct Case {
    int32_t t;
    FrameKind kind;
    int shot;
  } cases[] = {
      {0, FrameKind::ClearOnly, 0},    {999, FrameKind::ClearOnly, 0},  {1000, FrameKind::Draw, 0},
      {1999, FrameKind::Draw, 0},      {2000, FrameKind::ClearOnly, 1}, {3000, FrameKind::Draw, 1},
      {4500, FrameKind::ClearOnly, 2}, {5000, FrameKind::End, 2},
  };
  Demo::TimelineState state;
  for (const Case& c : cases) {
    const FramePlan plan = Plan(t, state, Input(c.t + 0.5));
    EXPECT_EQ(plan.kind, c.kind) << c.t;
    EXPECT_EQ(plan.shot, c.shot) << c.t;
  }
  // Music that goes back into a gap clears; further back, into an earlier shot, the current
  // shot holds its first moment.
  Demo::TimelineState back;
  EXPECT_EQ(Plan(t, back, Input(3500.5)).shot, 1);
  EXPECT_EQ(Plan(t, back, Input(2500.5)).kind, FrameKind::ClearOnly);
  const FramePlan held = Plan(t, back, Input(1500.5));
  EXPECT_EQ(held.kind, FrameKind::Draw);
  EXPECT_EQ(held.shot, 1);
  EXPECT_EQ(held.shotTime, 0);
  // A new time line: the next frame finds its shot from the first one.
  Demo::RestartShots(back);
  EXPECT_EQ(Plan(t, back, Input(1500.5)).shot, 0);
}

TEST(Timeline, AShotPlaysAPartOfTheAnimationStretchedOrAtItsSpeed) {
  struct Case {
    const char* what;
    float first, last, fps;
    bool loop;
    int32_t shotTime;
    float frame;
  } cases[] = {
      {"stretched", 10, 20, 0, false, 500, 12.5f},    {"stretched, backwards", 20, 10, 0, false, 500, 17.5f},
      {"10 fps", 10, 20, 10, false, 500, 15},         {"10 fps, held at the end", 10, 20, 10, false, 1500, 20},
      {"10 fps, looped", 10, 20, 10, true, 1500, 15}, {"10 fps, backwards", 20, 10, 10, false, 300, 17},
  };
  for (const Case& c : cases) {
    Demo::Timeline t = Gapped();
    Demo::Shot& s = t.shots[0];
    s.wholeAnimation = false;
    s.firstFrame = c.first;
    s.lastFrame = c.last;
    s.fps = c.fps;
    s.loop = c.loop;
    s.length = 2000;  // 1000 to 3000 ms
    t.shots.pop_back();
    Demo::TimelineState state;
    EXPECT_FLOAT_EQ(Plan(t, state, Input(1000 + c.shotTime + 0.5)).animationFrame, c.frame) << c.what;
  }
}

TEST(Timeline, EffectsTurnAboutAnyAxisOnTheirClockWhileTheirTrackIsOn) {
  Demo::Timeline t = Gapped();
  t.trackNames = {"on"};
  t.tracks = {{false, {{0, 0}, {1500, 1}}}};
  auto effect = [&](Demo::EffectKind kind, Demo::Axis axis, Demo::Clock clock, float x, float y, float z) {
    Demo::Effect e;
    e.kind = kind;
    e.nodes = {"rfoot"};
    e.rate = kind == Demo::EffectKind::Slide ? 0.01 : 0.001;  // units or radians per ms
    e.axis = axis;
    e.clock = clock;
    const float length = std::sqrt(x * x + y * y + z * z);
    e.axisVector[0] = x / length;
    e.axisVector[1] = y / length;
    e.axisVector[2] = z / length;
    return e;
  };
  using Demo::Axis;
  using Demo::Clock;
  using Demo::EffectKind;
  Demo::Effect spin = effect(EffectKind::Spin, Axis::Y, Clock::Music, 0, 1, 0);
  spin.whileTrack = 0;
  t.effects = {spin, effect(EffectKind::Spin, Axis::Other, Clock::Shot, 1, 1, 0),
               effect(EffectKind::Slide, Axis::X, Clock::Wall, 1, 0, 0)};
  ASSERT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), nullptr));
  const int32_t foot = DemoTest::NodeIndex(DemoTest::DemoFacts(), "rfoot");

  // At 1200 ms the track is still 0: the first spin is off. The second turns by 0.2 radians of
  // shot time about (1, 1, 0); the slide moves 0.01 x 400 ms of wall clock along x.
  Demo::TimelineState state;
  FramePlan plan = Plan(t, state, Input(1200.5, 400));
  Mat4 w = Mat4::Identity();
  ASSERT_TRUE(Demo::ApplyNodeEffects(t, plan, foot, w));
  Quaternion q;
  QuatFromAxisAngle(q, Vec3(0.70710678f, 0.70710678f, 0.0f), 0.2f);
  Mat4 turn;
  QuatToMat4(turn, q);
  const Mat4 expected = turn * Mat4::Translate(4.0f, 0.0f, 0.0f);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(w.f[i], expected.f[i], 1e-5f) << i;
  // At 1600 ms the first spin turns by 1.6 radians of music time about y, exactly RotY.
  plan = Plan(t, state, Input(1600.5, 400));
  EXPECT_TRUE(plan.effects[0].on);
  EXPECT_EQ(plan.effects[0].value, float(1600 * 0.001));
  Mat4 y = Mat4::Identity();
  t.effects.resize(1);
  ASSERT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), nullptr));
  plan = Plan(t, state, Input(1600.5, 400));
  ASSERT_TRUE(Demo::ApplyNodeEffects(t, plan, foot, y));
  EXPECT_TRUE(DemoTest::SameBits(y, Mat4::RotY(plan.effects[0].value)));
}

}  // namespace
