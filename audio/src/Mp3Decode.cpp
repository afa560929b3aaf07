// MP3 decoding with libmpg123 in feed mode (the caller already holds the bytes). The decoder
// itself converts to the output format: its forced output rate resamples inside the synthesis
// stage and its forced stereo doubles mono; its gapless mode removes the encoder's delay and
// padding, so a file decodes to exactly the samples that were encoded.
#include "Mp3Decode.h"

#include <mpg123.h>  // MP3 decoding

#include <algorithm>
#include <cstring>
#include <memory>

namespace Audio {
namespace {

constexpr size_t kFeedChunk = 64 * 1024;     // input bytes handed to the decoder at a time
constexpr size_t kDecodeChunk = 64 * 1024;   // output bytes asked of the decoder at a time

struct HandleDeleter {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

bool Decode(const uint8_t* data, size_t size, uint32_t outRate, uint64_t maxBytes,
            std::vector<int16_t>& out, std::string& error) {
  mpg123_init();  // a no-op for current libmpg123, required by older ones
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleDeleter> mh(mpg123_new(nullptr, &err));
  if (!mh) {
    error = std::string("cannot start the MP3 decoder: ") + mpg123_plain_strerror(err);
    return false;
  }
  // Quiet: a broken file is reported through the result, not on the console.
  if (mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_GAPLESS, 0.0) != MPG123_OK ||
      mpg123_param(mh.get(), MPG123_FORCE_RATE, long(outRate), 0.0) != MPG123_OK ||
      mpg123_format_none(mh.get()) != MPG123_OK ||
      mpg123_format(mh.get(), long(outRate), MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
      mpg123_open_feed(mh.get()) != MPG123_OK) {
    error = std::string("cannot set up the MP3 decoder: ") + mpg123_strerror(mh.get());
    return false;
  }

  size_t fed = 0;
  unsigned char buffer[kDecodeChunk];
  for (;;) {
    size_t done = 0;
    int r = mpg123_read(mh.get(), buffer, sizeof buffer, &done);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(mh.get(), &rate, &channels, &encoding);
      if (rate != long(outRate) || channels != 2 || encoding != MPG123_ENC_SIGNED_16) {
        error = "the MP3 decoder cannot give the output format";
        return false;
      }
    }
    if (done > 0) {
      done &= ~size_t(3);  // whole stereo frames
      if (done > maxBytes - uint64_t(out.size()) * 2) {
        error = "the sound is too long";
        return false;
      }
      size_t at = out.size();
      out.resize(at + done / 2);
      std::memcpy(out.data() + at, buffer, done);
    }
    if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
    if (r == MPG123_NEED_MORE) {
      if (fed == size) break;  // every byte was decoded
      size_t n = std::min(kFeedChunk, size - fed);
      if (mpg123_feed(mh.get(), data + fed, n) != MPG123_OK) {
        error = std::string("MP3 decoding failed: ") + mpg123_strerror(mh.get());
        return false;
      }
      fed += n;
      continue;
    }
    if (r == MPG123_DONE) break;
    error = std::string("MP3 decoding failed: ") + mpg123_strerror(mh.get());
    return false;
  }
  if (out.empty()) {
    error = "no MP3 sound in the data";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeMp3(const uint8_t* data, size_t size, uint32_t outRate, uint64_t maxBytes,
               std::vector<int16_t>& out, std::string& error) {
  out.clear();
  if (!Decode(data, size, outRate, maxBytes, out, error)) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
  return true;
}

}  // namespace Audio
