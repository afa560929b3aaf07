// Recording the generated demo with "-record": the programs run without any display server
// (DISPLAY and WAYLAND_DISPLAY unset: the offscreen EGL surface), and the files they write are
// read back with FFmpeg's demuxers and decoders.
//
//   - The whole demo at 5 frames per second and 160 x 120: the frame count, rate and length
//     the time line asks for, black frames for exactly the lead-in, and the soundtrack aligned
//     to the pictures: sample-exact against the music the player plays, and the first beat's
//     onset between the last black frame and the first drawn one.
//   - A frame at a shot's middle, recorded as PNG and as H.264, against the "-hold" capture of
//     the same moment in a window (see test_demo_images.cpp for -hold), for both programs.
//   - Ctrl-C in the middle of a recording leaves a playable file of the frames so far.
//   - A disk that fills up: one line, status 1, the file cut back to what plays (ffprobe) or gone.
//   - The bad requests: one line each, exit status 1, nothing drawn, no file.
// The sanitizer build runs the last three only (MOX_RECORD_LONG_TESTS 0): there the whole demo
// and the windowed captures would take minutes.
#include "audio/Audio.h"
#include "content/DemoTimeline.h"
#include "content/ScreenshotImage.h"
#include "foundation/Files.h"
#include "testsupport/MediaRead.h"
#include "DemoRunFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace MoxContent;

