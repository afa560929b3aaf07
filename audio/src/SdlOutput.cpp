// The SDL output (ALSA and every other driver SDL has).
//
// SDL's callback device refills in blocks and tells nothing of what the device still holds,
// so the heard index is a model: when a block is handed over, the block before it is still
// playing (a device plays one block while the next is filled: double buffering), so the heard
// index at that moment is the start of the previous block; from there it advances with the
// monotonic clock, never past the start of the block just handed and never back. That is how
// SDL drives ALSA (two periods of one block each, refilled when one is free). Through SDL's
// PulseAudio driver the server holds less: there this model was 4 to 12 ms behind what a null
// sink played (and "the block just handed starts playing now" 15 to 25 ms ahead); the module
// talks to the server itself unless SDL_AUDIODRIVER asks for SDL.
#include "Output.h"

#include <SDL2/SDL.h>  // audio device
#include <dlfcn.h>     // alsa-lib's error handler, looked up at run time

#include <algorithm>
#include <chrono>
#include <mutex>

namespace Audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Uint16 kDeviceSamples = 1024;   // sample frames per refill (23 ms at 44.1 kHz)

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

// SDL's audio subsystem, started with alsa-lib kept quiet.
int InitSdlAudio() {
  static const bool silenced = (SilenceAlsaErrors(), true);
  (void)silenced;
  return SDL_InitSubSystem(SDL_INIT_AUDIO);
}

uint64_t BytesIn(Clock::duration elapsed, uint32_t frequency) {
  return BytesForSeconds(std::chrono::duration<double>(elapsed).count(), frequency);
}

class SdlOutput final : public Output {
 public:
  SdlOutput(uint32_t frequency, Mixer mixer) : frequency_(frequency), mixer_(mixer) {}
  ~SdlOutput() override;

  bool Open(const char* deviceName, std::string* why);

  const char* Name() const override { return name_.c_str(); }
  bool Pulls() const override { return true; }
  uint64_t Heard() override;

 private:
  static void Refill(void* self, Uint8* block, int len);

  uint32_t frequency_;
  Mixer mixer_;
  std::string name_;
  bool subsystem_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::mutex mutex_;                  // guards the refill record below
  bool refilled_ = false;
  Clock::time_point refillTime_;      // when the last block was handed over
  uint64_t refillStart_ = 0;          // its output index
  uint64_t refillBytes_ = 0;          // its size
  uint64_t heard_ = 0;                // last index reported
};

SdlOutput::~SdlOutput() {
  if (device_) SDL_CloseAudioDevice(device_);  // waits for the device thread to end
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Device thread.
void SdlOutput::Refill(void* self, Uint8* block, int len) {
  auto* out = static_cast<SdlOutput*>(self);
  const Clock::time_point now = Clock::now();
  // SDL hands out aligned buffers of whole frames in the format asked for.
  const size_t bytes = size_t(len) & ~size_t(kFrameBytes - 1);
  const uint64_t start = out->mixer_(reinterpret_cast<int16_t*>(block), bytes);
  std::lock_guard<std::mutex> lock(out->mutex_);
  out->refilled_ = true;
  out->refillTime_ = now;
  out->refillStart_ = start;
  out->refillBytes_ = bytes;
}

bool SdlOutput::Open(const char* deviceName, std::string* why) {
  if (InitSdlAudio() != 0) return Fail(why, std::string("no audio driver: ") + SDL_GetError());
  subsystem_ = true;
  SDL_AudioSpec want{};
  want.freq = int(frequency_);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceSamples;
  want.callback = Refill;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(deviceName, 0, &want, &have, 0);  // SDL converts if it must
  if (device_ == 0) return Fail(why, std::string("cannot open the sound device: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentAudioDriver();
  name_ = std::string("sdl:") + (driver ? driver : "?");
  SDL_PauseAudioDevice(device_, 0);  // refills bring silence until a stream plays
  return true;
}

uint64_t SdlOutput::Heard() {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!refilled_) return heard_;
  const uint64_t previous = refillStart_ - std::min(refillStart_, refillBytes_);
  const uint64_t estimate = std::min(previous + BytesIn(now - refillTime_, frequency_), refillStart_);
  heard_ = std::max(heard_, estimate);
  return heard_;
}

}  // namespace

std::unique_ptr<Output> OpenSdlOutput(const char* name, uint32_t frequency, Mixer mixer, std::string* why) {
  auto out = std::make_unique<SdlOutput>(frequency, mixer);
  if (!out->Open(name, why)) return nullptr;
  return out;
}

bool SdlDeviceName(int index, std::string& name, std::string* why) {
  if (InitSdlAudio() != 0) return Fail(why, std::string("no audio driver: ") + SDL_GetError());
  const char* found = index < SDL_GetNumAudioDevices(0) ? SDL_GetAudioDeviceName(index, 0) : nullptr;
  name = found ? found : "";
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (!found) return Fail(why, "no sound device " + std::to_string(index + 1));
  return true;
}

}  // namespace Audio
