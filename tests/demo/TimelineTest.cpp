// The demo's time line: key tracks, the music clock, shots, frames, effects and projection.
#include "demo/Timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Demo::FrameKind;
using Demo::FramePlan;

// The music position (ms) at which the music time is exactly `t`.
double PositionFor(int32_t t) { return t + Demo::kLeadInStart + Demo::kLeadInBeat + 0.5; }

Demo::DemoTracks Tracks() {
  Demo::DemoTracks tracks;
  Demo::FillDemoTracks(tracks);
  return tracks;
}

Demo::FrameInput Input(double musicMs, uint32_t wallTime = 1000) {
  Demo::FrameInput in;
  in.wallTime = wallTime;
  in.slideTime = wallTime;
  in.musicMs = musicMs;
  in.numFrames = 101;
  in.numCameras = 8;
  in.width = 1024;
  in.height = 768;
  return in;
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
}

// Each case is the first frame of a fresh run at one music time.
TEST(Timeline, PlansTheFrameForAMusicTime) {
  const Demo::DemoTracks tracks = Tracks();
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
    FramePlan plan = Demo::PlanFrame(Input(c.position), tracks, state);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.shot, c.shot) << c.what;
    EXPECT_EQ(plan.camera, c.camera) << c.what;
  }
}

TEST(Timeline, EachShotPlaysTheWholeAnimation) {
  const Demo::DemoTracks tracks = Tracks();
  Demo::TimelineState state;
  FramePlan plan = Demo::PlanFrame(Input(PositionFor(11293)), tracks, state);
  EXPECT_EQ(plan.shotTime, 11293);
  EXPECT_LT(plan.animationFrame, 100.0f);
  EXPECT_GT(plan.animationFrame, 99.99f);
  plan = Demo::PlanFrame(Input(PositionFor(11294)), tracks, state);
  EXPECT_EQ(plan.shot, 1);
  EXPECT_EQ(plan.shotTime, 0);
  EXPECT_EQ(plan.animationFrame, 0.0f);
  plan = Demo::PlanFrame(Input(PositionFor(11294 + 2823 / 2)), tracks, state);
  EXPECT_NEAR(plan.animationFrame, 50.0f, 0.05f);
  // A scene with one frame or none stays at frame 0.
  for (uint32_t frames : {0u, 1u}) {
    Demo::FrameInput in = Input(PositionFor(5000));
    in.numFrames = frames;
    Demo::TimelineState fresh;
    EXPECT_EQ(Demo::PlanFrame(in, tracks, fresh).animationFrame, 0.0f) << frames << " frames";
  }
}

TEST(Timeline, ShotsOnlyMoveForwardAndHoldWhenTheMusicGoesBack) {
  const Demo::DemoTracks tracks = Tracks();
  Demo::TimelineState state;
  FramePlan plan = Demo::PlanFrame(Input(PositionFor(40000)), tracks, state);  // skips shots 0 to 5
  EXPECT_EQ(plan.shot, 6);
  EXPECT_EQ(plan.shotTime, 40000 - 39528);
  // The music restarts: the shot stays, its time and frame hold at 0.
  plan = Demo::PlanFrame(Input(PositionFor(1000)), tracks, state);
  EXPECT_EQ(plan.kind, FrameKind::Draw);
  EXPECT_EQ(plan.shot, 6);
  EXPECT_EQ(plan.shotTime, 0);
  EXPECT_EQ(plan.animationFrame, 0.0f);
  EXPECT_EQ(plan.wheelAngle, 0.0f);
  // The lead-in of the restarted music only clears.
  EXPECT_EQ(Demo::PlanFrame(Input(1000.0), tracks, state).kind, FrameKind::ClearOnly);
  // Once over, the run stays over, whatever the music does.
  EXPECT_EQ(Demo::PlanFrame(Input(PositionFor(70000)), tracks, state).kind, FrameKind::End);
  EXPECT_EQ(Demo::PlanFrame(Input(PositionFor(100)), tracks, state).kind, FrameKind::End);
}

TEST(Timeline, EndsAfter66SecondsOfWallClockWithAStalledMusicClock) {
  const Demo::DemoTracks tracks = Tracks();
  struct Case {
    uint32_t first;
  } cases[] = {{500}, {0xFFFFFF00u}};  // the second wraps the 32-bit clock
  for (const Case& c : cases) {
    Demo::TimelineState state;
    const double stalled = PositionFor(5000);
    EXPECT_EQ(Demo::PlanFrame(Input(stalled, c.first), tracks, state).kind, FrameKind::Draw);
    EXPECT_EQ(Demo::PlanFrame(Input(stalled, c.first + 30000), tracks, state).kind, FrameKind::Draw);
    EXPECT_EQ(Demo::PlanFrame(Input(stalled, c.first + 66000), tracks, state).kind, FrameKind::Draw);
    EXPECT_EQ(Demo::PlanFrame(Input(stalled, c.first + 66001), tracks, state).kind, FrameKind::End);
  }
  // The limit holds in the lead-in too.
  Demo::TimelineState state;
  Demo::PlanFrame(Input(0.0, 0), tracks, state);
  EXPECT_EQ(Demo::PlanFrame(Input(0.0, 66001), tracks, state).kind, FrameKind::End);
}

