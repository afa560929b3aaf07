// The decoder on its own: sample count, content and format conversion of MP3 data made here.
#include "Mp3Decode.h"
#include "Mp3Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Signal-to-noise ratio in dB of `got` against `want` over one channel of stereo data.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got, int channel) {
  double signal = 0, noise = 0;
  for (size_t i = size_t(channel); i < want.size() && i < got.size(); i += 2) {
    double d = double(got[i]) - double(want[i]);
    signal += double(want[i]) * want[i];
    noise += d * d;
  }
  return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

int ZeroCrossings(const std::vector<int16_t>& stereo, int channel) {
  int count = 0;
  for (size_t i = size_t(channel) + 2; i < stereo.size(); i += 2)
    if ((stereo[i - 2] < 0) != (stereo[i] < 0)) ++count;
  return count;
}

TEST(Mp3Decode, StereoAtTheOutputRateKeepsExactLengthAndBothChannels) {
  const int frames = 22050;  // half a second
  std::vector<int16_t> tone = MoxTest::SineTone(44100, 2, frames, 440.0);
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(tone, 44100, 2);
  ASSERT_FALSE(mp3.empty());
  std::vector<int16_t> pcm;
  std::string error;
  ASSERT_TRUE(Audio::DecodeMp3(mp3.data(), mp3.size(), 44100, 1u << 30, pcm, error)) << error;
  EXPECT_EQ(pcm.size(), size_t(frames) * 2);
  // Left carries 440 Hz, right 880 Hz: swapped or mangled channels fail this.
  EXPECT_GT(SnrDb(tone, pcm, 0), 20.0);
  EXPECT_GT(SnrDb(tone, pcm, 1), 20.0);
}

TEST(Mp3Decode, MonoAtAnotherRateBecomesStereoAtTheOutputRate) {
  const int frames = 11025;  // half a second at 22050 Hz
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(MoxTest::SineTone(22050, 1, frames, 440.0), 22050, 1);
  ASSERT_FALSE(mp3.empty());
  std::vector<int16_t> pcm;
  std::string error;
  ASSERT_TRUE(Audio::DecodeMp3(mp3.data(), mp3.size(), 44100, 1u << 30, pcm, error)) << error;
  EXPECT_EQ(pcm.size(), size_t(frames) * 2 * 2) << "twice the frames, two channels";
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]) << "frame " << i / 2;
  // Half a second of 440 Hz crosses zero about 440 times, at either rate.
  EXPECT_NEAR(ZeroCrossings(pcm, 0), 440, 10);
}

TEST(Mp3Decode, RefusesSoundLongerThanTheLimit) {
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, 44100, 440.0), 44100, 2);
  std::vector<int16_t> pcm;
  std::string error;
  EXPECT_FALSE(Audio::DecodeMp3(mp3.data(), mp3.size(), 44100, 44100 * 4 / 2, pcm, error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
  EXPECT_TRUE(pcm.empty());
}

TEST(Mp3Decode, RefusesDataWithoutMp3Sound) {
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, 4410, 440.0), 44100, 2);
  const std::string text = "This is a text file and no MP3 at all.\n";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text", std::vector<uint8_t>(text.begin(), text.end())},
      {"zeros", std::vector<uint8_t>(4096, 0)},
      {"first header only", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 6)},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm;
    std::string error;
    EXPECT_FALSE(Audio::DecodeMp3(c.bytes.data(), c.bytes.size(), 44100, 1u << 30, pcm, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
