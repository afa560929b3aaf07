// Demo files: "introducing-mox.toml", which the build writes out from the built-in demo, plans
// every millisecond exactly as the built-in demo does, and as the demo did when its time line
// was code; a written time line reads back the same; bad files are refused with their place and
// what was expected; the features of the format; planning allocates nothing.
#include "demo/DemoFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "foundation/Files.h"
#include "TimelineFixture.h"

namespace {

using Demo::FrameKind;
using Demo::FramePlan;

// --- The time line as it was written in code before it became data ---------------------------
// Kept here as the reference: the demo with no file must play exactly what it played before.

namespace legacy {

// The defaults are what a frame before the music gets: nothing but a clear, with no camera chosen
// (-1).
struct Plan {
  FrameKind kind = FrameKind::ClearOnly;
  int32_t musicTime = 0;
  int shot = 0;
  int32_t shotTime = 0;
  float animationFrame = 0;
  int cameraNumber = 0;
  int camera = -1;
  float aspect = 1;
  bool nodOn = false;
  float nodAngle = 0, skullScale = 1, wheelAngle = 0, planeSlide = 0;
  bool skellingtonVisible = false, parcelVisible = false, syphusVisible = false;
};

// Carried from frame to frame. The shot index and its start only move forward, so one state serves
// one run with rising times.
struct State {
  bool started = false;
  uint32_t firstFrameTime = 0;
  int shotIndex = 0;
  int32_t shotStart = 0;
};

// The first value of a track tells stepping (false) from interpolating (true); the pairs are a
// time in ms and a value. This one switches between 0 and 1, so syphus is shown from 48000 up to
// 51176 and again from 52588 up to 54705.
const Demo::KeyTrack kSyphus{false, {{0, 0}, {48000, 1}, {51176, 0}, {52588, 1}, {54705, 0}}};
const Demo::KeyTrack kParcel{false, {{0, 0}, {48352, 1}, {50823, 0}, {53294, 1}, {55361, 0}}};
const Demo::KeyTrack kSkellington{false, {{0, 0}, {48755, 1}, {50520, 0}, {54000, 1}, {56017, 0}}};
const Demo::KeyTrack kNod{false, {{0, 1}, {45176, 0}}};
// The only interpolated track here: the scale goes from 1 to 6 within the 353 ms between its last
// two keys.
const Demo::KeyTrack kSkull{true, {{0, 1}, {56823, 1}, {57176, 6}}};
const int kCamera[8] = {0, 1, 2, 3, 4, 7, 6, 5};
// Lengths in ms, played back to back. The last shot starts at 45175 and the time line ends at
// their sum, 62116.
const uint32_t kDuration[8] = {11294, 2823, 2823, 5647, 11294, 5647, 5647, 16941};

// Settles the frame in stages: the wall-clock limit, then the music's position, then the shot that
// position falls in, and last the values drawn from the shot time and the tracks. Each early
// return leaves the later fields at their defaults, which is why the comparison looks at them for
// drawn frames only.
Plan PlanFrame(const Demo::FrameInput& input, State& state) {
  Plan plan;
  if (!state.started) {
    // The clock of the first call is the zero of the limit, whatever value it has.
    state.started = true;
    state.firstFrameTime = input.wallTime;
  }
  // The unsigned difference stays right when the clock wraps: from 4294967000 to 704 is 1000 ms.
  // Exactly 66000 ms still plays. The index test keeps an ended run ended and guards the
  // eight-entry arrays below.
  if (uint32_t(input.wallTime - state.firstFrameTime) > 66000 || state.shotIndex >= 8) {
    plan.kind = FrameKind::End;
    plan.shot = state.shotIndex;
    return plan;
  }
  // The position counts from the start of the audio, and the time line begins 2832.35 ms into it.
  double tm = input.musicMs - 282.3529411764706 - 2550.0;
  // The cast cuts toward zero, so -0.6 already counts as time 0. NaN has no defined conversion to
  // an integer and is turned into -1, a time before the start.
  const int32_t t = std::isnan(tm) ? -1 : int32_t(tm);
  plan.musicTime = t;
  if (t < 0) return plan;
  // A loop, because a late frame may pass several shots at once. From the start, t = 14200 passes
  // 11294 and then 14117, landing in shot 2 at shot time 83. The 64-bit sum keeps signed and
  // unsigned values from mixing.
  while (int64_t(t) >= int64_t(state.shotStart) + kDuration[state.shotIndex]) {
    state.shotStart += int32_t(kDuration[state.shotIndex]);
    if (++state.shotIndex == 8) {
      plan.kind = FrameKind::End;
      plan.shot = state.shotIndex;
      return plan;
    }
  }
  plan.shot = state.shotIndex;
  // If the music steps back behind the shot's start, the shot is kept and its time stays at 0
  // instead of going negative.
  const int32_t ts = t > state.shotStart ? t - state.shotStart : 0;
  plan.shotTime = ts;
  // Stretches the whole animation over the shot: 5647 ms into the first shot with 101 frames is
  // 0.5 * 100 = frame 50. With one frame or none there is nothing to stretch.
  plan.animationFrame = input.numFrames > 1
                            ? float(ts) / float(kDuration[state.shotIndex]) * float(input.numFrames - 1)
                            : 0.0f;
  plan.cameraNumber = kCamera[state.shotIndex];
  // Camera numbers beyond the scene's cameras wrap around: camera 7 in a scene of 4 becomes 3. The
  // count must not be zero.
  plan.camera = int(uint32_t(plan.cameraNumber) % input.numCameras);
  plan.kind = FrameKind::Draw;
  // A height of 0 counts as 1 to avoid the division by zero. Dividing as double before narrowing
  // is part of the reference, since the results are compared bit for bit.
  plan.aspect = float(double(input.width) / double(input.height > 0 ? input.height : 1));
  const uint32_t ut = uint32_t(t);
  // One full sine turn takes 705.88 ms. The angle's absolute value therefore swings up twice per
  // turn, first reaching its peak of 0.5 about 176 ms into the shot. The constants keep these
  // exact digits because another rounding would change the bits.
  const float phase = float(double(ts) / 705.88232421875 * 3.1415927 * 2);
  plan.nodOn = Demo::Evaluate(kNod, ut) > 0.0001f;
  plan.nodAngle = std::fabs(0.5f * std::sin(phase));
  plan.skullScale = Demo::Evaluate(kSkull, ut);
  // Shot time drives the wheels, so the angle starts at 0 again with each shot; after 1000 ms it
  // is about 23.64 radians.
  plan.wheelAngle = float(double(ts) * 0.023643532767891884);
  // Runs on its own clock, not on the music, and wraps at 200: a slideTime of 1000 gives 250,
  // which becomes 50.
  plan.planeSlide = std::fmod(float(input.slideTime) * 0.25f, 200.0f);
  // Written as "not below" rather than "at least", so a NaN would count as visible.
  plan.skellingtonVisible = !(Demo::Evaluate(kSkellington, ut) < 0.99999f);
  plan.parcelVisible = !(Demo::Evaluate(kParcel, ut) < 0.99999f);
  plan.syphusVisible = !(Demo::Evaluate(kSyphus, ut) < 0.99999f);
  return plan;
}

// The node's world matrix after its effects; false: hidden.
bool MoveNode(const Plan& plan, const std::string& name, Mat4& w) {
  // Visibility is decided before anything is moved, so a hidden node's matrix is left as it came.
  if (name == "skellington" && !plan.skellingtonVisible) return false;
  if (name == "parcelshit" && !plan.parcelVisible) return false;
  if (name == "syphus" && !plan.syphusVisible) return false;
  // The nod is multiplied in before the scale. For skull01, which gets both, a uniform scale gives
  // the same picture either way round, but the rounding, and with it the bits, could differ.
  if (plan.nodOn && (name == "skull01" || name == "rfoot" || name == "rhand")) w = w * Mat4::RotX(plan.nodAngle);
  if (name == "skull01") w = w * Mat4::Scale(plan.skullScale, plan.skullScale, plan.skullScale);
  for (const char* wheel : {"front_wheel", "front_tyre", "back_wheel", "back_tyre", "trailer_left_wheel",
                            "trailer_left_tyre", "trailer_right_wheel", "trailer_right_tyre"})
    if (name == wheel) w = w * Mat4::RotX(plan.wheelAngle);
  if (name == "Plane01") w = w * Mat4::Translate(0.0f, 0.0f, plan.planeSlide);
  return true;
}

}  // namespace legacy

// ---------------------------------------------------------------------------------------------

const std::string kShippedDemo = MOX_BUILTIN_DEMO_FILE;
// Has to stand after kShippedDemo: objects at namespace scope are initialized in the order they
// are written in a source file.
const std::string kShippedFolder = Files::Folder(kShippedDemo);

// Compares bits, not values: 0 and -0 count as different, and a NaN equals the same NaN.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The time line of a demo file text, bound to `facts`; the error ("" when it read).
std::string Read(const std::string& text, Demo::Timeline& t, const Demo::SceneFacts& facts = DemoTest::DemoFacts()) {
  // Parsing and binding run in turn, and the first to fail supplies the message. A case can
  // therefore expect an error about the text or about the scene without saying which stage finds
  // it.
  std::string why;
  if (!Demo::ParseDemoText(text, "demo.toml", t, &why)) return why;
  if (!Demo::BindToScene(t, facts, &why)) return why;
  return "";
}

// Three plans are made for each millisecond: from the file, from the built-in time line and from
// the legacy code. The first two are each held against the third, so a change that alters both new
// ones alike is still caught.
TEST(DemoFile, TheShippedDemoPlansEveryMillisecondAsTheBuiltInDemoBitForBit) {
  const Demo::SceneFacts facts = DemoTest::DemoFacts();
  Demo::Timeline file, builtIn = Demo::BuiltInTimeline();
  std::string why;
  ASSERT_TRUE(Demo::ReadDemoFile(kShippedDemo, file, &why)) << why;
  ASSERT_TRUE(Demo::BindToScene(file, facts, &why)) << why;
  ASSERT_TRUE(Demo::BindToScene(builtIn, facts, &why)) << why;
  // Paths in a demo file are relative to its folder, while the built-in ones carry no folder.
  EXPECT_EQ(file.scenePath, kShippedFolder + builtIn.scenePath);
  EXPECT_EQ(file.overridesPath, kShippedFolder + builtIn.overridesPath);
  EXPECT_EQ(file.musicPath, kShippedFolder + builtIn.musicPath);
  EXPECT_EQ(std::memcmp(&file.leadIn, &builtIn.leadIn, sizeof(double)), 0);
  EXPECT_EQ(file.end, builtIn.end);
  EXPECT_EQ(file.wallClockLimit, builtIn.wallClockLimit);

  // Every millisecond from the start of the music to past the end, as a run plays it: one
  // state each, the music and the wall clock going forward together.
  Demo::TimelineState fileState, builtInState;
  legacy::State oldState;
  FramePlan a, b;
  // Going 2 ms past the end makes the run reach its End frame, which the last check relies on.
  const int32_t lastMs = int32_t(Demo::kLeadInMs) + Demo::kTimelineEnd + 2;
  for (int32_t ms = 0; ms <= lastMs; ++ms) {
    // The wall clock starts at 5000, not 0. By the legacy figures the time line ends at wall time
    // 5000 + 2832 + 62116 = 69948, so a limit counted from zero would stop the run at 66000 and
    // show up here.
    Demo::FrameInput in = DemoTest::Input(ms + 0.25, 5000 + uint32_t(ms));
    Demo::PlanFrame(in, file, fileState, a);
    Demo::PlanFrame(in, builtIn, builtInState, b);
    const legacy::Plan old = legacy::PlanFrame(in, oldState);
    for (const FramePlan* p : {&a, &b}) {
      const char* which = p == &a ? "file" : "built-in";
      ASSERT_EQ(p->kind, old.kind) << which << " at " << ms;
      ASSERT_EQ(p->musicTime, old.musicTime) << which << " at " << ms;
      ASSERT_EQ(p->shot, old.shot) << which << " at " << ms;
      // The other fields carry meaning only when something is drawn.
      if (old.kind != FrameKind::Draw) continue;
      ASSERT_EQ(p->shotTime, old.shotTime) << which << " at " << ms;
      ASSERT_TRUE(SameFloat(p->animationFrame, old.animationFrame)) << which << " at " << ms;
      ASSERT_EQ(p->cameraNumber, old.cameraNumber) << which << " at " << ms;
      ASSERT_EQ(p->camera, old.camera) << which << " at " << ms;
      ASSERT_TRUE(SameFloat(p->aspect, old.aspect)) << which << " at " << ms;
      // Every effect on every node: the same world matrix, bit for bit.
      for (size_t j = 0; j < facts.meshNodes.size(); ++j) {
        // A start matrix with both a translation and a rotation makes the order of multiplication
        // visible; from the identity, an effect applied on the wrong side could give the same
        // result.
        const Mat4 start = Mat4::Translate(1.0f, -2.0f, 0.5f) * Mat4::RotY(0.3f);
        Mat4 now = start, before = start;
        // A plan's effects belong to the time line it was planned from, so each plan is applied
        // with its own.
        const bool shown = Demo::ApplyNodeEffects(*(p == &a ? &file : &builtIn), *p, int32_t(j), now);
        // Skinned nodes are expected to be shown and left unmoved, even if they share a name with
        // a node that has effects. The short circuit then leaves the expected matrix at its start
        // value.
        const bool wasShown = facts.meshNodes[j].skinned || legacy::MoveNode(old, facts.meshNodes[j].name, before);
        ASSERT_EQ(shown, wasShown) << which << " at " << ms << ", node " << facts.meshNodes[j].name;
        // A hidden node's matrix is never used, so it is not compared.
        if (shown) {
          ASSERT_TRUE(DemoTest::SameBits(now, before)) << which << " at " << ms << ", " << facts.meshNodes[j].name;
        }
      }
    }
    // Here the file is compared with the built-in demo directly, on frames that draw nothing too.
    // The legacy plan has no effect list to compare with.
    ASSERT_EQ(a.effects.size(), b.effects.size());
    for (size_t e = 0; e < a.effects.size(); ++e) {
      ASSERT_EQ(a.effects[e].on, b.effects[e].on) << "effect " << e << " at " << ms;
      ASSERT_TRUE(SameFloat(a.effects[e].value, b.effects[e].value)) << "effect " << e << " at " << ms;
    }
  }
  // Without this, a run that never ended would pass as long as all three agreed.
  EXPECT_EQ(a.kind, FrameKind::End);
}

// A small valid file; each bad case changes one thing.
const char* const kScene = "scene = \"s.MOX\"\nmusic = \"m.mp3\"\n";

TEST(DemoFile, BadFilesAreRefusedWithTheirPlaceAndWhatWasExpected) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // TOML itself.
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }\n",
       "demo.toml:3:38: Error while parsing array: encountered end-of-file"},
      // Characters the TOML library cannot take where they stand (it would misbehave there).
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\ncaf\xC3\xA9 = 1\n",
       "demo.toml:4:4: unexpected character '\xC3\xA9' (U+00E9): outside strings and comments a demo file is "
       "plain ASCII"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\nx = \"\"\"a\\\n  \xD0\x96\"\"\"\n",
       "demo.toml:5:3: character '\xD0\x96' (U+0416) after a backslash in a multi-line string: write it as an "
       "escape (\\u....)"},
      {"scene = \"s.MOX\nmusic = 1\n", "demo.toml:1:15: Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited"},
      // Keys.
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\ncamra = 1\n",
       "demo.toml:4:1: unknown key 'camra' in the demo file (expected scene, overrides, music, lead_in, tempo, end, "
       "wall_clock_limit, shots, tracks or effects)"},
      {std::string(kScene) + "shots = [{ camera = 0, lenght = 10 }]\n",
       "demo.toml:3:24: unknown key 'lenght' in shot 0 (expected camera, start, length, frames, fps or loop)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\na = { step = [[0, 1]], lineer = 2 }\n",
       "demo.toml:5:24: unknown key 'lineer' in track 'a' (expected step or linear)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nspin = 1\nwrap = 3\n",
       "demo.toml:7:1: unknown key 'wrap' in effect 0 (spin) (expected nodes, spin, axis, clock or while)"},
      {"music = \"m.mp3\"\nshots = [{ camera = 0, length = 10 }]\n", "demo.toml:1:1: the demo file needs 'scene'"},
      {std::string(kScene), "demo.toml:1:1: the demo file needs 'shots'"},
      {std::string(kScene) + "shots = []\n", "demo.toml:3:9: shots: a demo needs at least one shot"},
      // Cameras and nodes the scene lacks.
      {std::string(kScene) + "shots = [{ camera = \"cam9\", length = 10 }]\n",
       "demo.toml:3:21: the scene has no camera named 'cam9'"},
      {std::string(kScene) + "shots = [{ camera = 8, length = 10 }]\n",
       "demo.toml:3:21: the scene has no camera 8 (it has 8 cameras)"},
      {std::string(kScene) + "shots = [{ camera = true, length = 10 }]\n",
       "demo.toml:3:21: shot 0: camera: expected a camera number (0 or more) or a camera's name, found a boolean"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = [\"rfoot\", \"lfoot\"]\nspin = 1\n",
       "demo.toml:5:19: the scene has no mesh node named 'lfoot'"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\non = { step = [[0, 1]] }\n"
                             "[[effects]]\nnodes = \"skull01\"\nshow = \"on\"\n",
       ""},  // the unskinned "skull01" is enough
      {"# Caf\xC3\xA9 \xD0\x96\n" + std::string(kScene) +
           "shots = [{ camera = 0, length = 10 }] # \xC3\xA9\n[tracks]\n'\xC3\xA9t\xC3\xA9' = { step = [[0, 1]] }\n"
           "\"\xD0\x96\" = { step = [[0, 1]] }\ny = \"\"\"\\\n  \\u00E9\xC3\xA9\"\"\"\n",
       "demo.toml:8:5: track 'y': expected { step = [[time, value], ...] } or { linear = [...] }, found a string"},
      // (non-ASCII comments, names and string contents read as usual)
      {std::string(kScene) + "shots = [{ camera = 0, length = 10, frames = [0, 101] }]\n",
       "demo.toml:3:46: frame 101 is outside the scene's animation (frames 0 to 100)"},
      // Times out of order.
      {std::string(kScene) + "shots = [{ camera = 0, length = 1000 }, { camera = 1, start = 900, length = 10 }]\n",
       "demo.toml:3:63: shot 1: starts at 900 ms, before shot 0 ends at 1000 ms (shots go in time order)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\na = { linear = [[0, 1], [200, 2], [100, 3]] }\n",
       "demo.toml:5:36: track 'a': key at 100 ms comes before the key before it (200 ms); keys go in time order"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 1000 }]\nend = 999\n",
       "demo.toml:4:7: end: 999 ms comes before the last shot ends at 1000 ms"},
      // Tracks.
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\na = { step = [] }\n",
       "demo.toml:5:14: track 'a': a track without keys"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\na = {}\n",
       "demo.toml:5:5: track 'a': a track without keys (expected step = [...] or linear = [...])"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[tracks]\na = { step = [[0]] }\n",
       "demo.toml:5:15: track 'a': key 0: expected [time, value], found an array"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"syphus\"\nshow = \"flash\"\n",
       "demo.toml:6:8: effect 0: show: no track named 'flash' (the demo has no tracks)"},
      // Effects.
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\n",
       "demo.toml:4:1: effect 0: an effect needs one of show, nod, scale, spin or slide"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nnod = 1\nspin = 2\n",
       "demo.toml:7:8: effect 0: 'nod' and 'spin' in one entry; give each effect an entry of its own"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nnod = 1\n",
       "demo.toml:4:1: effect 0: nod needs a period (or the demo's tempo, for one beat)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nspin = 1\nclock = \"sun\"\n",
       "demo.toml:7:9: effect 0: clock: expected \"music\", \"shot\" or \"wall\", found \"sun\""},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nspin = 1\naxis = [0, 0, 0]\n",
       "demo.toml:7:8: effect 0: axis: the axis has no direction"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\n[[effects]]\nnodes = \"rfoot\"\nspin = nan\n",
       "demo.toml:6:8: effect 0: spin (radians per second): expected a finite number, found nan"},
      // Values.
      {std::string(kScene) + "shots = [{ camera = 0, length = \"16 beats\" }]\n",
       "demo.toml:3:33: shot 0: length: a time in beats needs the demo's tempo (tempo = BPM)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = \"2 min\" }]\n",
       "demo.toml:3:33: shot 0: length: unknown unit 'min' (expected ms, s or beats)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 0 }]\n",
       "demo.toml:3:33: shot 0: length: expected more than 0 ms"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10 }]\nlead_in = -5\n",
       "demo.toml:4:11: lead_in: expected a time of 0 or more, found -5 ms"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 10, loop = true }]\n",
       "demo.toml:3:44: shot 0: loop needs fps (a stretched part never ends early)"},
      {std::string(kScene) + "shots = [{ camera = 0, length = 3000000000 }]\n",
       "demo.toml:3:33: shot 0: length: 3000000000 ms is beyond the longest time line (24 days)"},
  };
  for (const Case& c : cases) {
    // A fresh time line per case, so nothing left by a refused file reaches the next one.
    Demo::Timeline t;
    EXPECT_EQ(Read(c.text, t), c.error) << c.text;
  }
}

