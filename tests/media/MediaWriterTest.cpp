// The media writer with FFmpeg's real encoders, read back with its real demuxers and decoders:
// each container's streams, frame count, rate and length; pictures in order and the right way
// up; the sound aligned to the pictures; the names it refuses; and files completed on every way
// out.
#include "media/MediaWriter.h"
#include "testsupport/MediaRead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 10;
constexpr int kFrames = 25;
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kRate = 44100;
constexpr int kClickFrame = 10;  // the sound's click starts with this frame

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/mox-media-XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path = made ? made : "/tmp";
  }
  ~TempDir() { fs::remove_all(path); }
};

// Frame k, bottom row first: the lower half blue, the upper half a grey that brightens with k.
std::vector<uint8_t> Picture(int k, int width = kWidth, int height = kHeight) {
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  const uint8_t grey = uint8_t(40 + 8 * k);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const bool lower = y < height / 2;
      p[0] = lower ? 0 : grey;
      p[1] = lower ? 0 : grey;
      p[2] = lower ? 255 : grey;
      p[3] = 255;
    }
  }
  return rgba;
}

// Stereo silence with a 1 kHz click of 20 ms at the start of kClickFrame (loud from its first
// sample), and 5 s long (longer than the pictures: the writer cuts it).
std::vector<int16_t> ClickTrack() {
  std::vector<int16_t> pcm(size_t(kRate) * 5 * 2, 0);
  const size_t at = size_t(kRate) * kClickFrame / kFps;
  for (size_t i = 0; i < size_t(kRate) / 50; ++i) {
    const int16_t v = int16_t(16000 * std::cos(2 * M_PI * 1000.0 * double(i) / kRate));
    pcm[(at + i) * 2] = v;
    pcm[(at + i) * 2 + 1] = v;
  }
  return pcm;
}

// Time of the first sample louder than a tenth of full scale.
double OnsetSeconds(const mediaread::Sound& s) {
  for (size_t i = 0; i < s.left.size(); ++i)
    if (std::fabs(s.left[i]) > 0.1f || std::fabs(s.right[i]) > 0.1f) return s.firstTime + double(i) / s.rate;
  return -1;
}

// Writes the kFrames test pictures (and the click track) to `path`.
void WriteClip(const std::string& path, bool withSound, int width = kWidth, int height = kHeight) {
  Media::Writer w;
  Media::WriterDesc desc;
  desc.path = path;
  desc.fps = kFps;
  std::string why;
  ASSERT_TRUE(w.Open(desc, &why)) << why;
  const std::vector<int16_t> pcm = ClickTrack();
  Media::Sound sound;
  sound.samples = pcm.data();
  sound.frames = pcm.size() / 2;
  sound.rate = kRate;
  sound.channels = 2;
  ASSERT_TRUE(w.Start(width, height, withSound ? &sound : nullptr, &why)) << why;
  for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(w.WriteFrame(Picture(k, width, height).data(), &why)) << why;
  EXPECT_EQ(w.FramesWritten(), kFrames);
  ASSERT_TRUE(w.Finish(&why)) << why;
}

struct Container {
  const char* extension;
  const char* video;
  const char* sound;
  double onsetTolerance;   // seconds: the lossy encoders blur the click's first samples
  int primingSamples;      // the encoder's start-up samples, which the fragmented MP4 carries
                           // before 0 (no edit list hides them there); the sound from 0 on
                           // is the recording's all the same
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.extension; }

class Containers : public testing::TestWithParam<Container> {};

