// The audio module: a list of decoded streams mixed into one output, and the heard position
// of each stream.
//
// Positions: every play or seek starts a stream's "segment" at a stream position. The mixer
// notes the output index of the first block the segment's sound goes into; from then on the
// stream position is the segment's start plus how far the output's heard index has gone past
// that block, never beyond the sound handed over (or the stream's length), never beyond the
// real time since the play or seek, never backwards within the segment. Before the segment's
// first sound is heard, the position stays at the segment's start.
#include "audio/Audio.h"

#include "Mp3Decode.h"
#include "Output.h"

#include <sys/stat.h>  // file size and kind

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMinFrequency = 8000;
constexpr uint32_t kMaxFrequency = 48000;   // the decoder resamples up to 6 times
// How often the sound server is tried while the silent output stands in for it. A server that
// comes back is played on again within this and the time its sink takes to start the stream:
// 0.1 s on a sound card, up to 2 s on an idle null sink, which renders in blocks that long.
constexpr auto kRetryInterval = std::chrono::milliseconds(250);

struct StreamData {
  std::vector<int16_t> pcm;     // interleaved stereo at the output rate
  uint64_t length = 0;          // bytes of pcm

  // Shared with the output's thread; guarded by the module's lock.
  bool playing = false;         // the mixer takes sound from this stream
  bool started = false;         // played since it was created
  uint64_t handed = 0;          // stream position of the next byte the mixer takes
  uint64_t segmentStart = 0;    // stream position at the last play or seek
  bool placed = false;          // the segment's first byte has an output index
  uint64_t segmentIndex = 0;    // that output index
  Clock::time_point playTime;   // when the last play or seek happened
  uint64_t heard = 0;           // last position reported
};

// Opens an output that plays silence until it is joined (see Output::Join); null with the
// reason in `why` when it cannot.
using Opener = std::unique_ptr<Output> (*)(uint32_t frequency, Mixer mixer, std::string* why);

// Tries an output in the background while the silent output stands in for it, and keeps the
// one it opens (playing silence until joined) for the user's thread.
class Reconnect {
 public:
  ~Reconnect() { Stop(); }

  void Start(Opener open, uint32_t frequency, Mixer mixer) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, open, frequency, mixer] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        lock.unlock();
        std::unique_ptr<Output> out = open(frequency, mixer, nullptr);
        lock.lock();
        if (out) {
          opened_ = std::move(out);
          return;
        }
        wake_.wait_for(lock, kRetryInterval, [this] { return stop_; });
      }
    });
  }

  // The output opened, once there is one (the thread has ended then).
  Output* Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_.get();
  }

  std::unique_ptr<Output> Take() {
    Stop();
    return std::move(opened_);
  }

  // Ends the tries (waiting out one in progress) and drops what was opened.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Drop() {
    Stop();
    opened_.reset();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = true;
  std::unique_ptr<Output> opened_;
};

struct State {
  bool initialised = false;
  uint32_t frequency = 0;
  std::unique_ptr<Output> output;
  std::mutex lock;              // the streams' shared fields and `written`
  uint64_t written = 0;         // output index of the next byte the mixer makes
  std::vector<std::unique_ptr<StreamData>> streams;
  Opener reopen = nullptr;      // the output to go back to once it can be reached (the sound
                                // server); null: none
  Reconnect reconnect;
};

State g;

Stream FailStream(std::string* why, const std::string& text) {
  Fail(why, text);
  return 0;
}

StreamData* Find(Stream stream) {
  if (!g.initialised || stream == 0 || stream > g.streams.size()) return nullptr;
  return g.streams[stream - 1].get();
}

// The output's thread: mixes every playing stream into the next block of the output.
uint64_t Mix(int16_t* out, size_t bytes) {
  std::memset(out, 0, bytes);
  std::lock_guard<std::mutex> lock(g.lock);
  const uint64_t index = g.written;
  for (auto& s : g.streams) {
    if (!s->playing) continue;
    if (!s->placed) {
      s->placed = true;
      s->segmentIndex = index;
    }
    const uint64_t count = std::min<uint64_t>(bytes, s->length - s->handed) & ~(kFrameBytes - 1);
    const int16_t* in = s->pcm.data() + s->handed / 2;
    for (size_t i = 0; i < count / 2; ++i) {
      const int mixed = int(out[i]) + int(in[i]);
      out[i] = int16_t(std::clamp(mixed, -32768, 32767));
    }
    s->handed += count;
    if (s->handed >= s->length) s->playing = false;  // the position runs on to the end
  }
  g.written += bytes;
  return index;
}

// Starts a segment of `s` at stream position `position` (the module locked). `heardNow` is the
// output's heard index, for an output that does not pull sound through the mixer.
void StartSegment(StreamData& s, uint64_t position, uint64_t heardNow) {
  s.handed = position;
  s.segmentStart = position;
  s.heard = position;
  s.playTime = Clock::now();
  s.started = true;
  s.playing = position < s.length;
  s.placed = !g.output->Pulls();
  s.segmentIndex = heardNow;
}