// Every key a demo file may hold, with values that do not print short (a third of a
// millisecond, a rate per second whose thousandth is not exact) and names that need quoting.
TEST(DemoFile, AWrittenTimeLineReadsBackTheSameBitForBit) {
  // This text is parsed but never bound to a scene, so its camera and node names need not exist
  // anywhere.
  const std::string text = std::string(kScene) +
                           "overrides = \"\"\nlead_in = \"1.25 s\"\ntempo = 83.3\nend = 9000\nwall_clock_limit = 12345\n"
                           "shots = [ { camera = \"cam \\\"one\\\"\", length = 1000 },\n"
                           "          { camera = 2, start = 1500, length = \"2 beats\", frames = [40.1, 3], fps = 29.97, loop = true } ]\n"
                           "[tracks]\n"
                           "\"on off\" = { step = [[0, 0], [100, 1], [200, 0.1]] }\n"
                           "grow = { linear = [[0, 1], [\"3 beats\", 2.5]] }\n"
                           "[[effects]]\nnodes = [\"a\", \"b c\"]\nshow = \"on off\"\n"
                           "[[effects]]\nnodes = \"a\"\nnod = 0.3\nperiod = 333.3333\naxis = \"y\"\nclock = \"shot\"\nwhile = \"grow\"\n"
                           "[[effects]]\nnodes = [\"a\"]\nscale = \"grow\"\n"
                           "[[effects]]\nnodes = [\"a\"]\nscale = 0.7\n"
                           "[[effects]]\nnodes = [\"a\"]\nspin = 23.643532767891884\naxis = [0, 1, 0]\nclock = \"wall\"\n"
                           "[[effects]]\nnodes = [\"a\"]\nslide = 0.1\nwrap = 12.5\n";
  Demo::Timeline first, again;
  std::string why;
  // The first reading is done as if from folder d, so its paths already carry that folder. The
  // written text is then read under a bare file name, which adds no folder a second time.
  ASSERT_TRUE(Demo::ParseDemoText(text, "d/demo.toml", first, &why)) << why;
  const std::string written = Demo::DemoFileText(first, "a heading\nof two lines");
  // Each line of the heading has to become a comment of its own, or the second would be read as
  // TOML. Searching backwards from position 0 can only match at the start of the text.
  EXPECT_EQ(written.rfind("# a heading\n# of two lines\n", 0), 0u) << written;
  ASSERT_TRUE(Demo::ParseDemoText(written, "demo.toml", again, &why)) << why << "\n" << written;

  // A version for doubles: SameFloat would narrow them first and hide a difference in the low
  // bits.
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  EXPECT_EQ(again.scenePath, first.scenePath);
  EXPECT_EQ(again.overridesPath, first.overridesPath);
  EXPECT_EQ(again.overridesOptional, first.overridesOptional);
  EXPECT_EQ(again.musicPath, first.musicPath);
  EXPECT_TRUE(same(again.leadIn, first.leadIn) && same(again.tempo, first.tempo));
  EXPECT_EQ(again.end, first.end);
  EXPECT_EQ(again.wallClockLimit, first.wallClockLimit);
  // Stops the test on different sizes, because the loop indexes both lists by the length of the
  // first.
  ASSERT_EQ(again.shots.size(), first.shots.size());
  for (size_t i = 0; i < first.shots.size(); ++i) {
    const Demo::Shot &a = again.shots[i], &b = first.shots[i];
    EXPECT_EQ(a.camera, b.camera) << i;
    EXPECT_EQ(a.cameraName, b.cameraName) << i;
    EXPECT_EQ(a.start, b.start) << i;
    EXPECT_EQ(a.length, b.length) << i;
    EXPECT_EQ(a.wholeAnimation, b.wholeAnimation) << i;
    EXPECT_TRUE(SameFloat(a.firstFrame, b.firstFrame) && SameFloat(a.lastFrame, b.lastFrame) && SameFloat(a.fps, b.fps)) << i;
    EXPECT_EQ(a.loop, b.loop) << i;
  }
  // Compared as a whole and in order, since effects refer to a track by its index. Equal names
  // also mean equally many tracks for the loop below.
  ASSERT_EQ(again.trackNames, first.trackNames);
  for (size_t i = 0; i < first.tracks.size(); ++i) {
    // Tells a step track from a linear one; with the keys alone, a track written back as the wrong
    // sort would pass.
    EXPECT_EQ(again.tracks[i].interpolate, first.tracks[i].interpolate) << i;
    ASSERT_EQ(again.tracks[i].keys.size(), first.tracks[i].keys.size()) << i;
    for (size_t k = 0; k < first.tracks[i].keys.size(); ++k) {
      EXPECT_EQ(again.tracks[i].keys[k].time, first.tracks[i].keys[k].time) << i << " " << k;
      EXPECT_TRUE(SameFloat(again.tracks[i].keys[k].value, first.tracks[i].keys[k].value)) << i << " " << k;
    }
  }
  ASSERT_EQ(again.effects.size(), first.effects.size());
  for (size_t i = 0; i < first.effects.size(); ++i) {
    const Demo::Effect &a = again.effects[i], &b = first.effects[i];
    EXPECT_EQ(a.kind, b.kind) << i;
    EXPECT_EQ(a.nodes, b.nodes) << i;
    EXPECT_EQ(a.track, b.track) << i;
    EXPECT_EQ(a.whileTrack, b.whileTrack) << i;
    EXPECT_TRUE(SameFloat(a.amount, b.amount) && same(a.rate, b.rate) && SameFloat(a.wrap, b.wrap)) << i << "\n" << written;
    EXPECT_EQ(a.clock, b.clock) << i;
    EXPECT_EQ(a.axis, b.axis) << i;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(SameFloat(a.axisVector[c], b.axisVector[c])) << i << " " << c;
  }
}

