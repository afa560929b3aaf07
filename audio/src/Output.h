// Outputs of the audio module: where the mixed sound goes, and how much of it has been heard.
// Internal to mox_audio.
//
// The module mixes its streams into one endless output stream of 16-bit stereo frames. Its
// byte index counts from 0 at Init: the "output index". An output pulls blocks of it through
// the module's mixer, in order and without gaps, and reports Heard(): the output index of the
// sound reaching the listener now. The module turns that into each stream's position.
//
//   PulseOutput   libpulse: the server's own account of what its sink plays (stream time,
//                 interpolated between timing updates), latency of server and device included.
//   SdlOutput     SDL2's audio subsystem (ALSA and every other driver of SDL): SDL tells
//                 nothing of the device's latency, so Heard() is a model of the refills.
//   SilentOutput  no device: a clock that consumes sound in real time, nothing queued.
//   WebOutput     the browser build: Web Audio plays the mixed blocks at exact times of the page's
//                 audio context, whose output timestamp tells what is heard (web/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Audio {

constexpr uint64_t kFrameBytes = 4;  // one stereo frame of 16-bit samples

// Mixes the next `bytes` bytes (whole frames) of the output stream into `out` (native-endian
// 16-bit samples) and returns the output index of the block's first byte. Called by an
// output's own thread.
using Mixer = uint64_t (*)(int16_t* out, size_t bytes);

class Output {
 public:
  virtual ~Output() = default;
  // "pulse", "sdl:DRIVER" or "silent".
  virtual const char* Name() const = 0;
  // True when sound passes through the mixer (and so through a queue): a stream's sound
  // starts at the block it is first mixed into. False for the silent output, which mixes
  // nothing and starts a stream at Heard() of the moment it is played.
  virtual bool Pulls() const = 0;
  // The output index being heard now. Never goes back; advances in real time while sound
  // plays, and after a failure from the index heard then, as if the sound had gone on.
  // Called by the module's user thread, never with the module's lock held.
  virtual uint64_t Heard() = 0;
  // True once the output has stopped for good (the sound server went away).
  virtual bool Failed() const { return false; }
  // Times the output ran dry since it was opened (sound came late, a gap was heard).
  virtual uint32_t Underruns() const { return 0; }
  // An output opened to take over from another (the sound server come back) plays silence
  // and calls no mixer until it is joined. Join(heardNow, &next) makes its clock go on from
  // output index `heardNow` (what the output it replaces hears now), and gives the output
  // index of the first byte it will mix: `heardNow` plus the silence it has queued, which
  // plays out first. False when it cannot tell yet what it has queued (its stream has not
  // started); the caller tries again later. Called with the module's lock held; the output
  // calls the mixer only after it returns. Outputs opened to play at once never need it.
  virtual bool Join(uint64_t /*heardNow*/, uint64_t* /*next*/) { return false; }
};

// Writes `text` into `*why` (when given) and returns false.
inline bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The byte count of whole frames in `seconds` of sound at `frequency` (0 for a negative count).
uint64_t BytesForSeconds(double seconds, uint32_t frequency);

// A silent output whose clock starts at output index `startIndex` now.
std::unique_ptr<Output> OpenSilentOutput(uint32_t frequency, uint64_t startIndex);

// The PulseAudio (or PipeWire-Pulse) server named by the environment, never started on
// demand. Null with the reason in `why` when there is no server or it refuses the stream
// within a few seconds. With `joinLater` the output plays silence until Join (see Output).
std::unique_ptr<Output> OpenPulseOutput(uint32_t frequency, Mixer mixer, bool joinLater, std::string* why);

// SDL's output device `name` (null: its default) on the driver SDL chooses (SDL_AUDIODRIVER
// names one). Null with the reason in `why`.
std::unique_ptr<Output> OpenSdlOutput(const char* name, uint32_t frequency, Mixer mixer, std::string* why);

// The browser's Web Audio, through the audio context the page made (the browser build only).
// Null with the reason in `why` when the page has none.
std::unique_ptr<Output> OpenWebOutput(uint32_t frequency, Mixer mixer, std::string* why);

// Tells the page the heard position of a stream, in seconds of its sound, as the program has
// just read it (after the output's own heard position of the same moment), for those who
// watch the page (the browser build only).
void ReportWebStreamPosition(double seconds);

// The name of SDL's output device `index` (0-based); false with the reason in `why` when
// there is none.
bool SdlDeviceName(int index, std::string& name, std::string* why);

}  // namespace Audio
