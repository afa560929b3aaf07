// Frame-time steps of the live clock over a whole run. A sound is played from its start and
// read once per frame, 60 frames a second (each frame waits for its tick), as the demo reads
// it: the raw heard position, and the smooth clock's time. For each of the two:
//   - how much a frame's step differs from the real frame interval (median, 99th percentile,
//     largest; and how many frames differ by more than 1 ms), and how many steps go back;
//   - with --truth, on a PulseAudio null sink (scripts/with-pulse): how far the time is from
//     what the sink played at that moment (median, 99th percentile and largest of the
//     absolute difference, the mean signed difference, and how many frames were left out
//     because what the sink played then is unknown: across a gap in the sound).
// Both from one second after the position first moved on (the start-up, where the position
// waits for the first sound and the clock with it, is left out).
// The sound is a click track (its clicks tell the recording where the music is), so the
// numbers hold for any sound.
//
// Usage: audio_clock_bench [--device=N] [--seconds=S] [--truth]
//   --device=-1 the default output (the sound server if there is one), 0 the silent device.
#include "HeardTruth.h"
#include "Mp3Fixture.h"
#include "audio/Audio.h"
#include "audio/SmoothClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kSettleSeconds = 1.0;   // after the first sound: the start is not measured

struct Frame {
  double now;      // monotonic seconds
  double raw;      // heard position, ms
  double smooth;   // smooth clock, ms
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The stream position (ms) the sink played at monotonic time t, from the recording: the
// recorded sample heard then, less the distance between recording and stream that the
// nearest click before it shows. NaN where that is unknown: before the first click, after the
// last, and between two clicks heard further apart than they are in the stream (the sound
// stopped somewhere between them: an underrun).
struct Truth {
  static constexpr double kGapMs = 2.0;
  std::vector<std::pair<double, double>> marks;  // heard time of a click, its stream ms

