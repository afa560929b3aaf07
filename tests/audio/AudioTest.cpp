// The audio module's public operations, on the default device (the private sound server that
// the test runs beside, scripts/with-pulse) and on the silent device.
#include "audio/Audio.h"
#include "Mp3Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// 44100 frames a second, each of 2 channels with 2 bytes: 176400.
constexpr uint64_t kBytesPerSecond = 44100 * 4;

// One Init per test, freed again at its end.
class AudioTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. Without it the next test's Init would be refused as a
  // second one.
  void TearDown() override { Audio::Shutdown(); }

  std::string why;  // the reason of a failed call

  // Writes a 440 Hz stereo tone of the given number of frames at 44100 Hz and returns its path.
  static std::string ToneFile(const std::string& name, int frames) {
    return MoxTest::WriteFile(name, MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, frames, 440.0), 44100, 2));
  }
};

TEST_F(AudioTest, StreamHasTheLengthOfTheEncodedSound) {
  ASSERT_TRUE(Audio::Init(-1, 44100, 0, &why)) << why;
  Audio::Stream s = Audio::StreamCreateFile(ToneFile("length.mp3", 13230).c_str(), 0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  // 13230 frames of 4 bytes are 52920 bytes, and 52920 / 176400 is 0.3 s. The match is exact, so
  // frames added by the encoding would fail it.
  EXPECT_EQ(Audio::ChannelGetLength(s), 13230u * 4);
  EXPECT_DOUBLE_EQ(Audio::ChannelBytes2Seconds(s, Audio::ChannelGetLength(s)), 0.3);
  EXPECT_EQ(Audio::ChannelGetPosition(s, Audio::kPosByte), 0u) << "not played yet";
}

TEST_F(AudioTest, BytesToSecondsFollowsTheOutputFormat) {
  ASSERT_TRUE(Audio::Init(0, 22050, 0, &why)) << why;
  Audio::Stream s = Audio::StreamCreateFile(ToneFile("seconds.mp3", 4410).c_str(), 0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  // Output is 16-bit stereo at 22050 Hz whatever the file: 88200 bytes a second.
  EXPECT_DOUBLE_EQ(Audio::ChannelBytes2Seconds(s, 88200), 1.0);
  // The ull suffix makes the product 64 bits wide.
  EXPECT_DOUBLE_EQ(Audio::ChannelBytes2Seconds(s, 88200ull * 1000), 1000.0);
  EXPECT_DOUBLE_EQ(Audio::ChannelBytes2Seconds(s, 0), 0.0);
  EXPECT_EQ(Audio::ChannelGetLength(s), 2205u * 4) << "resampled to half the frames";
  // Only one stream was created, so the next number stands for none. The error is a negative time,
  // as 0 is a valid answer.
  EXPECT_LT(Audio::ChannelBytes2Seconds(s + 1, 88200), 0.0) << "unknown stream";
}

// Plays a short stream to its end on the given device: the position starts at 0, never goes
// back, never runs ahead of the time since play, and comes to rest at the stream's length.
void PlayToTheEnd(int device) {
  // Not a fixture member, so it keeps its own reason text. A failed ASSERT leaves just this
  // function: the calling test goes on to its own checks, and TearDown still shuts the module
  // down.
  std::string why;
  ASSERT_TRUE(Audio::Init(device, 44100, 0, &why)) << why;
  Audio::Stream s = Audio::StreamCreateFile(
      MoxTest::WriteFile("play.mp3", MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, 8820, 440.0), 44100, 2)).c_str(),
      0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  // 8820 frames make 35280 bytes, or 0.2 s of sound.
  const uint64_t length = Audio::ChannelGetLength(s);
  for (int round = 0; round < 2; ++round) {  // the second round tests the restart
    // Taken before the play call, so the measured time can only be longer than the playing time
    // and the upper bound below holds.
    Clock::time_point before = Clock::now();
    ASSERT_TRUE(Audio::ChannelPlay(s, true));
    uint64_t last = 0;
    bool grew = false;
    // Far longer than the sound; it merely keeps a stuck position from hanging the test.
    const Clock::time_point deadline = before + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      // The position must be read before the clock. In the other order, a delay between the two
      // could make a correct position look too far ahead.
      uint64_t p = Audio::ChannelGetPosition(s, Audio::kPosByte);
      double elapsed = std::chrono::duration<double>(Clock::now() - before).count();
      ASSERT_GE(p, last) << "position went back";
      // One frame of slack for rounding: after 0.1 s the position may be at most 17644.
      ASSERT_LE(double(p), elapsed * kBytesPerSecond + 4) << "position ahead of real time";
      ASSERT_LE(p, length);
      ASSERT_EQ(p % 4, 0u) << "position inside a sample frame";
      grew = grew || p > last;
      last = p;
      if (p == length) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The end alone is not proof of playing; the position must have been seen to rise in this
    // round, also after the restart.
    EXPECT_TRUE(grew);
    EXPECT_EQ(last, length) << "round " << round;
    // Gives a position that wraps or runs on time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Audio::ChannelGetPosition(s, Audio::kPosByte), length) << "rests at the end";
  }
}

TEST_F(AudioTest, PositionOnTheDefaultDeviceGrowsToTheEnd) {
  PlayToTheEnd(-1);
  // Checked after playing, while the module is still initialised; Shutdown comes later, in
  // TearDown.
  EXPECT_STREQ(Audio::OutputName(), "pulse") << "the default device is the sound server, not the silent fallback";
  EXPECT_FALSE(Audio::IsSilent());
}

TEST_F(AudioTest, PositionOnTheSilentDeviceGrowsToTheEnd) {
  PlayToTheEnd(0);
  EXPECT_TRUE(Audio::IsSilent());
}

TEST_F(AudioTest, PlayWithoutRestartLeavesAPlayingStreamAlone) {
  ASSERT_TRUE(Audio::Init(0, 44100, 0, &why)) << why;
  Audio::Stream s = Audio::StreamCreateFile(ToneFile("resume.mp3", 44100).c_str(), 0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  ASSERT_TRUE(Audio::ChannelPlay(s, false));
  uint64_t p = 0;
  // Waits at most 2000 x 5 ms = 10 s for the first movement of a one-second tone.
  for (int i = 0; i < 2000 && p == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p = Audio::ChannelGetPosition(s, Audio::kPosByte);
  }
  ASSERT_GT(p, 0u);
  ASSERT_TRUE(Audio::ChannelPlay(s, false));
  // A restart would have thrown the position back towards 0, below p.
  EXPECT_GE(Audio::ChannelGetPosition(s, Audio::kPosByte), p);
}

TEST_F(AudioTest, SetPositionMovesThePlayingStreamBothWays) {
  ASSERT_TRUE(Audio::Init(0, 44100, 0, &why)) << why;
  // Three seconds long, so that a jump to 2 s still leaves a second to play.
  Audio::Stream s = Audio::StreamCreateFile(ToneFile("seek.mp3", 44100 * 3).c_str(), 0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  EXPECT_FALSE(Audio::ChannelSetPosition(s, 0, Audio::kPosByte)) << "not played yet";
  ASSERT_TRUE(Audio::ChannelPlay(s, true));

  // Forward to 2 s: the position starts there and counts on in real time.
  const uint64_t two = Audio::ChannelSeconds2Bytes(s, 2.0);
  EXPECT_EQ(two, 2 * kBytesPerSecond);
  // two is 352800. The 3 extra bytes fall inside a frame, and the checks below want a multiple of
  // 4 not below two.
  ASSERT_TRUE(Audio::ChannelSetPosition(s, two + 3, Audio::kPosByte));  // rounded to a frame
  uint64_t p = Audio::ChannelGetPosition(s, Audio::kPosByte);
  EXPECT_GE(p, two);
  // The stream keeps playing between the two calls, so up to half a second, 88200 bytes, is
  // allowed.
  EXPECT_LT(p, two + kBytesPerSecond / 2);
  EXPECT_EQ(p % 4, 0u);
  uint64_t later = p;
  for (int i = 0; i < 2000 && later == p; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    later = Audio::ChannelGetPosition(s, Audio::kPosByte);
  }
  EXPECT_GT(later, p);

  // Back to the start, and past the end (held at the length).
  ASSERT_TRUE(Audio::ChannelSetPosition(s, 0, Audio::kPosByte));
  // Exactly 0 cannot be demanded of a playing stream; being below the 2 s mark shows that it moved
  // back.
  EXPECT_LT(Audio::ChannelGetPosition(s, Audio::kPosByte), two);
  // The largest 64-bit value also shows that the limit is applied without wrapping round to a
  // small position.
  ASSERT_TRUE(Audio::ChannelSetPosition(s, ~uint64_t(0), Audio::kPosByte));
  EXPECT_EQ(Audio::ChannelGetPosition(s, Audio::kPosByte), Audio::ChannelGetLength(s));

  EXPECT_FALSE(Audio::ChannelSetPosition(s, 0, 1)) << "unknown mode";
  EXPECT_FALSE(Audio::ChannelSetPosition(s + 1, 0, Audio::kPosByte)) << "unknown stream";
  // A negative time gives 0, the same answer as an unknown stream below, so 0 does not tell the
  // two apart.
  EXPECT_EQ(Audio::ChannelSeconds2Bytes(s, -1.0), 0u);
  EXPECT_EQ(Audio::ChannelSeconds2Bytes(s + 1, 1.0), 0u);
}

// A driver SDL does not have falls back to the silent device with one warning; SDL's silent
// "dummy" driver is the silent device itself, asked for, so nothing is said.
TEST_F(AudioTest, SdlDriverNamesThatEndOnTheSilentDevice) {
  const struct {
    const char* driver;
    int warningLines;
  } cases[] = {{"no-such-driver", 1}, {"dummy", 0}};
  const char* old = std::getenv("SDL_AUDIODRIVER");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    ::testing::internal::CaptureStderr();
    const bool ok = Audio::Init(-1, 44100, 0, &why);
    // The capture spans just the Init call, so the lines counted below are its own.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // EXPECT instead of ASSERT, so that a failure still reaches the line restoring the environment
    // variable.
    EXPECT_TRUE(ok) << c.driver << ": " << why;
    EXPECT_TRUE(Audio::IsSilent()) << c.driver;
    EXPECT_STREQ(Audio::OutputName(), "silent") << c.driver;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.warningLines) << c.driver << ": " << err;
    if (c.warningLines) {
      EXPECT_NE(err.find("WARNING"), std::string::npos) << err;
    }
    // Needed inside the loop, since Init refuses to run twice without it.
    Audio::Shutdown();
  }
  // A variable that was not set is removed again, not left behind as an empty string.
  if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1); else unsetenv("SDL_AUDIODRIVER");
}

