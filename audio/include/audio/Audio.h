// Audio: plays one or more MP3 files and reports how much of each has been heard. It is the
// demo's clock: the demo asks for the playback position every frame and derives its time line
// from it.
//
// Use:
//   Audio::Init(-1, 44100, 0);                              // default output device
//   Audio::Stream s = Audio::StreamCreateFile(path, 0, 0, 0);  // whole file; 0 = failure
//   Audio::ChannelPlay(s, true);                            // from the start
//   uint64_t bytes = Audio::ChannelGetPosition(s, Audio::kPosByte);
//   double seconds = Audio::ChannelBytes2Seconds(s, bytes);
//
// What it does:
//   - A stream is decoded whole when it is created (libmpg123, which also resamples) into the
//     output format: 16-bit signed stereo at the frequency given to Init. Positions and lengths are
//     byte counts of that format (4 bytes per sample frame), whatever the file's own format.
//   - Outputs. Device -1, the default: the PulseAudio server of the session (PipeWire's Pulse
//     server too) through libpulse; where there is none, or SDL_AUDIODRIVER names one of SDL's
//     drivers, SDL2's default device (ALSA and SDL's other drivers); where SDL has none either,
//     the silent device, with one warning line on standard error. SDL_AUDIODRIVER=dummy (SDL's
//     silent driver) chooses the silent device, without a warning. Device 0 is the silent
//     device, device n >= 1 SDL's n-th output device. The silent device is a clock of its own
//     that consumes sound in real time, so positions advance exactly as they would with sound.
//   - The position is what is being heard. On the sound server it is the server's own account
//     of its sink's play position (its buffer, its device's latency, a late start and underruns
//     included, updated from the server and interpolated with the monotonic clock in
//     between). Through SDL, which cannot tell what the device still holds, it is modelled:
//     the block before the one just handed over is taken to be playing. Before the first
//     sound of a play or seek is heard the position stays where that play or seek put it;
//     then it advances in real time. It never runs ahead of the time elapsed since the play
//     or seek, never goes backwards (until the stream is restarted or moved) and stops at the
//     stream's length.
//   - A sound server that goes away while playing: one warning line, and the silent device
//     takes over from the position last heard. The server is tried again every half second in
//     the background; once it can be reached it takes over again (within about 2 s of its
//     return), at the position the silent device has reached, neither jumping nor going back.
//     The same when the server is missing at Init and SDL has no device either: the silent
//     device plays until a server appears. The output changes during the calls that play, move
//     or read a position.
//
// What it does not do: stream from disk while playing (a file is read and decoded at once; it
// is refused beyond kMaxFileBytes or kMaxStreamSeconds of sound), pause, loop, change
// volume, or free single streams (streams live until Shutdown). Every call comes from one
// thread; the device's own thread and the reconnection are managed inside.
//
// Failures: a call that can fail returns false (or 0, or kPositionError) and writes the reason
// in `why` when it is given.
#pragma once

#include <cstdint>
#include <string>

namespace Audio {

using Stream = uint32_t;                 // stream handle; 0 = none

constexpr uint32_t kPosByte = 0;         // position mode: bytes
constexpr uint64_t kPositionError = ~uint64_t(0);  // position of an unknown stream or mode
constexpr uint64_t kMaxFileBytes = 256ull << 20;   // largest file a stream is made from
constexpr uint32_t kMaxStreamSeconds = 30 * 60;    // longest sound a stream holds

// Opens the output device. device: -1 default, 0 silent, n >= 1 SDL's output device n - 1.
// frequency: output sample rate in Hz (8000 to 48000). flags: must be 0. False on failure; a
// second Init before Shutdown fails.
bool Init(int device, uint32_t frequency, uint32_t flags, std::string* why = nullptr);

// Reads `length` bytes of the file at `path` from byte `offset` (length 0: to the end of the
// file) and decodes them as MP3. flags: must be 0. Returns 0 when the library is not
// initialised, the file cannot be read, the range lies outside it, or it holds no MP3 sound.
Stream StreamCreateFile(const char* path, uint64_t offset, uint64_t length, uint32_t flags,
                        std::string* why = nullptr);

// Starts the stream; with restart it starts from the beginning, otherwise it goes on from its
// position (a stream that is already playing is left as it is). False for an unknown stream.
bool ChannelPlay(Stream stream, bool restart, std::string* why = nullptr);

// The heard position in bytes (mode kPosByte); kPositionError for an unknown stream or mode.
uint64_t ChannelGetPosition(Stream stream, uint32_t mode);

// Seconds of sound in `bytes` bytes of the stream's format; a negative value for an unknown
// stream. Works for any byte count, also beyond the stream's length.
double ChannelBytes2Seconds(Stream stream, uint64_t bytes);

// Bytes of the stream's format in `seconds` of sound, rounded down to whole sample frames (0
// for a negative or unknown count); 0 for an unknown stream.
uint64_t ChannelSeconds2Bytes(Stream stream, double seconds);

// Moves the stream to `bytes` (mode kPosByte; rounded down to a whole sample frame, limited
// to the stream's length) once it has been played. What the device already holds plays out
// first (on the sound server up to about 100 ms); the position stays at `bytes` until the
// sound from there is heard and counts on from it in real time. False for an unknown stream
// or mode and for a stream never played.
bool ChannelSetPosition(Stream stream, uint64_t bytes, uint32_t mode, std::string* why = nullptr);

// The decoded length of the stream in bytes; kPositionError for an unknown stream.
uint64_t ChannelGetLength(Stream stream);

// The decoded sound of the stream: ChannelGetLength bytes of interleaved 16-bit stereo at the
// output frequency, as they are played (for writing it beside a recording's pictures). Null for
// an unknown stream; valid until Shutdown.
const int16_t* StreamSamples(Stream stream);

// True when the output is the silent device (chosen, or fallen back to).
bool IsSilent();

// The output in use: "pulse", "sdl:DRIVER" (SDL's driver name) or "silent"; "" before Init.
const char* OutputName();

// Times the output ran dry since Init (the sound came late: a gap was heard). Only the sound
// server reports them; 0 for the other outputs.
uint32_t Underruns();

// Closes the device and frees every stream; Init may be called again afterwards. The demo
// never calls it (its music lives as long as the process); tests do. It also runs by itself
// at process exit, so that the device thread stops before the streams it reads are gone.
void Shutdown();

}  // namespace Audio
