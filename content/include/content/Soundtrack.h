// Soundtrack: the demo's music, synthesized in code and encoded to MP3.
//
// SynthesizeSoundtrack renders a stereo piece at 85 beats per minute whose form follows the demo
// timeline (DemoTimeline.h): a count-in over the lead-in, a change of arrangement at every
// camera shot, a stab on every visibility flash after 48 s, a big hit when the skull grows and
// a closing chord. The rendering is deterministic: the same description gives the same samples
// on the same build (noise comes from a fixed-seed generator of our own).
// EncodeMp3 turns the samples into an MP3 file image with libmp3lame.
//
// Use:   MoxContent::StereoBuffer pcm;
//        MoxContent::SynthesizeSoundtrack(MoxContent::SoundtrackDesc{}, pcm);
//        std::vector<unsigned char> mp3; std::string why;
//        if (!MoxContent::EncodeMp3(pcm, MoxContent::Mp3Desc{}, mp3, &why)) ...
// Not here: playback, decoding, or any file I/O (the generator writes the bytes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace MoxContent {

struct SoundtrackDesc {
  int sampleRate = 44100;
  double tailMs = 5000.0;   // music after the timeline's end (the closing chord rings out)
  float peak = 0.8f;        // the master is normalised to this peak (about -2 dBFS, room for the encoder)
};

// Non-interleaved stereo samples in [-1, 1].
struct StereoBuffer {
  int sampleRate = 0;
  std::vector<float> left;
  std::vector<float> right;
  size_t Frames() const { return left.size(); }
};

void SynthesizeSoundtrack(const SoundtrackDesc& desc, StereoBuffer& out);

struct Mp3Desc {
  int bitrateKbps = 128;  // constant bit rate
  int quality = 5;        // libmp3lame's algorithm quality, 0 (best, slow) to 9 (fast)
};

// Encodes the buffer as a stereo MP3 at the buffer's sample rate. False (with the reason in
// *error when given) for an empty buffer, channels of different length, or an encoder failure.
bool EncodeMp3(const StereoBuffer& pcm, const Mp3Desc& desc, std::vector<unsigned char>& mp3,
               std::string* error);

}  // namespace MoxContent