TEST_F(AudioTest, StreamOfARangeInsideALargerFile) {
  ASSERT_TRUE(Audio::Init(0, 44100, 0, &why)) << why;
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, 4410, 440.0), 44100, 2);
  // 1000 bytes before the range, 3000 after it that must not be decoded.
  std::vector<uint8_t> file(1000 + mp3.size() + 3000, 0xFF);
  // The filler differs on each side: 'x' in front, and behind it 0xFF, the byte an MP3 frame
  // header begins with, which tempts a decoder to read on.
  std::fill(file.begin(), file.begin() + 1000, uint8_t('x'));
  std::copy(mp3.begin(), mp3.end(), file.begin() + 1000);
  const std::string path = MoxTest::WriteFile("range.mp3", file);
  Audio::Stream s = Audio::StreamCreateFile(path.c_str(), 1000, mp3.size(), 0, &why);
  ASSERT_NE(s, 0u) << why;
  // 4410 frames, 17640 bytes: the range alone, with nothing from the filler.
  EXPECT_EQ(Audio::ChannelGetLength(s), 4410u * 4);
}

TEST_F(AudioTest, BadFilesAndArgumentsFailCleanly) {
  ASSERT_TRUE(Audio::Init(0, 44100, 0, &why)) << why;
  std::vector<uint8_t> mp3 = MoxTest::EncodeMp3(MoxTest::SineTone(44100, 2, 4410, 440.0), 44100, 2);
  const std::string good = MoxTest::WriteFile("good.mp3", mp3);
  const std::string text = "not an mp3\r\n";
  // The table opens these files by bare name, so they must land in the working directory.
  MoxTest::WriteFile("text.mp3", std::vector<uint8_t>(text.begin(), text.end()));
  MoxTest::WriteFile("empty.mp3", {});
  // Three bytes are one short of an MP3 frame header.
  MoxTest::WriteFile("cut.mp3", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 3));
  struct Case {
    const char* path;
    // A length of 0 means up to the end of the file. So an offset equal to the size leaves an
    // empty range, one more is beyond the end, and offset 10 with the full size overshoots by 10.
    uint64_t offset, length;
    uint32_t flags;
    const char* reason;  // a word of the error text
  } cases[] = {
      {"no-such-file.mp3", 0, 0, 0, "cannot open"},
      {"text.mp3", 0, 0, 0, "MP3"},
      {"empty.mp3", 0, 0, 0, "empty"},
      {"cut.mp3", 0, 0, 0, "MP3"},
      {".", 0, 0, 0, "read"},
      {good.c_str(), mp3.size() + 1, 0, 0, "beyond"},
      {good.c_str(), 10, mp3.size(), 0, "beyond"},
      {good.c_str(), mp3.size(), 0, 0, "empty"},
      {good.c_str(), 0, 0, 4, "flags"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Audio::StreamCreateFile(c.path, c.offset, c.length, c.flags, &why), 0u) << c.path;
    // why is shared by the cases, so each failure must write its own reason over the previous one.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.path << ": " << why;
  }
  // The reason argument can be left out.
  EXPECT_EQ(Audio::StreamCreateFile(nullptr, 0, 0, 0), 0u);
  // No stream has been created so far, so 7 is unknown.
  EXPECT_FALSE(Audio::ChannelPlay(7, true));
  EXPECT_EQ(Audio::ChannelGetPosition(7, Audio::kPosByte), Audio::kPositionError);
  EXPECT_EQ(Audio::ChannelGetLength(0), Audio::kPositionError);
  Audio::Stream s = Audio::StreamCreateFile(good.c_str(), 0, 0, 0, &why);
  ASSERT_NE(s, 0u) << why;
  EXPECT_EQ(Audio::ChannelGetPosition(s, 1), Audio::kPositionError) << "unknown mode";
}

TEST_F(AudioTest, InitRefusesBadArgumentsAndASecondInit) {
  EXPECT_EQ(Audio::StreamCreateFile("x.mp3", 0, 0, 0), 0u) << "not initialised";
  // None of these refusals may leave the module half initialised, or the valid Init further down
  // would fail.
  EXPECT_FALSE(Audio::Init(-1, 0, 0));
  EXPECT_FALSE(Audio::Init(-1, 96000, 0));
  EXPECT_FALSE(Audio::Init(-1, 44100, 1));
  EXPECT_FALSE(Audio::Init(-2, 44100, 0));
  EXPECT_FALSE(Audio::Init(1000, 44100, 0)) << "no thousandth device";
  ASSERT_TRUE(Audio::Init(0, 44100, 0, &why)) << why;
  // The refused call still fills in the reason, which must name the earlier Init as the cause.
  EXPECT_FALSE(Audio::Init(0, 44100, 0, &why));
  EXPECT_NE(why.find("already"), std::string::npos) << why;
}

}  // namespace
