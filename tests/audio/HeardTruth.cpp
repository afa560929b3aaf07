#include "HeardTruth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace MoxTest {
namespace {

constexpr int kClickSpacingMs = 500;
constexpr int kFirstClickMs = 250;
constexpr int kBurstMs = 10;
constexpr int kAmplitude = 16000;
constexpr int kBridgeAmplitude = 3000;   // the quiet tone between a click's two bursts
constexpr int kBridgeFloor = 1000;       // a 2 ms window quieter than this is a gap in the sound
constexpr double kFragmentMs = 10.0;     // recorded fragments, and so the sink's block
constexpr double kSettleSeconds = 0.3;   // recorded before Start returns

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ClickTrack MakeClickTrack(double seconds) {
  ClickTrack t;
  const size_t frames = size_t(seconds * kTruthRate);
  t.pcm.assign(frames * 2, 0);
  const size_t burst = size_t(kBurstMs) * kTruthRate / 1000;
  auto addTone = [&](size_t at, size_t count, double amplitude, double frequency) {
    for (size_t i = 0; i < count && at + i < frames; ++i) {
      const auto v = int16_t(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / kTruthRate));
      t.pcm[(at + i) * 2] = t.pcm[(at + i) * 2 + 1] = v;
    }
  };
  for (int n = 0;; ++n) {
    const int ms = kFirstClickMs + n * kClickSpacingMs;
    const int secondMs = ms + 30 + 10 * (n % 16);
    if (size_t(secondMs + kBurstMs) * kTruthRate / 1000 >= frames) break;
    const size_t first = size_t(ms) * kTruthRate / 1000;
    const size_t second = size_t(secondMs) * kTruthRate / 1000;
    addTone(first, burst, kAmplitude, 1000);
    addTone(first + burst, second - first - burst, kBridgeAmplitude, 500);
    addTone(second, burst, kAmplitude, 1000);
    t.clickMs.push_back(ms);
  }
  return t;
}

std::vector<FoundClick> FindClicks(const std::vector<int16_t>& mono) {
  // Burst onsets: the level passes half the amplitude after at least 15 ms below it.
  std::vector<size_t> onsets;
  const size_t quiet = size_t(15) * kTruthRate / 1000;
  bool any = false;
  size_t lastLoud = 0;
  for (size_t i = 0; i < mono.size(); ++i) {
    if (std::abs(int(mono[i])) <= kAmplitude / 2) continue;
    if (!any || i - lastLoud > quiet) onsets.push_back(i);
    any = true;
    lastLoud = i;
  }
  // Pairs: a second onset 25 to 195 ms after the first; its distance gives the number. A
  // click with a gap in its sound between the two onsets (an underrun: silence where the quiet
  // tone should be) would give a wrong number and is left out.
  const size_t window = size_t(2) * kTruthRate / 1000;
  auto unbroken = [&](size_t from, size_t to) {
    for (size_t w = from; w + window <= to; w += window / 2) {
      int loudest = 0;
      for (size_t i = w; i < w + window; ++i) loudest = std::max(loudest, std::abs(int(mono[i])));
      if (loudest < kBridgeFloor) return false;
    }
    return true;
  };
  std::vector<FoundClick> clicks;
  for (size_t i = 0; i + 1 < onsets.size(); ++i) {
    const double gapMs = double(onsets[i + 1] - onsets[i]) * 1000.0 / kTruthRate;
    if (gapMs < 25 || gapMs > 195) continue;
    if (unbroken(onsets[i], onsets[i + 1]))
      clicks.push_back({onsets[i], int(std::lround((gapMs - 30.0) / 10.0))});
    ++i;
  }
  return clicks;
}

MonitorRecorder::~MonitorRecorder() {
  Stop();
  if (stream_) pa_stream_unref(stream_);
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void MonitorRecorder::OnContext(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_, 0);
}

void MonitorRecorder::OnStream(pa_stream*, void* self) {
  pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(self)->loop_, 0);
}

void MonitorRecorder::OnOverflow(pa_stream*, void* self) {
  static_cast<MonitorRecorder*>(self)->overflowed_ = true;
}

