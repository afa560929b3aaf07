// The soundtrack: synthesized, encoded with libmp3lame and decoded again with libmpg123, then
// checked against the demo timeline it is written for.
#include "content/DemoTimeline.h"
#include "content/Soundtrack.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace MoxContent;

namespace {

// Interleaved samples are split pairwise, so left and right have the same length. The rate and
// channel count stay 0 until the decoder has reported a format.
struct Decoded {
  long rate = 0;
  int channels = 0;
  std::vector<float> left, right;
};

// Decodes an MP3 file image with libmpg123 to float samples.
bool DecodeMp3(const std::vector<unsigned char>& mp3, Decoded& out) {
  // mkstemp replaces the X's in place, so the path has to be a writable array. The file is needed
  // because mpg123_open takes a path.
  char path[] = "/tmp/mox-soundtrack-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  // A short write leaves the handle null, so the decoding is skipped but the temporary file is
  // still removed below.
  const bool written = write(fd, mp3.data(), mp3.size()) == static_cast<ssize_t>(mp3.size());
  close(fd);
  bool ok = false;
  mpg123_handle* h = written ? mpg123_new(nullptr, nullptr) : nullptr;
  // The float flag has to be set before the file is opened, so that the format asked for below is
  // already the forced one.
  if (h && mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT, 0.0) == MPG123_OK &&
      mpg123_open(h, path) == MPG123_OK) {
    int encoding = 0;
    if (mpg123_getformat(h, &out.rate, &out.channels, &encoding) == MPG123_OK && encoding == MPG123_ENC_FLOAT_32) {
      std::vector<float> buf(16384);
      size_t done = 0;
      int rc;
      // The last samples can arrive together with MPG123_DONE, so that code still runs the body
      // once when bytes came with it. An error code ends the loop and leaves ok false, whatever
      // was gathered before.
      while ((rc = mpg123_read(h, reinterpret_cast<unsigned char*>(buf.data()), buf.size() * sizeof(float), &done)) ==
                 MPG123_OK || (rc == MPG123_DONE && done > 0)) {
        // Samples alternate left, right; the buffer of 16384 floats holds 8192 pairs.
        for (size_t i = 0; i + 1 < done / sizeof(float); i += 2) {
          out.left.push_back(buf[i]);
          out.right.push_back(buf[i + 1]);
        }
        if (rc == MPG123_DONE) break;
      }
      ok = rc == MPG123_DONE || rc == MPG123_OK;
    }
    mpg123_close(h);
  }
  if (h) mpg123_delete(h);
  unlink(path);
  return ok;
}

// Root mean square over both channels between two times in seconds. The window is cut to the
// signal, and an empty one gives 0. At 44100 Hz, 0 to 0.5 s covers 22050 frames, so the sum is
// divided by 44100 samples. The two channels must be equally long, as only l's size is checked.
double Rms(const std::vector<float>& l, const std::vector<float>& r, long rate, double fromSec, double toSec) {
  const size_t a = static_cast<size_t>(std::max(0.0, fromSec) * rate);
  const size_t b = std::min(l.size(), static_cast<size_t>(toSec * rate));
  double sum = 0.0;
  for (size_t i = a; i < b; ++i) sum += l[i] * l[i] + r[i] * r[i];
  return b > a ? std::sqrt(sum / (2.0 * (b - a))) : 0.0;
}

// Energy above about 3 kHz (a first difference twice), where the cymbals and stabs live.
std::vector<float> Bright(const std::vector<float>& x) {
  // The first two samples stay 0 because they lack two predecessors. A straight ramp 1, 2, 3 gives
  // 3 - 4 + 1 = 0, while the fast alternation 1, -1, 1 gives 1 + 2 + 1 = 4.
  std::vector<float> d(x.size(), 0.0f);
  for (size_t i = 2; i < x.size(); ++i) d[i] = x[i] - 2.0f * x[i - 1] + x[i - 2];
  return d;
}

