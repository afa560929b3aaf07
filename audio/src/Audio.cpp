// The audio module: one SDL output device, a list of decoded streams mixed into it, and the
// heard-position clock of each stream.
//
// Clock: the device thread refills the device in blocks. At a refill the block just handed
// over is queued and not yet heard, so the heard position at that moment is the bytes handed
// so far minus that block; from there it advances with the real-time clock, never past what
// was handed, never past the real time since play and never backwards.
#include "audio/Audio.h"

#include "Mp3Decode.h"

#include <SDL2/SDL.h>  // audio device
#include <dlfcn.h>       // alsa-lib's error handler, looked up at run time
#include <sys/stat.h>  // file size and kind

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMinFrequency = 8000;
constexpr uint32_t kMaxFrequency = 48000;   // the decoder resamples up to 6 times
constexpr Uint16 kDeviceSamples = 1024;   // sample frames per device refill (23 ms at 44.1 kHz)
constexpr uint64_t kFrameBytes = 4;       // one stereo frame of 16-bit samples

struct StreamData {
  std::vector<int16_t> pcm;     // interleaved stereo at the output rate
  uint64_t length = 0;          // bytes of pcm

  // Shared with the device thread; guarded by the device lock.
  bool playing = false;         // refills take sound from this stream
  bool started = false;         // played since it was created
  uint64_t handed = 0;          // bytes handed to the device since the last (re)start
  bool refilled = false;        // a refill took sound from it since the last (re)start
  Clock::time_point refillTime; // when that last refill happened
  uint64_t refillEnd = 0;       // handed after that refill
  uint64_t refillCount = 0;     // bytes of this stream in that refill
  Clock::time_point playTime;   // when play was last called
  uint64_t playFrom = 0;        // position at that call
  uint64_t heard = 0;           // last position reported
};

struct State {
  bool initialised = false;
  bool silent = false;
  SDL_AudioDeviceID device = 0;
  uint32_t frequency = 0;
  std::vector<std::unique_ptr<StreamData>> streams;
  std::string error;
};

State g;

bool Fail(const std::string& text) {
  g.error = text;
  return false;
}

Stream FailStream(const std::string& text) {
  g.error = text;
  return 0;
}

uint64_t FailPosition(const std::string& text) {
  g.error = text;
  return kPositionError;
}

StreamData* Find(Stream stream) {
  if (!g.initialised || stream == 0 || stream > g.streams.size()) return nullptr;
  return g.streams[stream - 1].get();
}

uint64_t BytesIn(Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0) return 0;
  return uint64_t(seconds * double(g.frequency) * double(kFrameBytes));
}

// Device thread: mixes every playing stream into the block the device asks for.
void Refill(void*, Uint8* block, int len) {
  std::memset(block, 0, size_t(len));
  Clock::time_point now = Clock::now();
  size_t samples = size_t(len) / 2;
  int16_t* out = reinterpret_cast<int16_t*>(block);  // SDL hands out aligned sample buffers
  for (auto& s : g.streams) {
    if (!s->playing) continue;
    uint64_t count = std::min<uint64_t>(uint64_t(samples) * 2, s->length - s->handed);
    count &= ~(kFrameBytes - 1);
    const int16_t* in = s->pcm.data() + s->handed / 2;
    for (size_t i = 0; i < count / 2; ++i) {
      int mixed = int(out[i]) + int(in[i]);
      out[i] = int16_t(std::clamp(mixed, -32768, 32767));
    }
    s->handed += count;
    s->refilled = true;
    s->refillTime = now;
    s->refillEnd = s->handed;
    s->refillCount = count;
    if (s->handed >= s->length) s->playing = false;  // the clock runs on to the end
  }
}

// At process exit the device thread must stop before the streams it reads are destroyed with
// the module's state: a program that never calls Shutdown (the demo) gets it from here.
void ShutdownAtExit() { Shutdown(); }

