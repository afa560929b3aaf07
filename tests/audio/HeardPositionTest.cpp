// The heard position on a real sound server (a private PulseAudio with a null sink, started by
// scripts/with-pulse), against what the sink played: a click track is played through the
// audio module while the sink's monitor is recorded; every click found in the recording was
// heard at a known moment, and the position the module reported at that moment must be the
// click's position in the track.
//
// Several start-ups (a new connection to the server each), as the demo meets them: from the
// start, from a position set right after play (the demo's -t), and with a seek while playing.
//
// Tolerances, for a machine that may be loaded (they held at a load of 17 on 2 cores):
//   - the median offset of a start-up within 5 ms (the production limit for sound ahead of
//     picture), three quarters of its clicks within 10 ms;
//   - every click within 25 ms, but those heard around an underrun (from 50 ms before the
//     module counted it to 500 ms after): there the position runs on until the server's next
//     timing update says the sound stopped (with the machine that loaded, one click was 60 ms
//     off). The rest of such a start-up is held to the 25 ms, and a start-up that lost more
//     than half its clicks to underruns fails: it measured nothing. The test runs alone
//     (RUN_SERIAL), so that the suite's other tests do not cause the underruns.
// The truth checks itself: the server's per-fragment accounts of the recording agree within
// 8 ms (p10 to p90; under 0.1 ms on a quiet machine, a few ms at that load) and drift less
// than 2 ms over the recording (1 ms at that load; a sink clock 170 ppm off would drift 2.5),
// and no recorded sound arrived after the moment it was heard (it arrives up to a block of the
// sink, 10 ms, before). A recording that fails these checks measured nothing (at a load of
// about 15 one recorder's accounts spread over 300 ms, and every click then seemed 87 ms
// off): the start-ups are recorded again, three attempts at most.
//
// MOX_HEARD_ROUNDS=N repeats the start-ups N times, for figures.
#include "HeardTruth.h"
#include "Mp3Fixture.h"
#include "audio/Audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kTrackSeconds = 6.5;
constexpr double kStartupSeconds = 4.0;     // polled after play
constexpr double kPollSeconds = 0.002;

struct Startup {
  const char* name;
  double playFromMs;       // set right after play; < 0: none
  double seekAtSeconds;    // a seek this long after play; 0: none
  double seekToMs;
};

const Startup kStartups[] = {
    {"from the start", -1, 0, 0},
    {"from 2000 ms (-t)", 2000, 0, 0},
    {"seek 1.6 s -> 3700 ms", -1, 1.6, 3700},
};

struct Poll {
  double time;         // monotonic seconds, middle of the call
  double positionMs;
};

struct StartupRun {
  const Startup* startup = nullptr;
  double playTime = 0, seekTime = 0, endTime = 0;
  std::vector<Poll> polls;
  uint32_t underruns = 0;
  std::vector<double> underrunTimes;  // monotonic seconds of the polls that saw the count grow
  std::vector<double> offsets;   // module minus heard, ms, per click
  std::vector<double> offsetsAwayFromUnderruns;
  double startDelayMs = NAN;     // from play to the first sound heard, ms
  int oldSound = 0;              // clicks of the sound before a seek, heard after it
};

// The module's position at monotonic time t, between the polls around it.
double PositionAt(const std::vector<Poll>& polls, double t) {
  auto it = std::lower_bound(polls.begin(), polls.end(), t, [](const Poll& p, double v) { return p.time < v; });
  if (it == polls.begin() || it == polls.end()) return NAN;
  const Poll& a = *(it - 1);
  const Poll& b = *it;
  return a.positionMs + (b.positionMs - a.positionMs) * (t - a.time) / (b.time - a.time);
}

StartupRun PlayOnce(const Startup& startup, const std::string& track) {
  StartupRun run;
  run.startup = &startup;
  std::string why;
  EXPECT_TRUE(Audio::Init(-1, MoxTest::kTruthRate, 0, &why)) << why;
  EXPECT_STREQ(Audio::OutputName(), "pulse") << "the module should talk to the sound server";
  const Audio::Stream s = Audio::StreamCreateFile(track.c_str(), 0, 0, 0, &why);
  EXPECT_NE(s, 0u) << why;
  run.playTime = MoxTest::MonotonicSeconds();
  Audio::ChannelPlay(s, true);
  if (startup.playFromMs >= 0)
    Audio::ChannelSetPosition(s, Audio::ChannelSeconds2Bytes(s, startup.playFromMs / 1000), Audio::kPosByte);
  for (;;) {
    const double before = MoxTest::MonotonicSeconds();
    if (before > run.playTime + kStartupSeconds) break;
    if (startup.seekAtSeconds > 0 && run.seekTime == 0 && before > run.playTime + startup.seekAtSeconds) {
      run.seekTime = before;
      Audio::ChannelSetPosition(s, Audio::ChannelSeconds2Bytes(s, startup.seekToMs / 1000), Audio::kPosByte);
    }
    const uint64_t bytes = Audio::ChannelGetPosition(s, Audio::kPosByte);
    const double after = MoxTest::MonotonicSeconds();
    if (Audio::Underruns() > run.underruns) {
      run.underruns = Audio::Underruns();
      run.underrunTimes.push_back(after);
    }
    // A reading the scheduler interrupted has no clear moment: left out.
    if (after - before < 0.0005) run.polls.push_back({(before + after) / 2, Audio::ChannelBytes2Seconds(s, bytes) * 1000});
    std::this_thread::sleep_for(std::chrono::duration<double>(kPollSeconds));
  }
  run.endTime = MoxTest::MonotonicSeconds();
  Audio::Shutdown();
  return run;
}