namespace {

const char kNoDisplay[] = "env -u DISPLAY -u WAYLAND_DISPLAY";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#if MOX_RECORD_LONG_TESTS
// The first frame at or after `ms` of music position, at `fps`.
int64_t FrameAt(double ms, int fps) { return int64_t(std::ceil(ms * fps / 1000.0)); }

// The music as the player plays it: the audio module's decoding of the soundtrack.
struct Music {
  std::vector<int16_t> pcm;  // interleaved stereo at 44.1 kHz
  explicit Music(const std::string& path) {
    if (!Audio::Init(0, 44100, 0)) return;
    const Audio::Stream s = Audio::StreamCreateFile(path.c_str(), 0, 0, 0);
    const int16_t* samples = s ? Audio::StreamSamples(s) : nullptr;
    if (samples) pcm.assign(samples, samples + Audio::ChannelGetLength(s) / 2);
    Audio::Shutdown();
  }
};

// The lag (in samples) at which the recorded sound best matches the music around `at` seconds.
int BestLag(const mediaread::Sound& got, const Music& music, double at, int range) {
  const int64_t offset = std::llround(got.firstTime * 44100);  // music sample of recorded sample 0
  const int64_t from = int64_t(at * 44100) - offset;
  double bestScore = -1e300;
  int best = 0;
  for (int lag = -range; lag <= range; ++lag) {
    double score = 0;
    for (int64_t i = from; i < from + 22050; ++i) {
      const int64_t j = i + offset + lag;
      if (i < 0 || size_t(i) >= got.left.size() || j < 0 || size_t(j) * 2 >= music.pcm.size()) continue;
      score += double(got.left[size_t(i)]) * music.pcm[size_t(j) * 2];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// Onset of the first beat: the first 2 ms window from 2.7 s on whose high-frequency energy
// (a second difference) passes half of the loudest window up to 3.0 s.
double BeatOnsetSeconds(const mediaread::Sound& s) {
  const size_t window = size_t(s.rate) / 500;
  auto energy = [&](size_t start) {
    double sum = 0;
    for (size_t i = start; i < start + window && i + 2 < s.left.size(); ++i) {
      const double l = s.left[i + 2] - 2 * s.left[i + 1] + s.left[i];
      const double r = s.right[i + 2] - 2 * s.right[i + 1] + s.right[i];
      sum += l * l + r * r;
    }
    return sum;
  };
  const size_t first = size_t((2.7 - s.firstTime) * s.rate), last = size_t((3.0 - s.firstTime) * s.rate);
  double peak = 0;
  for (size_t i = first; i < last; i += window) peak = std::max(peak, energy(i));
  for (size_t i = first; i < last; i += window)
    if (energy(i) > 0.5 * peak) return s.firstTime + double(i) / s.rate;
  return -1;
}

TEST(DemoRecord, TheWholeDemoWithItsSoundAligned) {
  constexpr int kFps = 5;
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER, "mox-record-whole");
  const demorun::RunResult r =
      demorun::Run(MOX_PLAYER, dir, "-record=demo.mp4 -fps=5 -width=160 -height=120", kNoDisplay);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Has(r.output, "ERROR")) << r.output;
  std::printf("whole demo: %.1f s\n", r.seconds);

  // The run ends with the frame before the time line's end.
  const int64_t frames = FrameAt(kLeadInMs + kTimelineEndMs, kFps);
  EXPECT_TRUE(Has(r.output, "recorded " + std::to_string(frames) + " frames")) << r.output;
  const int64_t firstDrawn = FrameAt(kLeadInMs, kFps);
  const mediaread::File f = mediaread::Read((dir / "demo.mp4").string(), {firstDrawn + 100});
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(f.video.codec, "h264");
  EXPECT_EQ(f.video.width, 160);
  EXPECT_EQ(f.video.height, 120);
  EXPECT_EQ(f.video.rateNum, kFps);
  EXPECT_EQ(f.video.rateDen, 1);
  ASSERT_EQ(int64_t(f.video.times.size()), frames);
  EXPECT_NEAR(f.video.times.back(), double(frames - 1) / kFps, 1e-3);
  EXPECT_NEAR(f.duration, double(frames) / kFps, 0.03);

  // Black for the lead-in, then drawn: the picture starts with the first frame at or after the
  // time line's start.
  for (int64_t k = 0; k < firstDrawn; ++k) EXPECT_LT(f.video.brightness[size_t(k)], 2.0) << "frame " << k;
  EXPECT_GT(f.video.brightness[size_t(firstDrawn)], 2.0) << "frame " << firstDrawn;

  // The sound: the soundtrack from its start, as long as the pictures.
  ASSERT_TRUE(f.sound.present);
  EXPECT_EQ(f.sound.codec, "aac");
  EXPECT_EQ(f.sound.rate, 44100);
  EXPECT_EQ(f.sound.channels, 2);
  // The AAC encoder's 1024 start-up samples lie before 0 in the fragmented MP4.
  EXPECT_NEAR(f.sound.firstTime, -1024.0 / 44100, 1e-3);
  EXPECT_NEAR(f.sound.firstTime + double(f.sound.left.size()) / f.sound.rate, double(frames) / kFps, 0.03);
  const Music music((dir / "soundtrack.mp3").string());
  ASSERT_FALSE(music.pcm.empty());
  for (double at : {5.0, 30.0, 60.0}) {
    const int lag = BestLag(f.sound, music, at, 200);
    EXPECT_LE(std::abs(lag), 1) << "the recorded sound is " << lag << " samples off the music at " << at << " s";
  }
  // The first beat is heard after the last black frame is shown and no later than the first
  // drawn one: the picture changes at the first frame that can show the beat.
  const double onset = BeatOnsetSeconds(f.sound);
  std::printf("first beat: %.1f ms in the file, %.1f ms on the time line; first drawn frame at %.1f ms\n",
              onset * 1000, kLeadInMs, f.video.times[size_t(firstDrawn)] * 1000);
  EXPECT_NEAR(onset, kLeadInMs / 1000.0, 0.004);
  EXPECT_GT(onset, f.video.times[size_t(firstDrawn - 1)]);
  EXPECT_LE(onset, f.video.times[size_t(firstDrawn)]);
  fs::remove_all(dir);
}

// Channel differences between two RGB pictures of one size.
struct Difference {
  int worst = 255;
  double share = 1;   // of pixels with a channel beyond `limit`
  double mean = 255;  // mean absolute channel difference
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int limit) {
  Difference d;
  if (a.size() != b.size() || a.empty()) return d;
  size_t beyond = 0;
  double sum = 0;
  d.worst = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    int px = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)]));
      px = std::max(px, v);
      sum += v;
    }
    d.worst = std::max(d.worst, px);
    beyond += px > limit;
  }
  d.share = double(beyond) / double(a.size() / 3);
  d.mean = sum / double(a.size());
  return d;
}

// Frame 5 of a recording from -t=19200 at 10 frames per second shows the music time 19700 ms
// (in shot 3, near its middle) with the plane's slide clock at 500 ms; -hold=19700 draws the
// same moment with the slide clock at 19700 ms, which puts the plane in the same place (its
// slide repeats every 800 ms).
class HeldMoment : public testing::TestWithParam<const char*> {};

