// The sound server going away and coming back while the music plays, on a private PulseAudio
// (scripts/with-pulse) that the test stops and starts again through MOX_PULSE_CONTROL, as a
// desktop's sound server restarts:
//   - when it goes, the silent output takes over; when it is back, the module plays on it
//     again within 3 s of its start (most of which the null sink takes: idle, it renders in
//     blocks of 2 s, and a new stream starts when the block ends);
//   - the sink plays the music again, at the place the module reports: the clicks of a click
//     track recorded from the sink's monitor are where the position said they would be;
//   - the frames' time (the smooth clock on the module's position, read as a demo reads it
//     each frame) steps by the time that passed, give or take one frame, across both
//     switches.
// The same when the server is missing at start and appears later.
// Everything waits for what it needs (the output's name, the position); the bounds only stop a
// hang.
#include "HeardTruth.h"
#include "Mp3Fixture.h"
#include "audio/Audio.h"
#include "audio/SmoothClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kFrameMs = 1000.0 / 60;     // the frames' pace, and the tolerance of a step
constexpr double kHangSeconds = 15;          // a wait that takes longer has failed
constexpr double kStarvedMs = 3 * kFrameMs;  // a frame this late: the process was not run

struct Frame {
  double now;         // monotonic seconds, middle of the position call
  double positionMs;  // the module's position
  double timeMs;      // the frames' time
  bool onServer;      // the output was the sound server's
  uint32_t underruns; // the output's count of gaps in the sound so far
};

class ServerReturn : public testing::Test {
 protected:
  void SetUp() override {
    const char* control = std::getenv("MOX_PULSE_CONTROL");
    if (!control) GTEST_SKIP() << "needs scripts/with-pulse, which can restart its server";
    control_ = control;
    const MoxTest::ClickTrack clicks = MoxTest::MakeClickTrack(30);
    track_ = clicks.clickMs;
    path_ = MoxTest::WriteFile("return.mp3", MoxTest::EncodeMp3(clicks.pcm, MoxTest::kTruthRate, 2));
  }
  void TearDown() override {
    Audio::Shutdown();
    if (!control_.empty()) Server("start");  // for the next test
  }

  void Server(const char* action) {
    ASSERT_EQ(std::system((control_ + " " + action).c_str()), 0) << "cannot " << action << " the sound server";
  }

  // The same while the frames go on, as they do in a player while its sound server restarts.
  void ServerWhilePlaying(const char* action) {
    std::atomic<bool> done{false};
    int status = -1;
    std::thread command([&] {
      status = std::system((control_ + " " + action).c_str());
      done = true;
    });
    const bool ended = FramesUntil([&] { return done.load(); });
    command.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(status, 0) << "cannot " << action << " the sound server";
  }

  void Play() {
    std::string why;
    stream_ = Audio::StreamCreateFile(path_.c_str(), 0, 0, 0, &why);
    ASSERT_NE(stream_, 0u) << why;
    ASSERT_TRUE(Audio::ChannelPlay(stream_, true, &why)) << why;
  }