void MonitorRecorder::OnRead(pa_stream* stream, size_t, void* self) {
  auto* r = static_cast<MonitorRecorder*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    const size_t frames = bytes / 4;
    if (data) {
      const auto* samples = static_cast<const int16_t*>(data);
      for (size_t i = 0; i < frames; ++i) r->left_.push_back(samples[i * 2]);
    } else {
      r->left_.insert(r->left_.end(), frames, 0);  // a hole the server filled with nothing
    }
    pa_stream_drop(stream);
  }
  // The server's account: the recording's latency is how long ago the next sample to read was
  // captured; for a monitor it is negative (captured when the sink took it, heard later).
  const double now = MonotonicSeconds();
  const double read = double(r->left_.size()) / kTruthRate;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &usec, &negative) == 0) {
    const double latency = (negative ? -1.0 : 1.0) * double(usec) / 1e6;
    r->heardZeroes_.push_back(now - latency - read);
  }
  r->arrivalZeroes_.push_back(now - read);
}

bool MonitorRecorder::Start(const char* source, std::string& error) {
  loop_ = pa_threaded_mainloop_new();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "heard-truth");
  pa_context_set_state_callback(context_, OnContext, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("no sound server: ") + pa_strerror(pa_context_errno(context_));
    return false;
  }
  pa_threaded_mainloop_lock(loop_);
  pa_threaded_mainloop_start(loop_);
  pa_context_state_t cs;
  while ((cs = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(cs))
    pa_threaded_mainloop_wait(loop_);
  bool ok = cs == PA_CONTEXT_READY;
  if (ok) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kTruthRate, 2};
    stream_ = pa_stream_new(context_, "monitor", &sampleFormat, nullptr);
    pa_stream_set_state_callback(stream_, OnStream, this);
    pa_stream_set_read_callback(stream_, OnRead, this);
    pa_stream_set_overflow_callback(stream_, OnOverflow, this);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kFragmentMs * 1000), &sampleFormat));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    ok = pa_stream_connect_record(stream_, source, &attr, flags) == 0;
    pa_stream_state_t ss;
    while (ok && (ss = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(ss))
      pa_threaded_mainloop_wait(loop_);
    ok = ok && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  if (!ok) error = std::string("cannot record '") + source + "': " + pa_strerror(pa_context_errno(context_));
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) return false;
  // Until the sink has settled to the small blocks asked for, the accounts are not used.
  const double until = MonotonicSeconds() + 5.0;
  for (;;) {
    pa_threaded_mainloop_lock(loop_);
    const bool settled = left_.size() > size_t(kSettleSeconds * kTruthRate);
    if (settled) {
      heardZeroes_.clear();
      arrivalZeroes_.clear();
    }
    pa_threaded_mainloop_unlock(loop_);
    if (settled) return true;
    if (MonotonicSeconds() > until) {
      error = "no sound recorded from the monitor";
      return false;
    }
    pa_msleep(10);
  }
}

void MonitorRecorder::Stop() {
  if (stopped_ || !loop_) return;
  stopped_ = true;
  pa_threaded_mainloop_stop(loop_);
  if (stream_) pa_stream_disconnect(stream_);
  heardZero_ = Median(heardZeroes_);
  std::vector<double> d;
  for (double z : heardZeroes_) d.push_back((z - heardZero_) * 1e3);
  std::sort(d.begin(), d.end());
  accountSpreadMs_ = d.empty() ? 0.0 : d[d.size() * 9 / 10] - d[d.size() / 10];
  // The drift: from the median of the first quarter of the accounts to that of the last.
  const size_t quarter = heardZeroes_.size() / 4;
  accountDriftMs_ =
      quarter == 0 ? 0.0
                   : (Median({heardZeroes_.end() - long(quarter), heardZeroes_.end()}) -
                      Median({heardZeroes_.begin(), heardZeroes_.begin() + long(quarter)})) * 1e3;
  arrivalLeadMs_ = arrivalZeroes_.empty()
                       ? 0.0
                       : (*std::min_element(arrivalZeroes_.begin(), arrivalZeroes_.end()) - heardZero_) * 1e3;
}

}  // namespace MoxTest
