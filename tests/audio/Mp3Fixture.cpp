/*
 * Makes test sounds in memory and turns them into MP3 bytes with LAME: SineTone's samples, or
 * others in the same interleaved layout, go through EncodeMp3, whose result can be decoded
 * directly or put on disk by WriteFile.
 */
#include "Mp3Fixture.h"

#include <lame/lame.h>

#include <cmath>
#include <cstdio>

namespace MoxTest {

std::vector<int16_t> SineTone(int rate, int channels, int frames, double frequency) {
  std::vector<int16_t> samples(size_t(frames) * size_t(channels));
  // Channel c carries (c + 1) times the frequency, so 440 Hz in stereo gives 440 and 880 Hz; the
  // peak of 12000 stays well inside int16_t.
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[size_t(i) * channels + c] = int16_t(
          12000.0 * std::sin(2.0 * M_PI * frequency * (c + 1) * double(i) / double(rate)));
  return samples;
}

std::vector<uint8_t> EncodeMp3(const std::vector<int16_t>& samples, int rate, int channels) {
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, 128);
  lame_set_bWriteVbrTag(lame, 1);  // the info frame carries delay and padding (gapless)
  lame_init_params(lame);
  int frames = int(samples.size()) / channels;
  // Room for both the encode and the flush, which share this buffer: 4410 frames give 5512 + 7200
  // + 16384 = 29096 bytes.
  std::vector<uint8_t> out(size_t(frames) * 5 / 4 + 7200 + 16384);
  std::vector<int16_t> copy(samples);  // lame takes non-const buffers
  int n = channels == 1
              ? lame_encode_buffer(lame, copy.data(), copy.data(), frames, out.data(), int(out.size()))
              : lame_encode_buffer_interleaved(lame, copy.data(), frames, out.data(), int(out.size()));
  // The flush appends the frames LAME still holds after the n bytes already written; a failed
  // encode skips it, and either failure returns an empty vector.
  int m = n >= 0 ? lame_encode_flush(lame, out.data() + n, int(out.size()) - n) : -1;
  if (n < 0 || m < 0) {
    lame_close(lame);
    return {};
  }
  out.resize(size_t(n + m));
  // The first frame is a placeholder for the info frame, known only now.
  unsigned char tag[8192];
  size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof tag);
  // Overwrites the placeholder in place, so the length of the stream stays n + m.
  if (tagSize > 0 && tagSize <= out.size()) std::copy(tag, tag + tagSize, out.begin());
  lame_close(lame);
  return out;
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return name;
}

}  // namespace MoxTest
