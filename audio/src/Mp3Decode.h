// Whole-buffer MP3 decoding to the output format of the audio module (16-bit signed stereo at
// one sample rate). Internal to mox_audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Audio {

// Decodes `size` bytes of MP3 data into interleaved 16-bit stereo samples at `outRate` Hz,
// converting the rate and channel count of the file where they differ. Sound beyond
// `maxBytes` bytes of output is refused. False with the reason in `error` when the data holds
// no decodable MP3 sound or is too long; `out` is then empty.
bool DecodeMp3(const uint8_t* data, size_t size, uint32_t outRate, uint64_t maxBytes,
               std::vector<int16_t>& out, std::string& error);

}  // namespace Audio