TEST_P(Containers, HoldEveryFrameInOrderWithTheSoundAligned) {
  const Container& c = GetParam();
  TempDir dir;
  const std::string path = (dir.path / (std::string("clip") + c.extension)).string();
  WriteClip(path, true);
  const mediaread::File f = mediaread::Read(path, {0, kFrames - 1});
  ASSERT_TRUE(f.ok) << f.why;

  ASSERT_TRUE(f.video.present);
  EXPECT_EQ(f.video.codec, c.video);
  EXPECT_EQ(f.video.width, kWidth);
  EXPECT_EQ(f.video.height, kHeight);
  EXPECT_EQ(double(f.video.rateNum) / f.video.rateDen, double(kFps));
  ASSERT_EQ(f.video.times.size(), size_t(kFrames));
  for (int k = 0; k < kFrames; ++k) EXPECT_NEAR(f.video.times[size_t(k)], double(k) / kFps, 1e-3) << "frame " << k;
  // In order: each frame brighter than the one before.
  for (int k = 1; k < kFrames; ++k) EXPECT_GT(f.video.brightness[size_t(k)], f.video.brightness[size_t(k - 1)]);
  // The right way up: grey on top, blue below.
  ASSERT_EQ(f.video.kept.size(), 2u);
  const std::vector<uint8_t>& last = f.video.kept[1].rgb;
  const uint8_t* top = &last[(size_t(4) * kWidth + 4) * 3];
  const uint8_t* bottom = &last[(size_t(kHeight - 4) * kWidth + 4) * 3];
  const int grey = 40 + 8 * (kFrames - 1);
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(top[ch], grey, 6) << "channel " << ch;
  EXPECT_LT(bottom[0], 30);
  EXPECT_GT(bottom[2], 220);

  ASSERT_TRUE(f.sound.present);
  EXPECT_EQ(f.sound.codec, c.sound);
  EXPECT_EQ(f.sound.channels, 2);
  const double pictures = double(kFrames) / kFps;
  const double heard = f.sound.firstTime + double(f.sound.left.size()) / f.sound.rate;
  EXPECT_NEAR(f.sound.firstTime, -double(c.primingSamples) / f.sound.rate, 1e-3);
  EXPECT_NEAR(heard, pictures, 0.03) << "the sound ends with the last picture";
  EXPECT_NEAR(OnsetSeconds(f.sound), double(kClickFrame) / kFps, c.onsetTolerance);
  EXPECT_NEAR(f.duration, pictures, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Writer, Containers,
                         testing::Values(Container{".mp4", "h264", "aac", 0.002, 1024},
                                         Container{".MKV", "h264", "flac", 0.0001, 0},
                                         Container{".webm", "vp9", "opus", 0.002, 0}),
                         [](const testing::TestParamInfo<Container>& info) {
                           return std::string(info.param.extension + 1);
                         });

TEST(Writer, AFolderGetsNumberedPngFramesAndTheSoundAsWav) {
  TempDir dir;
  const fs::path folder = dir.path / "frames";  // made by the writer: the name ends in '/'
  WriteClip(folder.string() + "/", true);
  for (int k = 0; k < kFrames; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", k);
    ASSERT_TRUE(fs::exists(folder / name)) << name;
  }
  EXPECT_FALSE(fs::exists(folder / "000025.png"));
  // PNG frames are exactly the pixels given.
  const mediaread::File png = mediaread::Read((folder / "000007.png").string(), {0});
  ASSERT_TRUE(png.ok) << png.why;
  ASSERT_EQ(png.video.kept.size(), 1u);
  const std::vector<uint8_t> want = Picture(7);
  const std::vector<uint8_t>& got = png.video.kept[0].rgb;
  ASSERT_EQ(got.size(), size_t(kWidth) * kHeight * 3);
  size_t differing = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        differing += got[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(ch)] !=
                     want[(size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 4 + size_t(ch)];
  EXPECT_EQ(differing, 0u);
  // The WAV holds exactly the pictures' length of sound, the click sample-exact.
  const mediaread::File wav = mediaread::Read((folder / "soundtrack.wav").string());
  ASSERT_TRUE(wav.ok) << wav.why;
  EXPECT_EQ(wav.sound.codec, "pcm_s16le");
  EXPECT_EQ(wav.sound.rate, kRate);
  EXPECT_EQ(wav.sound.left.size(), size_t(kRate) * kFrames / kFps);
  EXPECT_NEAR(OnsetSeconds(wav.sound), double(kClickFrame) / kFps, 1.0 / kRate);
}

TEST(Writer, WithoutSoundThereIsNoSoundStreamOrWavFile) {
  TempDir dir;
  WriteClip((dir.path / "quiet.mp4").string(), false);
  const mediaread::File f = mediaread::Read((dir.path / "quiet.mp4").string());
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_TRUE(f.video.present);
  EXPECT_FALSE(f.sound.present);
  WriteClip((dir.path / "quiet").string() + "/", false);
  EXPECT_TRUE(fs::exists(dir.path / "quiet" / "000000.png"));
  EXPECT_FALSE(fs::exists(dir.path / "quiet" / "soundtrack.wav"));
}

TEST(Writer, AnOddSizeLosesItsLastColumnAndRowInVideoButNotInPng) {
  TempDir dir;
  WriteClip((dir.path / "odd.mkv").string(), false, 33, 25);
  const mediaread::File f = mediaread::Read((dir.path / "odd.mkv").string());
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.video.width, 32);
  EXPECT_EQ(f.video.height, 24);
  WriteClip((dir.path / "odd").string() + "/", false, 33, 25);
  const mediaread::File png = mediaread::Read((dir.path / "odd" / "000000.png").string());
  EXPECT_EQ(png.video.width, 33);
  EXPECT_EQ(png.video.height, 25);
}

// Names are local files: a protocol-like prefix or a '%' is part of the name.
TEST(Writer, NamesAreAlwaysLocalFiles) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path);
  WriteClip("pipe:1.mp4", false);
  WriteClip("100%d/", false);
  fs::current_path(old);
  EXPECT_TRUE(fs::exists(dir.path / "pipe:1.mp4"));
  EXPECT_TRUE(fs::exists(dir.path / "100%d" / "000024.png"));
}