TEST_P(HeldMoment, RecordedFramesEqualTheHoldCapture) {
  const std::string program = GetParam();
  const fs::path dir = demorun::PrepareFolder(program, "mox-record-hold-" + fs::path(program).filename().string());
  const std::string size = " -width=256 -height=192";
  demorun::RunResult r = demorun::Run(program, dir, "-hold=19700 -fullscreen=0 -c=3 -qaf=3" + size);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  RgbImage held;
  std::vector<uint8_t> bytes;
  std::string why;
  ASSERT_TRUE(Files::ReadWholeFile(dir / "QORShell0000.bmp", 64u << 20, &bytes, &why)) << why;
  ASSERT_TRUE(DecodeBmp(bytes.data(), bytes.size(), held, &why)) << why;

  for (const char* target : {"frames/", "clip.mp4"}) {
    r = demorun::Run(program, dir, std::string("-record=") + target + " -t=19200 -fps=10 -qaf=5 -crf=18" + size,
                     kNoDisplay);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const bool png = target[0] == 'f';
    const mediaread::File f = png ? mediaread::Read((dir / "frames" / "000005.png").string(), {0})
                                  : mediaread::Read((dir / target).string(), {5});
    ASSERT_TRUE(f.ok) << f.why;
    ASSERT_EQ(f.video.kept.size(), 1u);
    // PNG holds the drawn pixels: every channel within 2 of the window's (the pbuffer's and the
    // window's configs round a few edge pixels differently). H.264 at -crf=18 with its colours
    // subsampled to 4:2:0: a mean channel difference under 3 and at most 5 % of the pixels with
    // a channel more than 24 off.
    const Difference d = Compare(f.video.kept[0].rgb, held.rgb, png ? 2 : 24);
    std::printf("%s %s: worst %d, mean %.2f, %.2f %% beyond the limit\n", fs::path(program).filename().c_str(), target,
                d.worst, d.mean, d.share * 100);
    if (png) {
      EXPECT_LE(d.worst, 2) << target;
    } else {
      EXPECT_LE(d.share, 0.05) << target;
      EXPECT_LT(d.mean, 3.0) << target;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldMoment, testing::Values(MOX_PLAYER, MOX_PLAYER_NOAA),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "MoxPlayer" : "MoxPlayerNoaa");
                         });
#endif  // MOX_RECORD_LONG_TESTS

TEST(DemoRecord, CtrlCLeavesAPlayableFile) {
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER_NOAA, "mox-record-interrupt");
  const fs::path log = dir / "log.txt";
  // 100 frames a second makes the whole demo 6500 frames: far more than are drawn before the
  // first progress line, which a log gets after five seconds of recording.
  constexpr int kFps = 100;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string cmd = "cd '" + dir.string() + "' && exec " + kNoDisplay +
                            " ./MoxPlayer-noaa -record=cut.mkv -fps=" + std::to_string(kFps) +
                            " -width=160 -height=120 2>log.txt";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Interrupted once it has recorded frames: its first progress line ("frame N of M ...",
  // a line every few seconds in a log) comes after a frame was written. A minute at most.
  std::string text;
  auto progressShown = [&text] {
    const size_t started = text.find("Ctrl-C stops it\n");
    return started != std::string::npos && text.find("\nframe ", started) != std::string::npos;
  };
  for (int i = 0; i < 600 && !progressShown(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(progressShown()) << "no progress line\n" << text;
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::ifstream in(log);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  const size_t at = text.find("holds the ");
  ASSERT_NE(at, std::string::npos) << text;
  const long frames = std::atol(text.c_str() + at + 10);
  EXPECT_GT(frames, 0);
  const mediaread::File f = mediaread::Read((dir / "cut.mkv").string());
  ASSERT_TRUE(f.ok) << f.why;
  EXPECT_EQ(long(f.video.times.size()), frames);
  EXPECT_NEAR(f.duration, double(frames) / kFps, 0.03);
  EXPECT_NEAR(double(f.sound.left.size()) / f.sound.rate, double(frames) / kFps, 0.03);
  fs::remove_all(dir);
}

// A small file system that is nearly full: a tmpfs of 4 MB with 0.5 MB left, mounted in `dir`
// (mounting needs root). Unmounted when it goes.
struct FullDisk {
  fs::path at;
  bool mounted = false;
  explicit FullDisk(const fs::path& dir) : at(dir / "full") {
    fs::create_directory(at);
    const std::string mount = "mount -t tmpfs -o size=4m mox-full '" + at.string() + "' 2>/dev/null";
    mounted = std::system(mount.c_str()) == 0;
    if (mounted) std::ofstream(at / "filler", std::ios::binary) << std::string(7 << 19, 'x');
  }
  ~FullDisk() {
    if (mounted) std::system(("umount '" + at.string() + "'").c_str());
  }
};

// ffprobe's count of the video frames it decodes in `path`; -1 when it cannot read the file.
long ProbeFrames(const fs::path& path) {
  const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of csv=p=0 '" + path.string() + "' 2>&1";
  std::FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  char* end = nullptr;
  const long frames = read ? std::strtol(line, &end, 10) : -1;
  return status == 0 && end != line && (*end == '\n' || *end == '\0') ? frames : -1;
}

// A recording that fills the disk: one line that says so and what became of the file, status
// 1, and the file either gone or playable to the last frame it claims to keep.
TEST(DemoRecord, AFullDiskGivesOneLineAndLeavesAPlayableFileOrNone) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the small file system needs root";
  for (const char* name : {"demo.mp4", "demo.mkv", "frames/"}) {
    SCOPED_TRACE(name);
    const fs::path dir = demorun::PrepareFolder(MOX_PLAYER_NOAA, "mox-record-full");
    {
      const FullDisk disk(dir);
      ASSERT_TRUE(disk.mounted) << "cannot mount a tmpfs";
      // Lossless pictures fill the room left in a few seconds of the demo.
      const demorun::RunResult r = demorun::Run(
          MOX_PLAYER_NOAA, dir, std::string("-record=full/") + name + " -width=320 -height=240 -fps=30 -crf=0",
          kNoDisplay);
      EXPECT_EQ(r.exitCode, 1) << r.output;
      // The program's own lines but the one that starts the recording.
      std::vector<std::string> failures;
      std::istringstream lines(r.output);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("MoxPlayer-noaa: ", 0) == 0 && !Has(line, "Ctrl-C stops it")) failures.push_back(line);
      ASSERT_EQ(failures.size(), 1u) << r.output;
      std::printf("%s\n", failures[0].c_str());
      EXPECT_TRUE(Has(failures[0], "No space left on device")) << failures[0];
      const fs::path file = disk.at / name;
      const size_t at = failures[0].find("keeps the first ");
      if (at == std::string::npos) {
        EXPECT_TRUE(Has(failures[0], "is removed")) << failures[0];
        EXPECT_FALSE(fs::exists(file));
      } else if (file.string().back() != '/') {
        const long kept = std::atol(failures[0].c_str() + at + 16);
        EXPECT_GT(kept, 0);
        EXPECT_EQ(ProbeFrames(file), kept);
      } else {
        // PNG frames: as many whole pictures as the line says, the one that failed removed.
        const long kept = std::atol(failures[0].c_str() + at + 16);
        EXPECT_GT(kept, 0);
        long pictures = 0;
        for (const auto& entry : fs::directory_iterator(file)) pictures += entry.path().extension() == ".png";
        EXPECT_EQ(pictures, kept);
        char last[32];
        std::snprintf(last, sizeof last, "%06ld.png", kept - 1);
        EXPECT_EQ(ProbeFrames(file / last), 1) << last;
      }
    }
    fs::remove_all(dir);
  }
}