// Why a finished recording cannot serve as the truth; empty when it can.
std::string TruthFault(const MoxTest::MonitorRecorder& r) {
  char why[160] = "";
  if (r.Overflowed())
    std::snprintf(why, sizeof why, "the recording lost sound: its moments are unknown");
  else if (!(r.AccountSpreadMs() < 8.0))
    std::snprintf(why, sizeof why, "the server's accounts of the recording spread over %.2f ms", r.AccountSpreadMs());
  else if (!(std::abs(r.AccountDriftMs()) < 2.0))
    std::snprintf(why, sizeof why, "the server's accounts drifted %+.2f ms over the recording", r.AccountDriftMs());
  else if (!(r.ArrivalLeadMs() < 2.0 && r.ArrivalLeadMs() > -15.0))
    std::snprintf(why, sizeof why, "recorded sound arrived %.2f ms after it was heard", r.ArrivalLeadMs());
  return why;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(HeardPosition, IsWhatTheSinkPlayedThroughSeveralStartUps) {
  const MoxTest::ClickTrack track = MoxTest::MakeClickTrack(kTrackSeconds);
  const std::string path =
      MoxTest::WriteFile("clicks.mp3", MoxTest::EncodeMp3(track.pcm, MoxTest::kTruthRate, 2));
  int rounds = 1;
  if (const char* r = std::getenv("MOX_HEARD_ROUNDS")) rounds = std::max(1, std::atoi(r));
  constexpr int kAttempts = 3;
  std::unique_ptr<MoxTest::MonitorRecorder> recording;
  std::vector<StartupRun> runs;
  for (int attempt = 1;; ++attempt) {
    recording = std::make_unique<MoxTest::MonitorRecorder>();
    std::string error;
    ASSERT_TRUE(recording->Start("moxnull.monitor", error)) << error;
    runs.clear();
    for (int round = 0; round < rounds; ++round)
      for (const Startup& startup : kStartups) {
        runs.push_back(PlayOnce(startup, path));
        if (HasFailure()) return;
      }
    recording->Stop();
    // The truth first: the server's accounts of the recording agree, and none of it arrived
    // after it was heard (it arrives up to a block of the sink before).
    const std::string fault = TruthFault(*recording);
    if (fault.empty()) break;
    ASSERT_LT(attempt, kAttempts) << "no recording of " << kAttempts << " could serve as the truth; the last: " << fault;
    std::printf("attempt %d: %s; recording again\n", attempt, fault.c_str());
  }
  const MoxTest::MonitorRecorder& recorder = *recording;
  std::printf("truth: accounts agree within %.2f ms (p10-p90), drift %+.2f ms over the recording; "
              "earliest arrival %.2f ms before heard\n",
              recorder.AccountSpreadMs(), recorder.AccountDriftMs(), -recorder.ArrivalLeadMs());

  for (const MoxTest::FoundClick& click : MoxTest::FindClicks(recorder.Left())) {
    const double heard = recorder.HeardAt(click.onset);
    for (StartupRun& run : runs) {
      if (heard < run.playTime || heard > run.endTime) continue;
      ASSERT_LT(size_t(click.number), track.clickMs.size()) << "a click the track does not have";
      const double clickMs = track.clickMs[size_t(click.number)];
      if (run.seekTime > 0 && heard > run.seekTime && clickMs < run.startup->seekToMs) {
        ++run.oldSound;  // still in the device when the seek came: plays out first
        continue;
      }
      const double reported = PositionAt(run.polls, heard);
      if (std::isnan(reported)) continue;
      if (std::isnan(run.startDelayMs)) {
        const double startMs = std::max(run.startup->playFromMs, 0.0);
        run.startDelayMs = (heard - run.playTime) * 1000 - (clickMs - startMs);
      }
      run.offsets.push_back(reported - clickMs);
      bool nearUnderrun = false;
      for (double u : run.underrunTimes) nearUnderrun = nearUnderrun || (heard > u - 0.05 && heard < u + 0.5);
      if (!nearUnderrun) run.offsetsAwayFromUnderruns.push_back(reported - clickMs);
    }
  }

  for (const StartupRun& run : runs) {
    SCOPED_TRACE(run.startup->name);
    ASSERT_GE(run.offsets.size(), 4u) << "too few clicks heard in the run";
    const auto [low, high] = std::minmax_element(run.offsets.begin(), run.offsets.end());
    const double median = Median(run.offsets);
    std::printf("%-24s clicks %2zu  offset median %+6.2f ms, min %+6.2f, max %+6.2f; "
                "first sound heard %4.0f ms after play; underruns %u; old clicks after seek %d\n",
                run.startup->name, run.offsets.size(), median, *low, *high, run.startDelayMs,
                run.underruns, run.oldSound);
    EXPECT_LT(std::abs(median), 5.0);
    std::vector<double> sizes;
    for (double o : run.offsets) sizes.push_back(std::abs(o));
    std::sort(sizes.begin(), sizes.end());
    EXPECT_LT(sizes[sizes.size() * 3 / 4], 10.0);
    ASSERT_GE(run.offsetsAwayFromUnderruns.size() * 2, run.offsets.size())
        << "underruns spoilt most of the start-up (" << run.underruns << ")";
    double worst = 0;
    for (double o : run.offsetsAwayFromUnderruns) worst = std::max(worst, std::abs(o));
    EXPECT_LT(worst, 25.0) << "clicks away from underruns: " << run.offsetsAwayFromUnderruns.size();
  }
}

}  // namespace