TEST(DemoFile, TimesInBeatsAndSecondsDefaultsAndPathsRelativeToTheFile) {
  Demo::Timeline t;
  // At a tempo of 120 a beat is 60000 / 120 = 500 ms, which gives the expected times below. The
  // second shot starts at 3000 although the first ends at 2000: a gap between shots is allowed.
  const std::string text =
      "scene = \"scenes/night.MOX\"\nmusic = \"/music/track.mp3\"\ntempo = 120\nlead_in = \"1.5 s\"\n"
      "shots = [{ camera = \"cam3\", length = \"4 beats\" },\n"
      "         { camera = 5, start = \"3 s\", length = 250.4, frames = [5, 9], fps = 12.5, loop = true }]\n"
      "[tracks]\nflash = { linear = [[0, 0], [\"1 beat\", 1]] }\n"
      "[[effects]]\nnodes = [\"rfoot\", \"rhand\"]\nnod = 0.25\nwhile = \"flash\"\n"
      "[[effects]]\nnodes = \"Plane01\"\nslide = 1\n";
  std::string why;
  // Only the text is parsed here, so the path need not exist; it serves to resolve relative names.
  // The absolute music path has to come through unchanged.
  ASSERT_TRUE(Demo::ParseDemoText(text, "/home/me/demos/night.toml", t, &why)) << why;
  ASSERT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), &why)) << why;
  EXPECT_EQ(t.scenePath, "/home/me/demos/scenes/night.MOX");
  EXPECT_EQ(t.musicPath, "/music/track.mp3");
  EXPECT_EQ(t.overridesPath, "/home/me/demos/scenes/night.aug") << "the scene's own override file";
  EXPECT_TRUE(t.overridesOptional);
  EXPECT_EQ(t.leadIn, 1500.0);
  ASSERT_EQ(t.shots.size(), 2u);
  // The number comes from binding, which looks the name "cam3" up in the scene's facts.
  EXPECT_EQ(t.shots[0].camera, 3);
  // The first shot gives no start, so it begins with the time line.
  EXPECT_EQ(t.shots[0].start, 0);
  EXPECT_EQ(t.shots[0].length, 2000u) << "4 beats at 120 beats per minute";
  EXPECT_EQ(t.shots[1].start, 3000);
  EXPECT_EQ(t.shots[1].length, 250u) << "rounded to whole ms";
  EXPECT_FALSE(t.shots[1].wholeAnimation);
  EXPECT_EQ(t.shots[1].lastFrame, 9.0f);
  EXPECT_TRUE(t.shots[1].loop);
  // No end is given, so it follows from the second shot: 3000 + 250.
  EXPECT_EQ(t.end, 3250) << "the last shot's end";
  // With no limit given, it is worked out as 8750 ms, which leaves room to reach the end of the
  // time line first.
  EXPECT_EQ(t.wallClockLimit, 1500u + 3250u + 4000u) << "lead-in, end and 4 s";
  EXPECT_EQ(t.tracks[0].keys[1].time, 500u);
  ASSERT_EQ(t.effects.size(), 2u);
  EXPECT_EQ(t.effects[0].rate, 500.0) << "a nod's period is a beat unless it says";
  EXPECT_EQ(t.effects[0].whileTrack, 0);
  // Rates are kept per millisecond, so a value written per second is divided by 1000.
  EXPECT_EQ(t.effects[1].rate, 0.001) << "1 unit per second";
  EXPECT_EQ(t.effects[1].axis, Demo::Axis::Z) << "a slide goes along z unless it says";

  // overrides = "" means none; a file named by the demo must be there (the player checks).
  Demo::Timeline none;
  // The demo file's name has no folder here, so paths come through as written.
  ASSERT_EQ(Read("scene = \"a/s\"\nmusic = \"m\"\noverrides = \"\"\nshots = [{camera = 0, length = 1}]\n", none), "");
  EXPECT_EQ(none.overridesPath, "");
  Demo::Timeline named;
  ASSERT_EQ(Read("scene = \"a/s\"\nmusic = \"m\"\noverrides = \"o.aug\"\nshots = [{camera = 0, length = 1}]\n", named), "");
  EXPECT_EQ(named.overridesPath, "o.aug");
  // Only an override file that was derived from the scene's name may be absent; one written in the
  // demo is required.
  EXPECT_FALSE(named.overridesOptional);
}