// alsa-lib prints each error of SDL's device probing on standard error through its error
// handler: eight "ALSA lib ..." lines on a machine without a sound card. SDL reports the
// failure itself (SDL_GetError), and the warning that Init prints carries it, so alsa-lib's
// handler is replaced by a silent one. The library is looked up rather than linked: SDL loads
// it, or not, as it was built to; the handle stays open so that the handler stays in place.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaErrors() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (!alsa) return;  // no ALSA: nothing to silence
  using SetHandler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
  auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set) set(IgnoreAlsaError);
}

bool OpenDevice(const char* name, const char* driverHint) {
  static const bool silenced = (SilenceAlsaErrors(), true);
  (void)silenced;
  if (driverHint) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driverHint, SDL_HINT_OVERRIDE);
  int init = SDL_InitSubSystem(SDL_INIT_AUDIO);
  if (driverHint) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  if (init != 0) return Fail(std::string("no audio driver: ") + SDL_GetError());
  SDL_AudioSpec want{};
  want.freq = int(g.frequency);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceSamples;
  want.callback = Refill;
  SDL_AudioSpec have{};
  g.device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
  if (g.device == 0) {
    Fail(std::string("cannot open the sound device: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(g.device, 0);  // refills bring silence until a stream plays
  return true;
}

bool OpenSilent() {
  g.silent = true;
  return OpenDevice(nullptr, "dummy");
}

}  // namespace

bool Init(int device, uint32_t frequency, uint32_t flags) {
  if (g.initialised) return Fail("the audio library is already initialised");
  if (flags != 0) return Fail("unsupported init flags");
  if (frequency < kMinFrequency || frequency > kMaxFrequency)
    return Fail("unsupported output frequency " + std::to_string(frequency));
  if (device < -1) return Fail("no sound device " + std::to_string(device));
  g.frequency = frequency;
  g.silent = false;
  bool opened = false;
  if (device == 0) {
    opened = OpenSilent();
  } else if (device == -1) {
    opened = OpenDevice(nullptr, nullptr);
    if (!opened) {
      std::fprintf(stderr, "audio: WARNING: %s; playing silently\n", g.error.c_str());
      opened = OpenSilent();
    }
  } else {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      return Fail(std::string("no audio driver: ") + SDL_GetError());
    int count = SDL_GetNumAudioDevices(0);
    const char* name = device <= count ? SDL_GetAudioDeviceName(device - 1, 0) : nullptr;
    std::string copy = name ? name : "";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (!name) return Fail("no sound device " + std::to_string(device));
    opened = OpenDevice(copy.c_str(), nullptr);
  }
  if (!opened) return false;
  static const bool atExitRegistered = std::atexit(ShutdownAtExit) == 0;
  (void)atExitRegistered;
  g.initialised = true;
  g.error.clear();
  return true;
}

Stream StreamCreateFile(const char* path, uint64_t offset, uint64_t length, uint32_t flags) {
  if (!g.initialised) return FailStream("the audio library is not initialised");
  if (flags != 0) return FailStream("unsupported stream flags");
  if (!path) return FailStream("no file name");
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return FailStream(std::string("cannot open '") + path + "'");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
    return FailStream(std::string("cannot read '") + path + "': not a file");
  uint64_t size = uint64_t(info.st_size);
  if (offset > size) return FailStream(std::string("offset beyond the end of '") + path + "'");
  if (length == 0) length = size - offset;
  if (length > size - offset) return FailStream(std::string("range beyond the end of '") + path + "'");
  if (length > kMaxFileBytes) return FailStream(std::string("'") + path + "' is too large");
  if (length == 0) return FailStream(std::string("'") + path + "' is empty");
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (fseeko(file, off_t(offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
    return FailStream(std::string("cannot read '") + path + "'");

  auto s = std::make_unique<StreamData>();
  std::string error;
  uint64_t maxBytes = uint64_t(kMaxStreamSeconds) * g.frequency * kFrameBytes;
  if (!DecodeMp3(bytes.data(), bytes.size(), g.frequency, maxBytes, s->pcm, error))
    return FailStream(std::string("'") + path + "': " + error);
  s->length = uint64_t(s->pcm.size()) * 2;
  SDL_LockAudioDevice(g.device);
  g.streams.push_back(std::move(s));
  Stream handle = Stream(g.streams.size());
  SDL_UnlockAudioDevice(g.device);
  return handle;
}

bool ChannelPlay(Stream stream, bool restart) {
  StreamData* s = Find(stream);
  if (!s) return Fail("unknown stream");
  SDL_LockAudioDevice(g.device);
  if (restart || !s->started) {
    s->handed = 0;
    s->refilled = false;
    s->heard = 0;
    s->playFrom = 0;
    s->playTime = Clock::now();
    s->started = true;
    s->playing = s->length > 0;
  }
  SDL_UnlockAudioDevice(g.device);
  return true;
}

uint64_t ChannelGetPosition(Stream stream, uint32_t mode) {
  StreamData* s = Find(stream);
  if (!s) return FailPosition("unknown stream");
  if (mode != kPosByte) return FailPosition("unsupported position mode");
  SDL_LockAudioDevice(g.device);
  uint64_t position = s->heard;
  if (s->started) {
    Clock::time_point now = Clock::now();
    uint64_t estimate = 0;
    if (s->refilled) {
      estimate = s->refillEnd - s->refillCount + BytesIn(now - s->refillTime);
      estimate = std::min(estimate, s->refillEnd);
    }
    estimate = std::min(estimate, s->playFrom + BytesIn(now - s->playTime));
    estimate &= ~(kFrameBytes - 1);
    position = std::max(estimate, s->heard);
    s->heard = position;
  }
  SDL_UnlockAudioDevice(g.device);
  return position;
}

double ChannelBytes2Seconds(Stream stream, uint64_t bytes) {
  if (!Find(stream)) {
    Fail("unknown stream");
    return -1.0;
  }
  return double(bytes) / (double(g.frequency) * double(kFrameBytes));
}

uint64_t ChannelSeconds2Bytes(Stream stream, double seconds) {
  if (!Find(stream)) {
    Fail("unknown stream");
    return 0;
  }
  const double bytes = seconds * double(g.frequency) * double(kFrameBytes);
  if (!(bytes > 0)) return 0;  // negative or NaN
  if (bytes >= 18446744073709549568.0) return ~(kFrameBytes - 1);
  return uint64_t(bytes) & ~(kFrameBytes - 1);
}

bool ChannelSetPosition(Stream stream, uint64_t bytes, uint32_t mode) {
  StreamData* s = Find(stream);
  if (!s) return Fail("unknown stream");
  if (mode != kPosByte) return Fail("unsupported position mode");
  if (!s->started) return Fail("the stream has not been played");
  SDL_LockAudioDevice(g.device);
  const uint64_t position = std::min(bytes, s->length) & ~(kFrameBytes - 1);
  s->handed = position;
  s->refilled = false;
  s->heard = position;
  s->playFrom = position;
  s->playTime = Clock::now();
  s->playing = position < s->length;
  SDL_UnlockAudioDevice(g.device);
  return true;
}

uint64_t ChannelGetLength(Stream stream) {
  StreamData* s = Find(stream);
  if (!s) return FailPosition("unknown stream");
  return s->length;
}

const int16_t* StreamSamples(Stream stream) {
  StreamData* s = Find(stream);
  if (!s) {
    Fail("unknown stream");
    return nullptr;
  }
  return s->pcm.data();
}

bool IsSilent() { return g.initialised && g.silent; }

const char* LastError() { return g.error.c_str(); }

void Shutdown() {
  if (!g.initialised) return;
  SDL_CloseAudioDevice(g.device);  // waits for the device thread to end
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g = State{};
}

}  // namespace Audio
