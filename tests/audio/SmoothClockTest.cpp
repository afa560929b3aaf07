// The smooth clock against scripted heard positions: frames at 60 per second (or uneven) for
// ten seconds, each fed the monotonic time and the heard position a script gives for it.
//
// For every script: the clock never goes back (but for the frame where the script restarts),
// never moves on while it leads the heard position by more than the lead limit, and once
// settled it stays near the course it should follow, with frame
// steps that differ from the real frame interval by no more than stated. Where the script has
// an event (a stall, a seek, a jump), the first frame after it is already within a stated
// distance of the heard position, and the clock settles again within a stated time.
#include "audio/SmoothClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Audio::SmoothClock;

constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kStartMs = 1000.0;   // monotonic time of the first frame
constexpr int kFrames = 600;
constexpr double kNone = std::numeric_limits<double>::infinity();

// A small deterministic noise in [-1, 1).
double Noise(int i) {
  uint32_t x = uint32_t(i) * 2654435761u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return double(x % 20000) / 10000.0 - 1.0;
}

double Regular(int i) { return kStartMs + i * kFrameMs; }

struct Script {
  const char* name;
  std::function<double(int)> frameTime;     // monotonic time of frame i
  std::function<double(int, double)> heard; // heard position at frame i, monotonic time now
  std::function<double(int, double)> course; // what the clock should follow (default: heard)
  double eventMs;                           // monotonic time of the event, kNone without
  double landMs;                            // |clock - heard| at the first frame after it
  double settleMs;                          // after the start and after the event
  double maxErrorMs;                        // |clock - course| once settled
  double maxStepMs;                         // |frame step - real interval| once settled
  bool restarts;                            // the event may take the clock back
};

const double kBlockMs = 1024 * 1000.0 / 44100.0;  // a refill of 1024 frames at 44.1 kHz

const Script kScripts[] = {
    {"steady", Regular, [](int, double now) { return now + 5000; }, nullptr,
     kNone, 0, 0, 0.001, 0.001, false},
    {"steps of device refills", Regular,
     [](int, double now) { return std::floor(now / kBlockMs) * kBlockMs + 5000; },
     [](int, double now) { return now + 5000 - kBlockMs / 2; },
     kNone, 0, 1500, 5, 0.34, false},
    {"refills that come late and catch up", Regular,
     // A refill model: the position runs with time but stands still at the end of what was
     // handed over when a refill is up to 8 ms late, then steps on.
     [](int, double now) {
       const int block = int(now / kBlockMs);
       const double late = 4 + 4 * Noise(block);
       const double start = block * kBlockMs;
       return std::min(now, start + kBlockMs - std::max(0.0, late - (now - start))) + 5000;
     },
     [](int, double now) { return now + 5000; }, kNone, 0, 1500, 5, 0.34, false},
    {"jittering readings", Regular,
     [](int i, double now) { return now + 5000 + 3 * Noise(i + 7777); },
     [](int, double now) { return now + 5000; }, kNone, 0, 1000, 2, 0.15, false},
    {"uneven frames", [](int i) { return kStartMs + i * kFrameMs + 6 * Noise(i); },
     [](int, double now) { return now + 5000; }, nullptr, kNone, 0, 0, 0.001, 0.001, false},
    {"a stall of 300 ms", Regular,
     [](int, double now) { return now < 4000 ? now + 5000 : now < 4300 ? 9000 : now + 4700; },
     nullptr, 4000, SmoothClock::kLead + 0.5, 1000, 5, 0.34, false},
    {"the position held until the first sound (-t)", Regular,
     [](int, double now) { return now < 1600 ? 20000 : 20000 + (now - 1600); },
     nullptr, 1600, SmoothClock::kLead + 0.5, 700, 5, 0.34, false},
    {"a seek forward", Regular,
     [](int, double now) { return now < 4000 ? now + 5000 : now + 15000; },
     nullptr, 4000, 0.001, 0, 0.001, 0.001, false},
    {"a restart", Regular,
     [](int, double now) { return now < 4000 ? now + 5000 : now - 4000; },
     nullptr, 4000, 0.001, 0, 0.001, 0.001, true},
    {"a step of 45 ms back", Regular,
     [](int, double now) { return now < 4000 ? now + 5000 : now + 4955; },
     nullptr, 4000, 45.5, 1500, 5, 0.34, false},
    {"a step of 30 ms forward", Regular,
     [](int, double now) { return now < 4000 ? now + 5000 : now + 5030; },
     nullptr, 4000, 30.5, 1000, 5, 0.34, false},
    {"the monotonic clock jumps 2 s, the sound ran on",
     [](int i) { return Regular(i) + (i >= 300 ? 2000 : 0); },
     [](int, double now) { return now + 5000; }, nullptr, Regular(300) + 2000, 0.001, 0, 0.001, 0.001,
     false},
    {"the monotonic clock jumps 2 s, the sound stood still",
     [](int i) { return Regular(i) + (i >= 300 ? 2000 : 0); },
     [](int i, double now) { return i < 300 ? now + 5000 : now + 3000; }, nullptr,
     Regular(300) + 2000, SmoothClock::kLead + 0.5, 700, 5, 0.34, false},
    {"the monotonic clock steps back 40 ms",
     [](int i) { return Regular(i) - (i >= 300 ? 40 : 0); },
     // The sound runs on in real time; the clock the frames read goes back.
     [](int i, double) { return Regular(i) + 5000; },
     [](int i, double) { return Regular(i) + 5000; }, Regular(300) - 40, SmoothClock::kLead + 40, 1500, 5, 0.34,
     false},
};

