// The PulseAudio output: one playback stream on the server's default sink, fed from libpulse's
// own thread, and the server's account of what is being played as the heard index.
//
// Why not through SDL: SDL hands blocks to the server but cannot say when they are heard; the
// server's buffer and its sink's latency are invisible to it (through SDL the position was 15
// to 27 ms ahead of what a null sink played, more on a sink with a longer latency).
//
// The heard index: each timing update from the server gives the stream's read index (what
// the sink has taken) and the sink's latency (how long what it took still needs to be
// played), as of a moment we note on the monotonic clock. Read index minus latency is the
// index being heard at that moment; while the server says the stream is playing it advances
// in real time from there. Updates are asked for at every write request, so they are never
// older than the server's request interval. (libpulse's own pa_stream_get_time interpolates
// also while the stream has not started: on a null sink it ran up to 1.4 s ahead before the
// first sound and then stood still until the sound caught up.)
//
// The stream's write index is the module's output index: sound is only ever appended (no
// seeking, no flushing) and the server keeps all of it through an underrun (the stream waits
// for its buffer to fill again and goes on where it stopped), so read index and output index
// count the same bytes.
#include "Output.h"

#include <pulse/pulseaudio.h>  // sound server client

#include <sys/time.h>    // the wall clock of the server's timestamps

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;  // a server that does not answer
constexpr pa_usec_t kTargetLatency = 100 * PA_USEC_PER_MSEC;  // buffer and sink together
constexpr size_t kScratchBytes = 64 * 1024;   // mixed per write, at most

class PulseOutput final : public Output {
 public:
  PulseOutput(uint32_t frequency, Mixer mixer, bool joinLater)
      : frequency_(frequency), mixer_(mixer), joined_(!joinLater) {}
  ~PulseOutput() override;

  bool Open(std::string* why);

  const char* Name() const override { return "pulse"; }
  bool Pulls() const override { return true; }
  uint64_t Heard() override;
  bool Failed() const override { return failed_.load(); }
  uint32_t Underruns() const override { return underruns_.load(); }
  bool Join(uint64_t heardNow, uint64_t* next) override;

 private:
  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnWrite(pa_stream* stream, size_t bytes, void* self);
  static void OnUnderflow(pa_stream* stream, void* self);
  static void OnTiming(pa_stream* stream, void* self);
  static void OnStarted(pa_stream* stream, void* self);
  void RequestTiming();
  static void OnTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self);

  // Waits (the loop locked) until `ready` holds, the connection fails or the time runs out.
  template <typename Ready>
  bool WaitFor(Ready ready, const char* what, std::string* why);
  double FramesHeard(Clock::time_point now) const;  // timingLock_ held
  uint64_t HeardAt(Clock::time_point now);            // timingLock_ held
  void MarkFailed();

  uint32_t frequency_;
  Mixer mixer_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timedOut_ = false;              // the loop's lock guards it
  bool joined_;                        // the mixer is called (the loop's lock guards it)
  std::vector<int16_t> scratch_;       // the loop's thread mixes here
  std::atomic<bool> failed_{false};
  std::atomic<uint32_t> underruns_{0};
  pa_operation* timing_ = nullptr;     // the timing update asked for, until it is answered

  // The last timing update, written by the loop's thread.
  std::mutex timingLock_;
  bool timed_ = false;                 // an update has come
  double timedIndex_ = 0;              // index heard at that moment, in frames (may be < 0)
  Clock::time_point timedAt_;          // that moment
  bool playing_ = false;               // the stream was playing then
  uint64_t written_ = 0;               // bytes written to the stream so far
  int64_t shift_ = 0;                  // output index minus stream index (set by Join)
  uint64_t failedHeard_ = 0;           // the index heard when the output failed
  Clock::time_point failedAt_;         // and that moment

  uint64_t heard_ = 0;                 // last index reported (the user's thread)
};

PulseOutput::~PulseOutput() {
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_);  // waits for the thread: the objects are ours alone after
  if (timing_) pa_operation_unref(timing_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

void PulseOutput::OnContextState(pa_context* context, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) out->MarkFailed();
  pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOutput::OnStreamState(pa_stream* stream, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) out->MarkFailed();
  pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOutput::OnWrite(pa_stream* stream, size_t bytes, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  while (bytes >= kFrameBytes) {
    const size_t n = std::min(bytes, kScratchBytes) & ~size_t(kFrameBytes - 1);
    if (out->joined_) {
      out->mixer_(out->scratch_.data(), n);
    } else {
      std::fill_n(out->scratch_.data(), n / sizeof(int16_t), int16_t(0));
    }
    if (pa_stream_write(stream, out->scratch_.data(), n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      out->MarkFailed();
      return;
    }
    bytes -= n;
    std::lock_guard<std::mutex> lock(out->timingLock_);
    out->written_ += n;
  }
  out->RequestTiming();
}

// The loop's thread.
void PulseOutput::RequestTiming() {
  if (timing_) {
    if (pa_operation_get_state(timing_) == PA_OPERATION_RUNNING) return;
    pa_operation_unref(timing_);
  }
  timing_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
}

void PulseOutput::OnStarted(pa_stream*, void* self) { static_cast<PulseOutput*>(self)->RequestTiming(); }

void PulseOutput::OnTiming(pa_stream* stream, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  const pa_timing_info* info = pa_stream_get_timing_info(stream);
  if (!info || info->read_index_corrupt) return;
  // The timestamp is on the wall clock; its age turns it into a moment of the monotonic one.
  struct timeval now;
  gettimeofday(&now, nullptr);
  const double age = double(pa_timeval_diff(&now, &info->timestamp)) / 1e6 *
                     (pa_timeval_cmp(&now, &info->timestamp) >= 0 ? 1.0 : -1.0);
  const double frames = double(info->read_index) / double(kFrameBytes) +
                        (double(info->transport_usec) - double(info->sink_usec)) / 1e6 * out->frequency_;
  std::lock_guard<std::mutex> lock(out->timingLock_);
  out->timed_ = true;
  out->timedIndex_ = frames;
  out->timedAt_ = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(age));
  out->playing_ = info->playing != 0;
}

void PulseOutput::OnUnderflow(pa_stream*, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  ++out->underruns_;
  out->RequestTiming();
}

void PulseOutput::OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto* out = static_cast<PulseOutput*>(self);
  out->timedOut_ = true;
  pa_threaded_mainloop_signal(out->loop_, 0);
}