// Synthesis, encoding and decoding run once for the suite, and the tests share the results through
// the static members. They must not change them, as the order of the tests would then matter.
class Soundtrack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SynthesizeSoundtrack(SoundtrackDesc{}, pcm_);
    std::string why;
    encoded_ = EncodeMp3(pcm_, Mp3Desc{}, mp3_, &why);
    // Decoding is tried only after a successful encoding, so a true decoded_ implies a true
    // encoded_.
    decoded_ = encoded_ && DecodeMp3(mp3_, mp3Decoded_);
    brightL_ = Bright(mp3Decoded_.left);
    brightR_ = Bright(mp3Decoded_.right);
  }
  static StereoBuffer pcm_;
  static std::vector<unsigned char> mp3_;
  static Decoded mp3Decoded_;
  static std::vector<float> brightL_, brightR_;
  static bool encoded_, decoded_;
};
StereoBuffer Soundtrack::pcm_;
std::vector<unsigned char> Soundtrack::mp3_;
Decoded Soundtrack::mp3Decoded_;
std::vector<float> Soundtrack::brightL_, Soundtrack::brightR_;
bool Soundtrack::encoded_ = false, Soundtrack::decoded_ = false;

// Turns a time on the demo's timeline into a position in the audio, where the lead-in comes first.
double Sec(double musicMs) { return (kLeadInMs + musicMs) / 1000.0; }

}  // namespace

TEST_F(Soundtrack, DecodesAsStereo44kHzLongerThanTheDemo) {
  ASSERT_TRUE(encoded_);
  ASSERT_TRUE(decoded_);
  EXPECT_EQ(mp3Decoded_.rate, 44100);
  EXPECT_EQ(mp3Decoded_.channels, 2);
  const double seconds = static_cast<double>(mp3Decoded_.left.size()) / mp3Decoded_.rate;
  EXPECT_GE(seconds, 66.0);
  EXPECT_LT(seconds, 75.0);
  // Over 66 seconds, 2 MiB allows an average of about 254 kbit/s.
  EXPECT_LT(mp3_.size(), 2u * 1024 * 1024) << "the MP3 should stay small";
}

TEST_F(Soundtrack, LevelsAreAudibleWithoutClipping) {
  ASSERT_TRUE(decoded_);
  float peak = 0.0f;
  for (size_t i = 0; i < mp3Decoded_.left.size(); ++i)
    peak = std::max({peak, std::fabs(mp3Decoded_.left[i]), std::fabs(mp3Decoded_.right[i])});
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.5f);
  const long rate = mp3Decoded_.rate;
  // Every shot carries sound; the music does not fall silent anywhere on the timeline.
  for (double ms = 0; ms + 500 < kTimelineEndMs; ms += 500)
    EXPECT_GT(Rms(mp3Decoded_.left, mp3Decoded_.right, rate, Sec(ms), Sec(ms + 500)), 0.01) << "at music ms " << ms;
  // The channels differ (stereo, not a copied mono signal).
  double diff = 0.0;
  // Every seventh frame is probed, and the sum is divided by the number of probes. A mono signal
  // copied to both sides would give 0.
  for (size_t i = 0; i < mp3Decoded_.left.size(); i += 7) diff += std::fabs(mp3Decoded_.left[i] - mp3Decoded_.right[i]);
  EXPECT_GT(diff / (mp3Decoded_.left.size() / 7), 0.005);
}