TEST(Writer, EveryWayOutLeavesAPlayableFileOrNone) {
  TempDir dir;
  const std::string path = (dir.path / "cut.mp4").string();
  std::string why;
  {
    // Destroyed in the middle, without Finish: the trailer is written all the same.
    Media::Writer w;
    Media::WriterDesc desc;
    desc.path = path;
    desc.fps = kFps;
    ASSERT_TRUE(w.Open(desc, &why)) << why;
    ASSERT_TRUE(w.Start(kWidth, kHeight, nullptr, &why)) << why;
    for (int k = 0; k < 7; ++k) ASSERT_TRUE(w.WriteFrame(Picture(k).data(), &why)) << why;
  }
  const mediaread::File f = mediaread::Read(path);
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.video.times.size(), 7u);
  EXPECT_NEAR(f.duration, 0.7, 0.01);
  {
    // Opened and never started: no file is left.
    Media::Writer w;
    Media::WriterDesc desc;
    desc.path = path;
    ASSERT_TRUE(w.Open(desc, &why)) << why;
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

struct BadCase {
  const char* name;
  std::string path;   // relative to the test's folder unless absolute
  int fps;
  int crf;
  const char* videoEncoder;
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<BadCase> {};

TEST_P(Refused, BeforeAnyFrameWithItsReasonAndNothingLeftBehind) {
  const BadCase& c = GetParam();
  TempDir dir;
  const std::string path = c.path.empty() || c.path[0] == '/' ? c.path : (dir.path / c.path).string();
  Media::Writer w;
  Media::WriterDesc desc;
  desc.path = path;
  desc.fps = c.fps;
  desc.crf = c.crf;
  if (c.videoEncoder) desc.videoEncoder = c.videoEncoder;
  std::string why;
  EXPECT_FALSE(w.Open(desc, &why));
  EXPECT_NE(why.find(c.message), std::string::npos) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
  EXPECT_FALSE(w.Start(kWidth, kHeight, nullptr, &why));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

INSTANTIATE_TEST_SUITE_P(
    Writer, Refused,
    testing::Values(
        BadCase{"UnknownExtension", "clip.avi", 30, -1, nullptr, "unknown extension '.avi'"},
        BadCase{"NoExtension", "clip", 30, -1, nullptr, "no extension in"},
        BadCase{"NoName", "", 30, -1, nullptr, "no file name"},
        BadCase{"MissingFolder", "/nonexistent-mox-dir/clip.mp4", 30, -1, nullptr,
                "cannot write '/nonexistent-mox-dir/clip.mp4': No such file or directory"},
        BadCase{"MissingParentOfFolder", "/nonexistent-mox-dir/frames/", 30, -1, nullptr, "cannot make the folder"},
        BadCase{"QualityBeyondH264", "clip.mp4", 30, 52, nullptr, "quality 52 is outside 0 to 51 for H.264"},
        BadCase{"QualityBeyondVp9", "clip.webm", 30, 64, nullptr, "quality 64 is outside 0 to 63 for VP9"},
        BadCase{"NoFrameRate", "clip.mp4", 0, -1, nullptr, "frame rate 0 is outside 1 to 1000"},
        BadCase{"MissingEncoder", "clip.mkv", 30, -1, "no-such-encoder",
                "this FFmpeg has no 'no-such-encoder' encoder"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A file where the name needs a folder: refused for every user, root included.
TEST(Writer, AFileInTheWayOfTheFolderIsRefused) {
  TempDir dir;
  std::FILE* plain = std::fopen((dir.path / "plain").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  for (const std::string name : {"plain/clip.mp4", "plain/frames/"}) {
    Media::Writer w;
    Media::WriterDesc desc;
    desc.path = (dir.path / name).string();
    std::string why;
    EXPECT_FALSE(w.Open(desc, &why)) << name;
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
  }
}

}  // namespace
