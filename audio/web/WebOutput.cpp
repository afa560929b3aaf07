// The Web Audio output of the browser build.
//
// The page makes one AudioContext (Module.moxAudioContext, resumed by the visitor's click) and
// this output plays the module's mixed sound through it: the mixer's blocks become AudioBuffers
// started at exact times of the context's clock, one after the other without a gap, a short
// stretch ahead of the context's current time. Output index i plays at context time
// anchor + i / bytes per second.
//
// Heard: the context time reaching the listener comes from getOutputTimestamp() (the context
// time of the sample the device plays at a performance.now() moment, moved on to now); a
// browser without it gives currentTime less outputLatency and baseLatency. Mapped back through
// the anchor it is the heard output index.
//
// Refills happen on every Heard() (every frame) and on a timer, so that sound goes on while
// frames are slow. When the queue ran dry (the page was busy or hidden longer than the stretch
// ahead) the next block is placed a little ahead of now and the anchor moves with it: the heard
// index stands still through the gap, as on the sound server, and the gap counts as an underrun.
//
// There are no threads: the mixer runs on the page's one thread, inside a refill.
#include "../src/Output.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Audio {
namespace {

constexpr double kAheadSeconds = 0.25;      // sound queued ahead of the context's current time
constexpr double kStartSeconds = 0.03;      // a (re)started queue begins this far ahead
constexpr uint64_t kBlockFrames = 2048;     // sample frames per AudioBuffer (46 ms at 44.1 kHz)
constexpr double kRefillMs = 50.0;          // the timer's period

// True when the page made an audio context.
EM_JS(int, mox_web_audio_available, (), {
  return (typeof Module.moxAudioContext === "object" && Module.moxAudioContext !== null) ? 1 : 0;
});

EM_JS(double, mox_web_audio_now, (), { return Module.moxAudioContext.currentTime; });

// The context time being heard now.
EM_JS(double, mox_web_audio_heard, (), {
  const ctx = Module.moxAudioContext;
  if (ctx.state !== "running") return 0;
  if (typeof ctx.getOutputTimestamp === "function") {
    const ts = ctx.getOutputTimestamp();
    if (ts && ts.performanceTime > 0) {
      const heard = ts.contextTime + (performance.now() - ts.performanceTime) / 1000;
      return Math.min(heard, ctx.currentTime);
    }
  }
  return ctx.currentTime - (ctx.outputLatency || 0) - (ctx.baseLatency || 0);
});

// Plays `frames` interleaved 16-bit stereo frames at `rate` from context time `when`.
EM_JS(void, mox_web_audio_schedule, (const int16_t* samples, int frames, int rate, double when), {
  const ctx = Module.moxAudioContext;
  const buffer = ctx.createBuffer(2, frames, rate);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const pcm = HEAP16.subarray(samples >> 1, (samples >> 1) + frames * 2);
  for (let i = 0; i < frames; ++i) {
    left[i] = pcm[2 * i] / 32768;
    right[i] = pcm[2 * i + 1] / 32768;
  }
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start(when);
});

// Tells the page what is heard (seconds of the output) and how often the sound ran dry so far,
// for those who watch the page.
EM_JS(void, mox_web_audio_report, (double heardSeconds, int underruns), {
  if (Module.moxPage) Module.moxPage.heard(heardSeconds, underruns);
});

EM_JS(void, mox_web_stream_report, (double seconds), {
  if (Module.moxPage) Module.moxPage.streamHeard(seconds);
});

class WebOutput final : public Output {
 public:
  WebOutput(uint32_t frequency, Mixer mixer)
      : frequency_(frequency), mixer_(mixer), block_(kBlockFrames * 2) {
    timer_ = emscripten_set_interval(&WebOutput::OnTimer, kRefillMs, this);
  }
  ~WebOutput() override { emscripten_clear_interval(timer_); }

  const char* Name() const override { return "web"; }
  bool Pulls() const override { return true; }
  uint32_t Underruns() const override { return underruns_; }

  uint64_t Heard() override {
    Refill();
    if (!anchored_) return 0;
    const double seconds = mox_web_audio_heard() - anchor_;
    const uint64_t index = std::min(BytesForSeconds(seconds, frequency_), written_);
    heard_ = std::max(heard_, index);
    mox_web_audio_report(double(heard_) / BytesPerSecond(), int(underruns_));
    return heard_;
  }

 private:
  static void OnTimer(void* self) { static_cast<WebOutput*>(self)->Refill(); }

  double BytesPerSecond() const { return double(frequency_) * double(kFrameBytes); }

  void Refill() {
    const double now = mox_web_audio_now();
    const double queuedEnd = anchor_ + double(written_) / BytesPerSecond();
    if (!anchored_ || queuedEnd < now) {
      if (anchored_) ++underruns_;
      anchored_ = true;
      anchor_ = now + kStartSeconds - double(written_) / BytesPerSecond();
    }
    const size_t bytes = size_t(kBlockFrames * kFrameBytes);
    while (anchor_ + double(written_) / BytesPerSecond() < now + kAheadSeconds) {
      const uint64_t index = mixer_(block_.data(), bytes);
      mox_web_audio_schedule(block_.data(), int(kBlockFrames), int(frequency_),
                             anchor_ + double(index) / BytesPerSecond());
      written_ = index + bytes;
    }
  }

  uint32_t frequency_;
  Mixer mixer_;
  std::vector<int16_t> block_;
  long timer_ = 0;
  bool anchored_ = false;
  double anchor_ = 0;        // context time of output index 0
  uint64_t written_ = 0;     // output index of the next block
  uint64_t heard_ = 0;       // last index reported
  uint32_t underruns_ = 0;
};

}  // namespace

void ReportWebStreamPosition(double seconds) { mox_web_stream_report(seconds); }

std::unique_ptr<Output> OpenWebOutput(uint32_t frequency, Mixer mixer, std::string* why) {
  if (!mox_web_audio_available()) {
    if (why) *why = "the page has no Web Audio context";
    return nullptr;
  }
  return std::make_unique<WebOutput>(frequency, mixer);
}

}  // namespace Audio