// An output that stopped for good (the sound server went away) is replaced by the silent one,
// which goes on from the index last heard: the music time keeps running, in silence, while
// the server is tried again in the background.
void ReplaceFailedOutput() {
  if (!g.output->Failed()) return;
  const uint64_t heard = g.output->Heard();
  std::fprintf(stderr, "audio: WARNING: the sound output (%s) stopped; playing silently\n",
               g.output->Name());
  std::unique_ptr<Output> failed;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    failed = std::move(g.output);
    g.output = OpenSilentOutput(g.frequency, heard);
    for (auto& s : g.streams) {
      if (s->placed) continue;
      s->placed = true;  // never mixed: its sound starts now
      s->segmentIndex = heard;
    }
  }
  failed.reset();  // its thread may still mix until it is gone: outside the lock
  if (g.reopen) g.reconnect.Start(g.reopen, g.frequency, Mix);
}

// The sound server reached again takes over from the silent output. Its clock goes on from
// the silent one's, and each playing stream goes on in its sound from where it will be when
// the server's first mixed byte is heard (after the silence it has queued), so that neither
// the position nor the music jumps.
void JoinReconnectedOutput() {
  Output* opened = g.reconnect.Opened();
  if (!opened) return;
  if (opened->Failed()) {  // gone again before it played: keep trying
    g.reconnect.Drop();
    g.reconnect.Start(g.reopen, g.frequency, Mix);
    return;
  }
  const uint64_t heard = g.output->Heard();
  std::unique_ptr<Output> silent;
  {
    std::lock_guard<std::mutex> lock(g.lock);
    uint64_t next = 0;
    if (!opened->Join(heard, &next)) return;  // not playing yet: the next call tries again
    for (auto& s : g.streams) {
      if (!s->started || !s->placed) continue;
      const uint64_t position = next > s->segmentIndex ? s->segmentStart + (next - s->segmentIndex) : s->segmentStart;
      s->handed = std::min(position, s->length) & ~(kFrameBytes - 1);
      s->playing = s->handed < s->length;
    }
    g.written = next;
    silent = std::move(g.output);
    g.output = g.reconnect.Take();
  }
}

// The output in use, changed first when the server went away or came back.
void SwitchOutputs() {
  ReplaceFailedOutput();
  JoinReconnectedOutput();
}

// At process exit the output's thread must stop before the streams it reads are destroyed with
// the module's state: a program that never calls Shutdown (the demo) gets it from here.
void ShutdownAtExit() { Shutdown(); }

std::unique_ptr<Output> OpenDefaultOutput(std::string* why) {
#ifdef __EMSCRIPTEN__
  return OpenWebOutput(g.frequency, Mix, why);  // a page has the browser's sound alone
#else
  // The sound server first, unless SDL_AUDIODRIVER asks for one of SDL's drivers. SDL's
  // "dummy" driver asks for silence: the silent output gives it on an exact clock, where SDL's
  // dummy thread sleeps a block's length after each refill and so falls behind on a busy machine.
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return OpenSilentOutput(g.frequency, 0);
  if (!driver || !*driver) {
    g.reopen = [](uint32_t frequency, Mixer mixer, std::string* why) {
      return OpenPulseOutput(frequency, mixer, /*joinLater=*/true, why);
    };
    std::unique_ptr<Output> pulse = OpenPulseOutput(g.frequency, Mix, /*joinLater=*/false, why);
    if (pulse) return pulse;
  }
  return OpenSdlOutput(nullptr, g.frequency, Mix, why);
#endif
}

}  // namespace

bool Init(int device, uint32_t frequency, uint32_t flags, std::string* why) {
  if (g.initialised) return Fail(why, "the audio library is already initialised");
  if (flags != 0) return Fail(why, "unsupported init flags");
  if (frequency < kMinFrequency || frequency > kMaxFrequency)
    return Fail(why, "unsupported output frequency " + std::to_string(frequency));
  if (device < -1) return Fail(why, "no sound device " + std::to_string(device));
  g.frequency = frequency;
  g.written = 0;
  g.reopen = nullptr;
  if (device == 0) {
    g.output = OpenSilentOutput(frequency, 0);
  } else if (device == -1) {
    std::string error;
    g.output = OpenDefaultOutput(&error);
    if (!g.output) {
      std::fprintf(stderr, "audio: WARNING: %s; playing silently\n", error.c_str());
      g.output = OpenSilentOutput(frequency, 0);
      if (g.reopen) g.reconnect.Start(g.reopen, frequency, Mix);  // a server may appear later
    }
  } else {
#ifdef __EMSCRIPTEN__
    return Fail(why, "no sound device " + std::to_string(device));  // the page's one output is -1
#else
    std::string name;
    if (!SdlDeviceName(device - 1, name, why)) return false;
    g.output = OpenSdlOutput(name.c_str(), frequency, Mix, why);
    if (!g.output) return false;
#endif
  }
  static const bool atExitRegistered = std::atexit(ShutdownAtExit) == 0;
  (void)atExitRegistered;
  g.initialised = true;
  return true;
}