  // A player's frames, at about 60 a second, until `done` holds; false when the hang guard ran
  // out. The pause between two frames stands for a frame's drawing: the steps between frames
  // are what the test measures, so they must be frame-sized. What ends the loop is `done`.
  bool FramesUntil(const std::function<bool()>& done) {
    const double start = MoxTest::MonotonicSeconds();
    while (!done()) {
      if (MoxTest::MonotonicSeconds() - start > kHangSeconds) return false;
      const double before = MoxTest::MonotonicSeconds();
      const uint64_t bytes = Audio::ChannelGetPosition(stream_, Audio::kPosByte);
      const double now = (before + MoxTest::MonotonicSeconds()) / 2;
      const double positionMs = Audio::ChannelBytes2Seconds(stream_, bytes) * 1000;
      frames_.push_back({now, positionMs, clock_.Update(now * 1000, positionMs), On("pulse"), Audio::Underruns()});
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kFrameMs));
    }
    return true;
  }

  bool On(const char* output) const { return std::string(Audio::OutputName()) == output; }
  double Position() const { return frames_.empty() ? 0 : frames_.back().positionMs; }

  // From the server's start: back on it within 3 s; the sink plays the clicks where the
  // position says; the frames' time steps evenly from `stepsFrom` (monotonic seconds) on.
  void ExpectComesBack(double stepsFrom) {
    ServerWhilePlaying("start");
    const double started = MoxTest::MonotonicSeconds();
    ASSERT_TRUE(FramesUntil([&] { return On("pulse"); })) << "never back on the sound server";
    const double back = MoxTest::MonotonicSeconds();
    EXPECT_LT(back - started, 3.0) << "the sound server was reached again late";
    MoxTest::MonitorRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start("moxnull.monitor", error)) << error;
    // Four seconds: eight clicks, of which a loaded machine's recording may miss a few (seen:
    // two of five found in 2.5 s under load).
    const double backAtMs = Position();
    ASSERT_TRUE(FramesUntil([&] { return Position() > backAtMs + 4000; }));
    recorder.Stop();

    // Gaps in the sound (underruns, on a loaded machine) and the switches of the output, as the
    // frames saw them.
    std::vector<double> switches, gaps;
    for (size_t i = 1; i < frames_.size(); ++i) {
      if (frames_[i].onServer != frames_[i - 1].onServer) switches.push_back(frames_[i].now);
      if (frames_[i].underruns > frames_[i - 1].underruns && frames_[i].onServer == frames_[i - 1].onServer)
        gaps.push_back(frames_[i].now);
    }
    auto near = [](const std::vector<double>& moments, double t, double before, double after) {
      for (double m : moments)
        if (t > m - before && t < m + after) return true;
      return false;
    };

    // A click with a gap in it is misread (seen: one 513 ms off, its number taken from bursts a
    // gap had pulled apart): the clicks heard from 0.5 s before a gap was seen to 0.2 s after
    // are left out.
    std::vector<double> offsets;
    for (const MoxTest::FoundClick& click : MoxTest::FindClicks(recorder.Left())) {
      const double heard = recorder.HeardAt(click.onset);
      if (near(gaps, heard, 0.5, 0.2)) continue;
      auto after = std::lower_bound(frames_.begin(), frames_.end(), heard,
                                    [](const Frame& f, double t) { return f.now < t; });
      if (after == frames_.begin() || after == frames_.end()) continue;
      const Frame& a = *(after - 1);
      const Frame& b = *after;
      const double reported = a.positionMs + (b.positionMs - a.positionMs) * (heard - a.now) / (b.now - a.now);
      // The click of that number nearest to the position (the track counts them modulo 16).
      double best = NAN;
      for (size_t n = size_t(click.number); n < track_.size(); n += 16)
        if (std::isnan(best) || std::abs(track_[n] - reported) < std::abs(best - reported)) best = track_[n];
      offsets.push_back(reported - best);
    }
    ASSERT_GE(offsets.size(), 3u) << "the sink played too few clicks after the server came back";
    std::sort(offsets.begin(), offsets.end());
    const double median = offsets[offsets.size() / 2];
    std::printf("back on the server %.2f s after its start; %zu clicks heard, position minus click: median "
                "%+.1f ms, %+.1f to %+.1f ms; underruns %u\n",
                back - started, offsets.size(), median, offsets.front(), offsets.back(), Audio::Underruns());
    // The recorder knows when a click was heard to within one of the sink's 10 ms blocks: on a
    // loaded machine every click of a run came out one block late (+10.6 ms). A join that lost
    // the silence queued before it would be off by that silence, 100 ms.
    EXPECT_LT(std::abs(median), 15.0) << "the music plays on at another place than the position";
    EXPECT_LT(std::max(-offsets.front(), offsets.back()), 40.0);

    // The steps from a second before each switch of the output to two seconds after it. A gap
    // in the sound rightly holds the time still: the steps from 0.2 s before one to 0.5 s
    // after are left out. So is the step to a frame that came several frames late: the
    // process had no processor meanwhile, its output's thread neither, and the sound it had
    // queued could run out without an underrun counted (seen: 338 ms without a frame, the time
    // 26 ms behind). The steps after it are judged: the clock makes up such a lag by at most
    // 1.7 ms a frame (SmoothClock::kCatchUpRate).
    double worst = 0;
    size_t at = 0, checked = 0;
    for (size_t i = 1; i < frames_.size(); ++i) {
      const double passed = (frames_[i].now - frames_[i - 1].now) * 1000;
      if (frames_[i - 1].now < stepsFrom || !near(switches, frames_[i].now, 1.0, 2.0) ||
          near(gaps, frames_[i].now, 0.2, 0.5) || passed > kStarvedMs)
        continue;
      ++checked;
      const double step = frames_[i].timeMs - frames_[i - 1].timeMs;
      if (std::abs(step - passed) > worst) {
        worst = std::abs(step - passed);
        at = i;
      }
    }
    ASSERT_GT(checked, 30u) << "too few frames around the switches";
    std::printf("around the %zu switches of the output the frames' time stepped within %.1f ms of the time that "
                "passed (worst: %+.1f ms in %.1f ms, %.2f s after the start, on %s)\n", switches.size(), worst, frames_[at].timeMs - frames_[at - 1].timeMs,
                (frames_[at].now - frames_[at - 1].now) * 1000, frames_[at].now - frames_.front().now,
                frames_[at].onServer ? "the server" : "the silent output");
    EXPECT_LE(worst, kFrameMs) << "the frames' time jumped at a switch of the output";
  }

  std::string control_;
  std::string path_;
  std::vector<double> track_;   // click n's onset, ms
  Audio::Stream stream_ = 0;
  Audio::SmoothClock clock_;
  std::vector<Frame> frames_;
};

TEST_F(ServerReturn, TheMusicGoesOnSilentlyAndComesBackAtItsPlace) {
  std::string why;
  ASSERT_TRUE(Audio::Init(-1, MoxTest::kTruthRate, 0, &why)) << why;
  ASSERT_TRUE(On("pulse"));
  Play();
  ASSERT_TRUE(FramesUntil([&] { return Position() > 1000; }));
  const double settled = frames_.back().now;
  testing::internal::CaptureStderr();
  ServerWhilePlaying("stop");
  ASSERT_TRUE(FramesUntil([&] { return On("silent"); })) << "the silent output never took over";
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("playing silently"), std::string::npos) << warning;
  const double silentFrom = Position();
  ASSERT_TRUE(FramesUntil([&] { return Position() > silentFrom + 700; })) << "the music time stopped in silence";
  ExpectComesBack(settled);
}

TEST_F(ServerReturn, AServerMissingAtTheStartIsPlayedOnOnceItAppears) {
  Server("stop");
  std::string why;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Audio::Init(-1, MoxTest::kTruthRate, 0, &why)) << why;
  testing::internal::GetCapturedStderr();
  if (!On("silent")) GTEST_SKIP() << "this machine has a sound device of its own: " << Audio::OutputName();
  Play();
  ASSERT_TRUE(FramesUntil([&] { return Position() > 700; })) << "the music time does not run in silence";
  ExpectComesBack(frames_.front().now + 0.3);
}

}  // namespace