template <typename Ready>
bool PulseOutput::WaitFor(Ready ready, const char* what, std::string* why) {
  while (!ready()) {
    if (failed_)
      return Fail(why, std::string("the sound server refused ") + what + ": " + pa_strerror(pa_context_errno(context_)));
    if (timedOut_) return Fail(why, std::string("the sound server did not answer ") + what + " in time");
    pa_threaded_mainloop_wait(loop_);
  }
  return true;
}

bool PulseOutput::Open(std::string* why) {
  scratch_.resize(kScratchBytes / sizeof(int16_t));
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return Fail(why, "cannot start the sound server connection");
  const char* app = program_invocation_short_name;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), app && *app ? app : "MoxPlayer");
  if (!context_) return Fail(why, "cannot start the sound server connection");
  pa_context_set_state_callback(context_, OnContextState, this);
  // No server is started on demand: a player uses the one the desktop runs, or none.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Fail(why, std::string("no sound server: ") + pa_strerror(pa_context_errno(context_)));
  pa_threaded_mainloop_lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_unlock(loop_);
    return Fail(why, "cannot start the sound server connection");
  }
  pa_time_event* timer =
      pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeout, OnTimeout, this);
  bool ok = WaitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                    "the connection", why);
  const pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, frequency_, 2};
  if (ok) {
    stream_ = pa_stream_new(context_, "music", &sampleFormat, nullptr);
    if (!stream_) ok = Fail(why, std::string("the sound server refused the stream: ") + pa_strerror(pa_context_errno(context_)));
  }
  if (ok) {
    pa_stream_set_state_callback(stream_, OnStreamState, this);
    pa_stream_set_write_callback(stream_, OnWrite, this);
    pa_stream_set_underflow_callback(stream_, OnUnderflow, this);
    pa_stream_set_started_callback(stream_, OnStarted, this);
    pa_stream_set_latency_update_callback(stream_, OnTiming, this);
    // The whole latency (buffer and sink) is asked for; the server picks the request size and
    // the start threshold. Timing updates come by themselves and are interpolated between.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatency, &sampleFormat));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      ok = Fail(why, std::string("the sound server refused the stream: ") + pa_strerror(pa_context_errno(context_)));
  }
  if (ok) ok = WaitFor([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, "the stream", why);
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  pa_threaded_mainloop_unlock(loop_);
  return ok;
}

// The stream index heard at `now`, in frames (below 0 before the first sound).
double PulseOutput::FramesHeard(Clock::time_point now) const {
  double frames = timedIndex_;
  if (playing_) frames += std::chrono::duration<double>(now - timedAt_).count() * frequency_;
  return frames;
}

// The loop's thread (or one that opens): the output stops for good. The index heard until now
// stays; from here the output's clock runs on in real time, as the music would have, so that
// the output that replaces it goes on from the right place whenever the failure is noticed.
void PulseOutput::MarkFailed() {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(timingLock_);
  if (failed_) return;
  failedHeard_ = HeardAt(now);
  failedAt_ = now;
  failed_ = true;
}

uint64_t PulseOutput::Heard() {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(timingLock_);
  if (failed_) return failedHeard_ + BytesForSeconds(std::chrono::duration<double>(now - failedAt_).count(), frequency_);
  return HeardAt(now);
}

uint64_t PulseOutput::HeardAt(Clock::time_point now) {
  if (!timed_) return heard_;
  const double frames = FramesHeard(now);
  if (frames > 0) {
    // Nothing is heard that was not written.
    const int64_t index = int64_t(std::min(uint64_t(frames) * kFrameBytes, written_)) + shift_;
    if (index > 0) heard_ = std::max(heard_, uint64_t(index));
  }
  return heard_;
}

// The user's thread, the module locked. The loop is locked too, so nothing is written
// meanwhile: everything queued is silence, and the byte written next follows all of it.
bool PulseOutput::Join(uint64_t heardNow, uint64_t* next) {
  const Clock::time_point now = Clock::now();
  pa_threaded_mainloop_lock(loop_);
  bool joined = false;
  {
    std::lock_guard<std::mutex> lock(timingLock_);
    if (timed_ && playing_ && !joined_) {
      const uint64_t heard = std::min(uint64_t(std::max(FramesHeard(now), 0.0)) * kFrameBytes, written_);
      *next = heardNow + (written_ - heard);
      shift_ = int64_t(*next) - int64_t(written_);
      heard_ = heardNow;
      joined = joined_ = true;
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return joined;
}

}  // namespace

std::unique_ptr<Output> OpenPulseOutput(uint32_t frequency, Mixer mixer, bool joinLater, std::string* why) {
  auto out = std::make_unique<PulseOutput>(frequency, mixer, joinLater);
  if (!out->Open(why)) return nullptr;
  return out;
}

}  // namespace Audio