TEST(Timeline, FewerCamerasThanShotsWrapTheCameraNumber) {
  const Demo::DemoTracks tracks = Tracks();
  struct Case {
    uint32_t cameras;
    int32_t t;
    int camera;
  } cases[] = {{3, 33881, 1}, {3, 45175, 2}, {1, 11294, 0}, {1, 33881, 0}, {8, 33881, 7}};
  for (const Case& c : cases) {
    Demo::FrameInput in = Input(PositionFor(c.t));
    in.numCameras = c.cameras;
    Demo::TimelineState state;
    FramePlan plan = Demo::PlanFrame(in, tracks, state);
    EXPECT_EQ(plan.camera, c.camera) << c.cameras << " cameras at " << c.t;
    EXPECT_LT(plan.camera, int(c.cameras));
  }
  Demo::FrameInput none = Input(PositionFor(100));
  none.numCameras = 0;
  Demo::TimelineState state;
  FramePlan plan = Demo::PlanFrame(none, tracks, state);
  EXPECT_EQ(plan.kind, FrameKind::ClearOnly);
  EXPECT_EQ(plan.camera, -1);
}

TEST(Timeline, TimedEffectsFollowTheMusicTime) {
  const Demo::DemoTracks tracks = Tracks();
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
  for (const Case& c : cases) {
    Demo::TimelineState state;
    FramePlan plan = Demo::PlanFrame(Input(PositionFor(c.t)), tracks, state);
    ASSERT_EQ(plan.kind, FrameKind::Draw) << c.t;
    EXPECT_EQ(plan.syphusVisible, c.syphus) << c.t;
    EXPECT_EQ(plan.parcelVisible, c.parcel) << c.t;
    EXPECT_EQ(plan.skellingtonVisible, c.skellington) << c.t;
    EXPECT_EQ(plan.nodOn, c.nod) << c.t;
    EXPECT_FLOAT_EQ(plan.skullScale, c.skull) << c.t;
  }
}

TEST(Timeline, NamedNodesGetTheirEffects) {
  const Demo::DemoTracks tracks = Tracks();
  Demo::TimelineState state;
  // Music time 1000 in shot 0; wall clock 1000 ms puts the plane at 250 mod 200 = 50.
  FramePlan plan = Demo::PlanFrame(Input(PositionFor(1000), 1000), tracks, state);
  const float phase = float(1000.0 / 705.88232421875 * 3.1415927 * 2);
  EXPECT_FLOAT_EQ(plan.nodAngle, std::fabs(0.5f * std::sin(phase)));
  EXPECT_FLOAT_EQ(plan.wheelAngle, float(1000 * 0.023643532767891884));
  EXPECT_FLOAT_EQ(plan.planeSlide, 50.0f);
  struct Case {
    const char* name;
    bool hidden, nod, scale, spin, slide;
  } cases[] = {
      {"skull01", false, true, true, false, false},
      {"rfoot", false, true, false, false, false},
      {"rhand", false, true, false, false, false},
      {"Skull01", false, false, false, false, false},   // names are case-sensitive
      {"front_wheel", false, false, false, true, false},
      {"trailer_right_tyre", false, false, false, true, false},
      {"Plane01", false, false, false, false, true},
      {"skellington", true, false, false, false, false},
      {"parcelshit", true, false, false, false, false},
      {"syphus", true, false, false, false, false},
      {"syphus01", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    Demo::NodeEffects e = Demo::EffectsFor(plan, c.name);
    EXPECT_EQ(e.hidden, c.hidden) << c.name;
    EXPECT_EQ(e.nod, c.nod) << c.name;
    EXPECT_EQ(e.scale, c.scale) << c.name;
    EXPECT_EQ(e.spin, c.spin) << c.name;
    EXPECT_EQ(e.slide, c.slide) << c.name;
    EXPECT_EQ(e.nodAngle, e.nod ? plan.nodAngle : 0.0f) << c.name;
    EXPECT_EQ(e.scaleFactor, 1.0f) << c.name;  // the skull has not grown yet
    EXPECT_EQ(e.spinAngle, e.spin ? plan.wheelAngle : 0.0f) << c.name;
    EXPECT_EQ(e.slideZ, e.slide ? 50.0f : 0.0f) << c.name;
  }
  EXPECT_FALSE(Demo::EffectsFor(plan, nullptr).hidden);
  // Without nodding, the skull only scales.
  plan = Demo::PlanFrame(Input(PositionFor(57000)), tracks, state);
  Demo::NodeEffects skull = Demo::EffectsFor(plan, "skull01");
  EXPECT_FALSE(skull.nod);
  EXPECT_NEAR(skull.scaleFactor, 3.507f, 0.001f);
}

TEST(Timeline, AspectAndProjectionOfTheWindow) {
  const Demo::DemoTracks tracks = Tracks();
  Demo::TimelineState state;
  FramePlan plan = Demo::PlanFrame(Input(PositionFor(100)), tracks, state);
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
  EXPECT_TRUE(std::isfinite(Demo::PlanFrame(flat, tracks, fresh).aspect));
}

}  // namespace