struct BadRequest {
  const char* name;
  const char* options;
  const char* line;   // the whole of standard error
};

void PrintTo(const BadRequest& b, std::ostream* os) { *os << b.name; }

class BadRequests : public testing::TestWithParam<BadRequest> {};

TEST_P(BadRequests, OneLineStatusOneNothingDrawnNoFile) {
  const BadRequest& b = GetParam();
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER, std::string("mox-record-bad-") + b.name);
  const demorun::RunResult r = demorun::Run(MOX_PLAYER, dir, b.options, kNoDisplay);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, b.line);
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 3u) << "only the program and its data";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Record, BadRequests,
    testing::Values(
        BadRequest{"UnknownExtension", "-record=demo.avi",
                   "MoxPlayer: cannot record: unknown extension '.avi': record to a .mp4, .mkv or .webm file or to a "
                   "folder (a name ending in '/')\n"},
        BadRequest{"NoExtension", "-record=demo",
                   "MoxPlayer: cannot record: no extension in 'demo': record to a .mp4, .mkv or .webm file or to a "
                   "folder (a name ending in '/')\n"},
        BadRequest{"CannotWrite", "-record=/nonexistent-mox/demo.mp4",
                   "MoxPlayer: cannot record: cannot write '/nonexistent-mox/demo.mp4': No such file or directory\n"},
        BadRequest{"CannotMakeFolder", "-record=/nonexistent-mox/frames/",
                   "MoxPlayer: cannot record: cannot make the folder '/nonexistent-mox/frames/': No such file or "
                   "directory\n"},
        BadRequest{"NoName", "-record",
                   "MoxPlayer: cannot record: -record needs the name of a file or folder (-record=demo.mp4)\n"},
        BadRequest{"FrameRate", "-record=demo.mp4 -fps=0",
                   "MoxPlayer: cannot record: -fps=0: give whole frames per second, 1 to 1000\n"},
        BadRequest{"Quality", "-record=demo.mp4 -crf=52",
                   "MoxPlayer: cannot record: quality 52 is outside 0 to 51 for H.264\n"}),
    [](const testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

}  // namespace
