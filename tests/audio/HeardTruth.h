// What a PulseAudio sink really played, and when: the truth the audio module's heard position
// is checked against. Needs a server with the null sink "moxnull" (scripts/with-pulse).
//
//   ClickTrack     a sound that is silent but for numbered clicks, each a pair of short tone
//                  bursts whose spacing tells its number (so a click is known after a seek).
//   FindClicks     the clicks in recorded or decoded samples: onset and number.
//   MonitorRecorder  records the sink's monitor through libpulse in 10 ms fragments, asking
//                  for low latency so that the sink plays in 10 ms blocks (441 frames: a
//                  block of a whole number of microseconds; with 1 ms blocks of 44 frames the
//                  null sink's clock, which counts whole microseconds, ran 170 ppm fast).
//                  Every fragment gives two accounts of the moment its samples were heard:
//                  the server's timing of the recording (time of capture minus the latency of
//                  the monitored sink) and the moment the fragment reached the recorder (the
//                  sink takes a block when it starts to play it, so it reaches the recorder up
//                  to a block before its end is heard). Their agreement is checked, and that
//                  the server's accounts keep to the monotonic clock.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace MoxTest {

constexpr int kTruthRate = 44100;

// Seconds on std::chrono::steady_clock (the monotonic clock the audio module uses).
double MonotonicSeconds();

struct ClickTrack {
  std::vector<int16_t> pcm;      // interleaved stereo at kTruthRate
  std::vector<double> clickMs;   // stream position of click n's onset, ms
};

// `seconds` of sound with a click every 500 ms from 250 ms. Click n: 10 ms of 1 kHz, a quiet
// 500 Hz tone, 10 ms of 1 kHz again; the second burst starts 30 + 10 * (n % 16) ms after the
// first.
ClickTrack MakeClickTrack(double seconds);

struct FoundClick {
  size_t onset;   // sample index of the first burst's onset
  int number;     // n % 16
};

// Clicks in mono samples at kTruthRate (the onset is where the level first passes half of the
// bursts' amplitude); clicks with a gap in their sound are left out.
std::vector<FoundClick> FindClicks(const std::vector<int16_t>& mono);

class MonitorRecorder {
 public:
  ~MonitorRecorder();
  // Starts recording `source` and waits until sound has flowed for a moment. False with the
  // reason in `error`.
  bool Start(const char* source, std::string& error);
  // Stops recording and settles the truth; call before the accessors below.
  void Stop();

  const std::vector<int16_t>& Left() const { return left_; }
  // Monotonic seconds at which recorded sample k was heard (the server's account).
  double HeardAt(size_t k) const { return heardZero_ + double(k) / kTruthRate; }
  // Spread of the server's per-fragment accounts around the one used (p10 .. p90), ms.
  double AccountSpreadMs() const { return accountSpreadMs_; }
  // Earliest arrival of recorded sound at the recorder against its heard moment, ms: about
  // minus one block of the sink; never much above zero (nothing arrives after it is heard).
  double ArrivalLeadMs() const { return arrivalLeadMs_; }
  // How far the server's accounts moved against the monotonic clock over the recording, ms
  // (first quarter to last): near zero when the sink plays at its nominal rate.
  double AccountDriftMs() const { return accountDriftMs_; }
  bool Overflowed() const { return overflowed_; }

 private:
  static void OnContext(pa_context*, void* self);
  static void OnStream(pa_stream*, void* self);
  static void OnRead(pa_stream*, size_t, void* self);
  static void OnOverflow(pa_stream*, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<int16_t> left_;            // the loop's thread appends while recording
  std::vector<double> heardZeroes_;      // per fragment: heard moment of sample 0
  std::vector<double> arrivalZeroes_;    // per fragment: arrival moment of sample 0 (upper)
  bool overflowed_ = false;
  bool stopped_ = false;
  double heardZero_ = 0;
  double accountSpreadMs_ = 0;
  double arrivalLeadMs_ = 0;
  double accountDriftMs_ = 0;
};

}  // namespace MoxTest
