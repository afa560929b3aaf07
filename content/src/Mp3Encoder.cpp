// MP3 encoding of a stereo buffer with libmp3lame (constant bit rate, no ID3 tag). The first
// frame carries the encoder's "Info" tag, which tells decoders (libmpg123 among them) how many
// samples of encoder delay and padding to drop, so that sample n of the buffer is heard at
// n / rate seconds: the demo's timeline depends on that.
#include "content/Soundtrack.h"

#include <lame/lame.h>  // the encoder

#include <algorithm>
#include <climits>

namespace MoxContent {
namespace {

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Owns one encoder handle.
struct Lame {
  lame_global_flags* flags = lame_init();
  ~Lame() { if (flags) lame_close(flags); }
};

}  // namespace

bool EncodeMp3(const StereoBuffer& pcm, const Mp3Desc& desc, std::vector<unsigned char>& mp3,
               std::string* error) {
  mp3.clear();
  if (pcm.Frames() == 0) return Fail(error, "no samples to encode");
  if (pcm.left.size() != pcm.right.size()) return Fail(error, "left and right channels differ in length");
  if (pcm.sampleRate <= 0) return Fail(error, "invalid sample rate");

  Lame lame;
  if (!lame.flags) return Fail(error, "lame_init failed");
  lame_set_in_samplerate(lame.flags, pcm.sampleRate);
  lame_set_out_samplerate(lame.flags, pcm.sampleRate);
  lame_set_num_channels(lame.flags, 2);
  lame_set_mode(lame.flags, JOINT_STEREO);
  lame_set_brate(lame.flags, desc.bitrateKbps);
  lame_set_VBR(lame.flags, vbr_off);
  lame_set_quality(lame.flags, std::clamp(desc.quality, 0, 9));
  lame_set_bWriteVbrTag(lame.flags, 1);
  if (lame_init_params(lame.flags) < 0) return Fail(error, "lame_init_params refused the settings");

  // Encode in chunks; the worst-case output of n samples is 1.25 n + 7200 bytes.
  constexpr size_t kChunk = 8192;
  std::vector<unsigned char> buffer(kChunk + kChunk / 4 + 7200);
  mp3.reserve(pcm.Frames() / 8);
  for (size_t at = 0; at < pcm.Frames(); at += kChunk) {
    const size_t n = std::min(kChunk, pcm.Frames() - at);
    const int written = lame_encode_buffer_ieee_float(lame.flags, pcm.left.data() + at, pcm.right.data() + at,
                                                      static_cast<int>(n), buffer.data(),
                                                      static_cast<int>(buffer.size()));
    if (written < 0) return Fail(error, "lame_encode_buffer_ieee_float failed");
    mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + written);
  }
  const int tail = lame_encode_flush(lame.flags, buffer.data(), static_cast<int>(buffer.size()));
  if (tail < 0) return Fail(error, "lame_encode_flush failed");
  mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + tail);
  // The encoder left room for the tag in the first frame; fill it in now.
  const size_t tag = lame_get_lametag_frame(lame.flags, buffer.data(), buffer.size());
  if (tag > buffer.size() || tag > mp3.size()) return Fail(error, "lame_get_lametag_frame failed");
  std::copy(buffer.begin(), buffer.begin() + tag, mp3.begin());
  return true;
}

}  // namespace MoxContent