Stream StreamCreateFile(const char* path, uint64_t offset, uint64_t length, uint32_t flags, std::string* why) {
  if (!g.initialised) return FailStream(why, "the audio library is not initialised");
  if (flags != 0) return FailStream(why, "unsupported stream flags");
  if (!path) return FailStream(why, "no file name");
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return FailStream(why, std::string("cannot open '") + path + "'");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return FailStream(why, std::string("cannot read '") + path + "': not a file");
  uint64_t size = uint64_t(info.st_size);
  if (offset > size) return FailStream(why, std::string("offset beyond the end of '") + path + "'");
  if (length == 0) length = size - offset;
  if (length > size - offset) return FailStream(why, std::string("range beyond the end of '") + path + "'");
  if (length > kMaxFileBytes) return FailStream(why, std::string("'") + path + "' is too large");
  if (length == 0) return FailStream(why, std::string("'") + path + "' is empty");
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (fseeko(file, off_t(offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
    return FailStream(why, std::string("cannot read '") + path + "'");

  auto s = std::make_unique<StreamData>();
  std::string error;
  uint64_t maxBytes = uint64_t(kMaxStreamSeconds) * g.frequency * kFrameBytes;
  if (!DecodeMp3(bytes.data(), bytes.size(), g.frequency, maxBytes, s->pcm, error))
    return FailStream(why, std::string("'") + path + "': " + error);
  s->length = uint64_t(s->pcm.size()) * 2;
  std::lock_guard<std::mutex> lock(g.lock);
  g.streams.push_back(std::move(s));
  return Stream(g.streams.size());
}

bool ChannelPlay(Stream stream, bool restart, std::string* why) {
  StreamData* s = Find(stream);
  if (!s) return Fail(why, "unknown stream");
  SwitchOutputs();
  const uint64_t heardNow = g.output->Pulls() ? 0 : g.output->Heard();
  std::lock_guard<std::mutex> lock(g.lock);
  if (restart || !s->started) StartSegment(*s, 0, heardNow);
  return true;
}

uint64_t ChannelGetPosition(Stream stream, uint32_t mode) {
  StreamData* s = Find(stream);
  if (!s || mode != kPosByte) return kPositionError;
  SwitchOutputs();
  const uint64_t heard = g.output->Heard();  // outside the lock: the output's thread may hold
                                             // its own lock while it waits for the module's
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(g.lock);
  if (!s->started || !s->placed) return s->heard;
  uint64_t position = s->segmentStart + (heard > s->segmentIndex ? heard - s->segmentIndex : 0);
  position = std::min(position, g.output->Pulls() ? s->handed : s->length);
  const double sincePlay = std::chrono::duration<double>(now - s->playTime).count();
  position = std::min(position, s->segmentStart + BytesForSeconds(sincePlay, g.frequency));
  position &= ~(kFrameBytes - 1);
  s->heard = std::max(position, s->heard);
#ifdef __EMSCRIPTEN__
  ReportWebStreamPosition(double(s->heard) / (double(g.frequency) * double(kFrameBytes)));
#endif
  return s->heard;
}

double ChannelBytes2Seconds(Stream stream, uint64_t bytes) {
  if (!Find(stream)) return -1.0;
  return double(bytes) / (double(g.frequency) * double(kFrameBytes));
}

uint64_t ChannelSeconds2Bytes(Stream stream, double seconds) {
  if (!Find(stream)) return 0;
  return BytesForSeconds(seconds, g.frequency);
}

bool ChannelSetPosition(Stream stream, uint64_t bytes, uint32_t mode, std::string* why) {
  StreamData* s = Find(stream);
  if (!s) return Fail(why, "unknown stream");
  if (mode != kPosByte) return Fail(why, "unsupported position mode");
  if (!s->started) return Fail(why, "the stream has not been played");
  SwitchOutputs();
  const uint64_t heardNow = g.output->Pulls() ? 0 : g.output->Heard();
  std::lock_guard<std::mutex> lock(g.lock);
  StartSegment(*s, std::min(bytes, s->length) & ~(kFrameBytes - 1), heardNow);
  return true;
}

uint64_t ChannelGetLength(Stream stream) {
  StreamData* s = Find(stream);
  return s ? s->length : kPositionError;
}

const int16_t* StreamSamples(Stream stream) {
  StreamData* s = Find(stream);
  return s ? s->pcm.data() : nullptr;
}

bool IsSilent() { return g.initialised && !g.output->Pulls(); }

const char* OutputName() { return g.initialised ? g.output->Name() : ""; }

uint32_t Underruns() { return g.initialised ? g.output->Underruns() : 0; }

void Shutdown() {
  if (!g.initialised) return;
  g.reconnect.Drop();
  g.output.reset();  // its thread ends before the streams it reads are freed
  g.streams.clear();
  g.written = 0;
  g.reopen = nullptr;
  g.initialised = false;
}

}  // namespace Audio
