// Test MP3 files made with libmp3lame: a sine tone of a given length, rate and channel count,
// with the encoder's gapless information so that decoding gives the exact sample count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MoxTest {

// A 16-bit sine tone: `frames` sample frames of `channels` channels at `rate` Hz, left at
// `frequency` Hz, right (when stereo) at twice that.
std::vector<int16_t> SineTone(int rate, int channels, int frames, double frequency);

// Encodes interleaved 16-bit samples as MP3 (constant 128 kbit/s, with the LAME info frame).
std::vector<uint8_t> EncodeMp3(const std::vector<int16_t>& samples, int rate, int channels);

// Writes bytes to a file in the test's working folder; returns its path.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace MoxTest