TEST(DemoFile, FilesThatCannotBeReadSayWhy) {
  // mkdtemp writes the final name into this string's own buffer, so dir holds the real folder
  // afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "mox-demofile-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  Demo::Timeline t;
  std::string why;
  EXPECT_FALSE(Demo::ReadDemoFile(dir + "/missing.toml", t, &why));
  EXPECT_EQ(why, "cannot open " + dir + "/missing.toml: No such file or directory");
  // A directory can be opened for reading but not read, so the failure comes one step later and is
  // worded differently from the missing file's.
  EXPECT_FALSE(Demo::ReadDemoFile(dir, t, &why));
  EXPECT_EQ(why, "cannot read " + dir + ": Is a directory");
  {
    // The inner block closes the stream, which flushes the text to disk before the file is read
    // back.
    std::ofstream big(dir + "/big.toml");
    // Two characters, the filling and a newline make the file 3 bytes larger than the limit. It is
    // one long comment, so its size is the only ground for refusing it.
    big << "# " << std::string(Demo::kMaxDemoFileBytes, 'x') << "\n";
  }
  EXPECT_FALSE(Demo::ReadDemoFile(dir + "/big.toml", t, &why));
  EXPECT_EQ(why, dir + "/big.toml is larger than 1 MiB");
  std::filesystem::remove_all(dir);
}