  double At(double t) const {
    auto next = std::upper_bound(marks.begin(), marks.end(), std::make_pair(t, double(INFINITY)));
    if (next == marks.begin() || next == marks.end()) return NAN;
    const auto& before = *(next - 1);
    if (std::abs((next->first - before.first) * 1000 - (next->second - before.second)) > kGapMs) return NAN;
    return before.second + (t - before.first) * 1000;
  }
};

void Report(const char* name, const std::vector<Frame>& frames, double Frame::*field,
            const Truth* truth, double from) {
  std::vector<double> steps, errors;
  int back = 0, overMs = 0;
  double signedSum = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const Frame& p = frames[i - 1];
    if (p.now < from) continue;
    const double step = (f.*field - p.*field) - (f.now - p.now) * 1000;
    steps.push_back(std::abs(step));
    if (f.*field < p.*field) ++back;
    if (std::abs(step) > 1.0) ++overMs;
    if (truth) {
      const double heard = truth->At(f.now);
      if (!std::isnan(heard)) {
        errors.push_back(std::abs(f.*field - heard));
        signedSum += f.*field - heard;
      }
    }
  }
  std::printf("%-14s %7.3f %7.3f %7.2f %7d %6d", name, Percentile(steps, 0.5), Percentile(steps, 0.99),
              Percentile(steps, 1.0), overMs, back);
  if (truth && !errors.empty())
    std::printf("   %7.2f %7.2f %7.2f %+8.2f %7zu", Percentile(errors, 0.5), Percentile(errors, 0.99),
                Percentile(errors, 1.0), signedSum / double(errors.size()), steps.size() - errors.size());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int device = -1;
  double seconds = 66;
  bool withTruth = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--device=", 9) == 0) device = std::atoi(argv[i] + 9);
    else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    else if (std::strcmp(argv[i], "--truth") == 0) withTruth = true;
    else {
      std::fprintf(stderr, "usage: audio_clock_bench [--device=N] [--seconds=S] [--truth]\n");
      return 1;
    }
  }
  const MoxTest::ClickTrack track = MoxTest::MakeClickTrack(seconds + 1);
  const std::string path = MoxTest::WriteFile("/tmp/audio_clock_bench.mp3",
                                              MoxTest::EncodeMp3(track.pcm, MoxTest::kTruthRate, 2));
  MoxTest::MonitorRecorder recorder;
  std::string error;
  if (withTruth && !recorder.Start("moxnull.monitor", error)) {
    std::fprintf(stderr, "audio_clock_bench: %s\n", error.c_str());
    return 1;
  }
  if (!Audio::Init(device, MoxTest::kTruthRate, 0, &error)) {
    std::fprintf(stderr, "audio_clock_bench: %s\n", error.c_str());
    return 1;
  }
  const Audio::Stream s = Audio::StreamCreateFile(path.c_str(), 0, 0, 0, &error);
  if (s == 0) {
    std::fprintf(stderr, "audio_clock_bench: %s\n", error.c_str());
    return 1;
  }

  Audio::SmoothClock clock;
  std::vector<Frame> frames;
  frames.reserve(size_t(seconds / kFrameSeconds) + 16);
  const auto tick = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kFrameSeconds));
  auto next = std::chrono::steady_clock::now();
  const double start = MoxTest::MonotonicSeconds();
  Audio::ChannelPlay(s, true);
  while (MoxTest::MonotonicSeconds() < start + seconds) {
    std::this_thread::sleep_until(next);
    next += tick;
    const double now = MoxTest::MonotonicSeconds();
    const double raw = Audio::ChannelBytes2Seconds(s, Audio::ChannelGetPosition(s, Audio::kPosByte) * 1000);
    frames.push_back({now, raw, clock.Update(now * 1000, raw)});
  }
  const uint32_t underruns = Audio::Underruns();
  const std::string output = Audio::OutputName();
  Audio::Shutdown();

  Truth truth;
  if (withTruth) {
    recorder.Stop();
    for (const MoxTest::FoundClick& c : MoxTest::FindClicks(recorder.Left())) {
      const double heard = recorder.HeardAt(c.onset);
      // The click's number is known modulo 16 (8 s of clicks): the one nearest the time since
      // play.
      double best = NAN;
      for (size_t n = size_t(c.number); n < track.clickMs.size(); n += 16) {
        const double ms = track.clickMs[n];
        if (heard >= start && (std::isnan(best) || std::abs(ms - (heard - start) * 1000) <
                                                       std::abs(best - (heard - start) * 1000)))
          best = ms;
      }
      if (!std::isnan(best)) truth.marks.emplace_back(heard, best);
    }
    std::printf("truth: %zu clicks; the server's accounts within %.2f ms, drift %+.2f ms; earliest arrival "
                "%.2f ms before heard%s\n",
                truth.marks.size(), recorder.AccountSpreadMs(), recorder.AccountDriftMs(), -recorder.ArrivalLeadMs(),
                recorder.Overflowed() ? "; THE RECORDING OVERFLOWED" : "");
  }

  double from = INFINITY;
  for (const Frame& f : frames)
    if (f.raw > frames[0].raw) {
      from = f.now + kSettleSeconds;
      break;
    }
  std::printf("output %s, %zu frames at 60 Hz over %.1f s, underruns %u; first sound %.0f ms after play\n",
              output.c_str(), frames.size(), seconds, underruns, (from - kSettleSeconds - start) * 1000);
  std::printf("%-14s %31s %6s", "", "|step - frame interval|, ms", "back");
  if (withTruth) std::printf("   %31s", "|time - heard|, ms");
  std::printf("\n%-14s %7s %7s %7s %7s %6s", "", "median", "p99", "max", ">1 ms", "steps");
  if (withTruth) std::printf("   %7s %7s %7s %8s %7s", "median", "p99", "max", "mean", "unknown");
  std::printf("\n");
  Report("raw position", frames, &Frame::raw, withTruth ? &truth : nullptr, from);
  Report("smooth clock", frames, &Frame::smooth, withTruth ? &truth : nullptr, from);
  return 0;
}