struct Frame {
  double now, heard, time;
};

class SmoothClockScript : public ::testing::TestWithParam<Script> {};

TEST_P(SmoothClockScript, StaysMonotonicWithinTheLeadAndSettles) {
  const Script& s = GetParam();
  SmoothClock clock;
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i) {
    const double now = s.frameTime(i);
    const double heard = s.heard(i, now);
    frames.push_back({now, heard, clock.Update(now, heard)});
  }
  EXPECT_EQ(frames[0].time, frames[0].heard) << "the first reading starts the clock";

  bool afterEvent = false;
  double eventAt = kNone;      // monotonic time of the first frame after the event
  for (size_t i = 1; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const Frame& p = frames[i - 1];
    const bool eventFrame = !afterEvent && f.now >= s.eventMs;
    if (eventFrame) {
      afterEvent = true;
      eventAt = f.now;
      EXPECT_LE(std::abs(f.time - f.heard), s.landMs) << "frame " << i << ": lands after the event";
    }
    if (!(eventFrame && s.restarts)) {
      EXPECT_GE(f.time, p.time) << "frame " << i << " went back";
    }
    if (f.time > p.time) {  // standing still, it may lead more for a moment (a step back)
      EXPECT_LE(f.time, f.heard + SmoothClock::kLead + 1e-9) << "frame " << i << " leads the sound";
    }

    // Settled: long enough after the start and after the event, and not across it.
    const double since = afterEvent ? f.now - eventAt : f.now - frames[0].now;
    if (eventFrame || since < s.settleMs) continue;
    const double course = s.course ? s.course(int(i), f.now) : f.heard;
    EXPECT_LE(std::abs(f.time - course), s.maxErrorMs) << "frame " << i << " at " << f.now;
    EXPECT_LE(std::abs((f.time - p.time) - (f.now - p.now)), s.maxStepMs) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SmoothClockScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

TEST(SmoothClock, AReadingWithoutAPositionChangesNothing) {
  Audio::SmoothClock clock;
  EXPECT_TRUE(std::isnan(clock.Update(1000, NAN))) << "not started";
  EXPECT_EQ(clock.Update(1000, 300), 300);
  EXPECT_TRUE(std::isnan(clock.Update(1016, NAN)));
  EXPECT_NEAR(clock.Update(1033, 333), 333, 1e-9) << "the gap is just time that passed";
  clock.Reset();
  EXPECT_EQ(clock.Update(2000, 7), 7) << "starts again after a reset";
}

}  // namespace