TEST(DemoFile, PlanningAFrameAllocatesNothing) {
  Demo::Timeline t;
  std::string why;
  ASSERT_TRUE(Demo::ReadDemoFile(kShippedDemo, t, &why)) << why;
  ASSERT_TRUE(Demo::BindToScene(t, DemoTest::DemoFacts(), &why)) << why;
  Demo::TimelineState state;
  FramePlan plan;
  Demo::PlanFrame(DemoTest::Input(0.0), t, state, plan);  // sizes the plan's room
  // Taken after the warm-up call, so the memory that call sets aside is not counted.
  const uint64_t before = testsupport::AllocationCount();
  size_t drawn = 0;
  // Steps of 7 ms still pass through every shot while keeping the run short. No check stands
  // inside the loop, because a test message could itself allocate.
  for (int32_t ms = 0; ms < Demo::kTimelineEnd; ms += 7) {
    Demo::PlanFrame(DemoTest::Input(DemoTest::PositionFor(ms), uint32_t(ms)), t, state, plan);
    for (int32_t j = 0; j < int32_t(t.nodeEffectFirst.size()); ++j) {
      // Starts afresh for each node, as the effects are multiplied onto the matrix they are given.
      Mat4 w = Mat4::Identity();
      drawn += Demo::ApplyNodeEffects(t, plan, j, w) ? 1 : 0;
    }
  }
  EXPECT_EQ(testsupport::AllocationCount(), before);
  // Shows that the loop did real work; with nothing drawn, the equal counts would prove little.
  EXPECT_GT(drawn, 0u);
}

}  // namespace
