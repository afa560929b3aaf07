// MP3 decoding in the browser build: the browser's own decoder.
//
// decodeAudioData answers later, and the module decodes when a stream is made. So the page
// decodes the site's MP3 files before the program starts (Module.moxDecodedMusic: one entry per
// file, {bytes, sampleRate, channels} or {bytes, error}), and a stream made here takes the
// entry whose file bytes are the bytes given. The browser decodes to its context's rate; where
// that is not the output rate, the sound is resampled linearly.
#include "../src/Mp3Decode.h"

#include <emscripten/emscripten.h>

namespace Audio {
namespace {

// The index of the decoded file with these bytes; -1 when the page decoded none.
EM_JS(int, mox_web_decoded_find, (const uint8_t* data, int size), {
  const list = Module.moxDecodedMusic || [];
  const wanted = HEAPU8.subarray(data, data + size);
  for (let i = 0; i < list.length; ++i) {
    const bytes = list[i].bytes;
    if (bytes.length !== size) continue;
    let same = true;
    for (let j = 0; j < size && same; ++j) same = bytes[j] === wanted[j];
    if (same) return i;
  }
  return -1;
});

// The browser's reason for not decoding entry `index` into `text`; "" when it decoded it.
EM_JS(void, mox_web_decoded_error, (int index, char* text, int size), {
  const entry = Module.moxDecodedMusic[index];
  stringToUTF8(entry.error ? String(entry.error) : "", text, size);
});

// Sample frames of entry `index` at `rate`.
EM_JS(double, mox_web_decoded_frames, (int index, int rate), {
  const entry = Module.moxDecodedMusic[index];
  return Math.floor(entry.channels[0].length * rate / entry.sampleRate);
});

// Writes `frames` interleaved 16-bit stereo frames of entry `index` at `rate` to `out`.
EM_JS(void, mox_web_decoded_fill, (int index, int rate, int16_t* out, int frames), {
  const entry = Module.moxDecodedMusic[index];
  const left = entry.channels[0];
  const right = entry.channels.length > 1 ? entry.channels[1] : left;
  const step = entry.sampleRate / rate;
  const last = left.length - 1;
  const pcm = HEAP16.subarray(out >> 1, (out >> 1) + frames * 2);
  const toInt = (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32768)));
  if (step === 1) {  // the file's own rate (the usual case): no interpolation
    const n = Math.min(frames, left.length);
    for (let i = 0; i < n; ++i) {
      pcm[2 * i] = toInt(left[i]);
      pcm[2 * i + 1] = toInt(right[i]);
    }
    pcm.fill(0, 2 * n);
    return;
  }
  for (let i = 0; i < frames; ++i) {
    const at = i * step;
    const k = Math.min(Math.floor(at), last);
    const f = Math.min(at - k, 1);
    const k1 = Math.min(k + 1, last);
    pcm[2 * i] = toInt(left[k] + (left[k1] - left[k]) * f);
    pcm[2 * i + 1] = toInt(right[k] + (right[k1] - right[k]) * f);
  }
});

}  // namespace

bool DecodeMp3(const uint8_t* data, size_t size, uint32_t outRate, uint64_t maxBytes,
               std::vector<int16_t>& out, std::string& error) {
  out.clear();
  const int index = size <= 0x7fffffff ? mox_web_decoded_find(data, int(size)) : -1;
  if (index < 0) {
    error = "the page did not decode it (only the MP3 files listed in the site's files.json are)";
    return false;
  }
  char why[256];
  mox_web_decoded_error(index, why, sizeof why);
  if (why[0]) {
    error = std::string("the browser cannot decode it: ") + why;
    return false;
  }
  const double frames = mox_web_decoded_frames(index, int(outRate));
  if (frames <= 0) {
    error = "no MP3 sound in the data";
    return false;
  }
  if (frames * 4 > double(maxBytes)) {
    error = "too long";
    return false;
  }
  out.resize(size_t(frames) * 2);
  mox_web_decoded_fill(index, int(outRate), out.data(), int(frames));
  return true;
}

}  // namespace Audio