TEST_F(Soundtrack, DecodedSamplesLineUpWithTheSynthesizedOnes) {
  // The decoder drops the encoder's delay, so the music's timeline is not shifted: the decoded
  // signal matches the synthesized one best at an offset of (almost) zero samples.
  ASSERT_TRUE(decoded_);
  // The decoded signal may be at most one MPEG-1 Layer III frame, 1152 samples, shorter than the
  // synthesized one.
  ASSERT_GE(mp3Decoded_.left.size(), pcm_.Frames() - 1152);
  const size_t from = static_cast<size_t>(Sec(kShotStartMs[4]) * 44100), n = 44100;
  int best = 0;
  double bestScore = -1e30;
  // Each lag is scored by the product of the two signals over one second of the fifth shot, and
  // the highest sum wins. The range of 1500 either way is wider than a 1152-sample frame, so a
  // shift by a whole frame would be found.
  for (int lag = -1500; lag <= 1500; ++lag) {
    double score = 0.0;
    for (size_t i = from; i < from + n; i += 3) score += pcm_.left[i] * mp3Decoded_.left[i + lag];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  EXPECT_LE(std::abs(best), 2) << "decoded audio is shifted by " << best << " samples";
}

TEST_F(Soundtrack, AccentsFallOnShotChangesFlashesAndTheSkullHit) {
  ASSERT_TRUE(decoded_);
  std::vector<double> accents(std::begin(kShotStartMs), std::end(kShotStartMs));
  accents.push_back(kSkullGrowStartMs);
  for (unsigned ms : kFlashMs) accents.push_back(ms);
  const long rate = mp3Decoded_.rate;
  for (double ms : accents) {
    // Two windows of 60 ms are compared, each kept 5 ms away from the accent so that a small shift
    // of the attack does not spill into the quiet side.
    const double before = Rms(brightL_, brightR_, rate, Sec(ms) - 0.065, Sec(ms) - 0.005);
    const double after = Rms(brightL_, brightR_, rate, Sec(ms) + 0.005, Sec(ms) + 0.065);
    EXPECT_GT(after, 1.5 * before) << "no accent at music ms " << ms << " (" << before << " -> " << after << ")";
  }
  // The skull's hit is the loudest moment of the piece's low end.
  const double hit = Rms(mp3Decoded_.left, mp3Decoded_.right, rate, Sec(kSkullGrowStartMs), Sec(kSkullGrowStartMs) + 0.3);
  // The yardstick is the average level over the whole fifth shot, measured on the full signal and
  // not on the bright one.
  const double groove = Rms(mp3Decoded_.left, mp3Decoded_.right, rate, Sec(kShotStartMs[4]), Sec(kShotStartMs[5]));
  EXPECT_GT(hit, 1.5 * groove);
}

TEST_F(Soundtrack, SynthesisIsDeterministic) {
  StereoBuffer again;
  SynthesizeSoundtrack(SoundtrackDesc{}, again);
  EXPECT_EQ(again.sampleRate, pcm_.sampleRate);
  EXPECT_TRUE(again.left == pcm_.left && again.right == pcm_.right);
  std::vector<unsigned char> mp3;
  ASSERT_TRUE(EncodeMp3(again, Mp3Desc{}, mp3, nullptr));
  // The encoder is held to the same bytes as well, so a rebuilt soundtrack file does not change.
  EXPECT_TRUE(mp3 == mp3_);
}

TEST(Mp3Encoding, RefusesBuffersItCannotEncode) {
  // The output starts with three bytes in it, so the check for emptiness below shows that a
  // refusal clears old content.
  std::vector<unsigned char> mp3{1, 2, 3};
  std::string why;
  StereoBuffer empty;
  empty.sampleRate = 44100;
  EXPECT_FALSE(EncodeMp3(empty, Mp3Desc{}, mp3, &why));
  EXPECT_TRUE(mp3.empty());
  EXPECT_NE(why.find("no samples"), std::string::npos);

  StereoBuffer uneven;
  uneven.sampleRate = 44100;
  uneven.left.assign(100, 0.0f);
  uneven.right.assign(99, 0.0f);
  EXPECT_FALSE(EncodeMp3(uneven, Mp3Desc{}, mp3, &why));
  EXPECT_NE(why.find("differ"), std::string::npos);

  StereoBuffer noRate;
  noRate.left.assign(100, 0.0f);
  noRate.right.assign(100, 0.0f);
  EXPECT_FALSE(EncodeMp3(noRate, Mp3Desc{}, mp3, &why));
}
