// The recording mode of the run state machine, over recording layers and a stand-in recorder:
// the fixed-step time the application sees, the order of the recorder's steps, the offscreen
// layers taking over, every way out finishing the file, and the options and progress text.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShellTestKit.h"
#include "shell/ShellRecording.h"

using shelltest::Log;
using shelltest::RecordingApp;
using shelltest::ShellRunner;

namespace {

// Each method logs its name before it looks at its result flag, so a step that is made to fail
// still shows in the log. The log belongs to the caller and must outlive the recorder.
class FakeRecorder : public ShellRecorder {
 public:
  explicit FakeRecorder(Log& log) : m_log(log) {}
  bool prepareResult = true, beginResult = true, finishResult = true;
  int failFrame = -1;                    // Frame fails at this frame (-1 never)
  ShellRecordRequest request{};
  std::string path;
  int width = 0, height = 0;
  bool gotSound = false;
  ShellSound sound{};
  int frames = 0;
  std::vector<unsigned char> firstPixel;  // RGBA of pixel (0, 0) of each frame

  // The text of the path is copied into a string because copying the request copies just the
  // pointer. The request must therefore carry a path that is not null.
  bool Prepare(const ShellRecordRequest& r, std::string* why) override {
    m_log.push_back("Prepare");
    request = r;
    path = r.path;
    if (!prepareResult) *why = "unknown extension '.avi'";
    return prepareResult;
  }
  // A null sound is legal and leaves `sound` zeroed, so `gotSound` is what tells the two cases
  // apart. The struct is copied, but its sample pointer still refers to the application's array.
  bool Begin(int w, int h, const ShellSound* s, std::string* why) override {
    m_log.push_back("Begin");
    width = w;
    height = h;
    gotSound = s != nullptr;
    if (s) sound = *s;
    if (!beginResult) *why = "cannot open the encoder";
    return beginResult;
  }
  // Four bytes are kept from each frame, so `rgba` must hold at least one pixel. The count is
  // compared before it goes up, which makes `failFrame` zero-based: with 2, frames 0 and 1 succeed
  // and the third call fails, already logged and counted.
  bool Frame(const unsigned char* rgba, std::string* why) override {
    m_log.push_back("Frame");
    firstPixel.insert(firstPixel.end(), rgba, rgba + 4);
    if (frames++ == failFrame) {
      *why = "No space left on device";
      return false;
    }
    return true;
  }
  bool Finish(std::string* why) override {
    m_log.push_back("Finish");
    if (!finishResult) *why = "cannot finish";
    return finishResult;
  }
  const char* Describe() override { return "test frames"; }

 private:
  Log& m_log;
};

// What the application saw in each DrawFrame.
struct Seen {
  // The value of GetTime during the draw, in milliseconds; at 30 frames per second, frame 1 sees
  // 33.
  uint32_t time;
  bool fixed;
  int64_t frame;
  // Not rounded, unlike `time`; -1 when there is no fixed step, as `frame` is too.
  double ms;
};

// Static storage keeps the array alive across runs, so a recorder may hold the bare pointer and a
// test can compare addresses to show that this very array arrived.
const int16_t kSamples[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Notes what the shell tells the application at each callback, then hands over to RecordingApp,
// whose return value decides how the run goes on.
class TimedApp : public RecordingApp {
 public:
  explicit TimedApp(Log& log) : RecordingApp(log) {}
  std::vector<Seen> seen;
  bool fixedAtStart = false;
  // The second flag starts as true, so a test that expects false also fails when no second frame
  // was drawn to try it.
  bool soundAccepted = false, lateSoundAccepted = true;
  int raiseAtFrame = -1;   // raise SIGINT while drawing this frame

  bool StartApp() override {
    fixedAtStart = FixedStep() != nullptr;
    return RecordingApp::StartApp();
  }
  // The sound is offered here because the recorder's Begin comes right after InitView and receives
  // it; DrawFrame makes the same call later, when it has to be refused.
  bool InitView() override {
    soundAccepted = SetRecordingSound(ShellSound{kSamples, 4, 8000, 2});
    SetRecordingLength(2.0);
    return RecordingApp::InitView();
  }
  // The entry is appended first, so `seen.size() - 1` is the zero-based index of the frame being
  // drawn, and a size of 2 means the second frame.
  bool DrawFrame() override {
    const ShellFixedStep* step = FixedStep();
    seen.push_back(Seen{GetTime(), step != nullptr, step ? step->frame : -1, step ? step->Milliseconds() : -1});
    if (int(seen.size()) == 2) lateSoundAccepted = SetRecordingSound(ShellSound{kSamples, 4, 8000, 2});
    // raise returns after the signal handler has run, so drawing carries on and this frame is
    // completed with the signal already noted.
    if (int(seen.size()) - 1 == raiseAtFrame) raise(SIGINT);
    return RecordingApp::DrawFrame();
  }
};

// A shell run whose process offers recording: offscreen stand-ins with a log of their own.
struct RecordRun {
  // The logs are declared first because members are built in order and the fakes and the
  // application below take references to them. Two logs let a test tell which set of layers the
  // shell used.
  Log log, offscreenLog;
  shelltest::FakeWindow window{log}, offscreenWindow{offscreenLog};
  shelltest::FakeGraphics graphics{log}, offscreenGraphics{offscreenLog};
  FakeRecorder recorder{log};
  TimedApp app{log};
  ShellPlatform platform;
  shelltest::TempDir dir;
  std::string err;

  // With `offered` false the recording kit keeps the zeros from memset. The paths are replaced
  // after ShellPlatformInit because whatever it left there is freed first; the new ones come from
  // strdup, so they too can be released with free. They point to this run's own temporary folder.
  explicit RecordRun(const char* commandLine, bool offered = true) {
    memset(&platform, 0, sizeof platform);
    platform.window = &window;
    platform.graphics = &graphics;
    if (offered) platform.recordingKit = ShellRecordingKit{&offscreenWindow, &offscreenGraphics, &recorder};
    ShellPlatformInit(platform, &app);
    app.SetText(TextPref::AppName, "prog");
    free(platform.readPath);
    free(platform.writePath);
    platform.readPath = strdup(dir.path.c_str());
    platform.writePath = strdup(dir.path.c_str());
    ShellOptionsSetText(platform.commandLine, commandLine);
    // The value depends on position and channel, so a mix-up shows: pixel (0, 0) reads 0, 10, 20,
    // 30.
    offscreenGraphics.pixel = [](int x, int y, int c) { return static_cast<unsigned char>(x + y + 10 * c); };
  }
  ~RecordRun() { ShellPlatformFree(platform); }

  // Steps the state machine until RunStep returns false, keeping standard error in `err`. The
  // limit turns an endless run into a failed test instead of a hang.
  void Go() {
    testing::internal::CaptureStderr();
    int steps = 0;
    while (steps < 10000 && app.RunStep()) ++steps;
    err = testing::internal::GetCapturedStderr();
    EXPECT_LT(steps, 10000) << "the run did not finish";
  }
  int Count(const std::string& entry) const {
    int n = 0;
    for (const auto& e : log) n += e == entry;
    return n;
  }
};

}  // namespace

// Frames count from 0, so -qaf=4 gives five of them, 0 to 4. The window fakes write to the same
// log as the application and recorder, so one comparison proves both the order of steps and that
// the window layers stayed idle.
TEST(ShellRecording, EveryFrameIsDrawnAtItsFixedStepTimeAndRecorded) {
  RecordRun run("-record=clip.mp4 -fps=30 -crf=20 -qaf=4 -width=40 -height=30");
  run.Go();
  EXPECT_FALSE(run.platform.failed) << run.err;
  const Log frame = {"DrawFrame", "Frame"};
  Log expected = {"Prepare", "StartApp", "InitView", "Begin"};
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), {"CloseView", "StopApp", "Finish"});
  EXPECT_EQ(run.log, expected) << "the window layers are not used while recording";
  EXPECT_EQ(run.offscreenLog, (Log{"InitOS", "SetUp", "Foreground", "Swap", "Swap", "Swap", "Swap", "Swap", "ShutAPI",
                                   "ShutOS"}));
  EXPECT_EQ(run.recorder.path, "clip.mp4");
  EXPECT_EQ(run.recorder.request.fps, 30);
  EXPECT_EQ(run.recorder.request.crf, 20);
  EXPECT_EQ(run.recorder.width, 40);
  EXPECT_EQ(run.recorder.height, 30);
  ASSERT_TRUE(run.recorder.gotSound);
  EXPECT_EQ(run.recorder.sound.samples, kSamples);
  EXPECT_EQ(run.recorder.sound.rate, 8000);
  EXPECT_TRUE(run.app.fixedAtStart);
  EXPECT_TRUE(run.app.soundAccepted);
  EXPECT_FALSE(run.app.lateSoundAccepted) << "the sound is fixed once the recording has begun";
  // i * 1000 / 30 cut to whole milliseconds: 66.67 becomes 66. Each time is worked out from the
  // frame number, so rounding does not add up and frame 3 is at exactly 100.
  const uint32_t times[5] = {0, 33, 66, 100, 133};
  ASSERT_EQ(run.app.seen.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(run.app.seen[size_t(i)].fixed);
    EXPECT_EQ(run.app.seen[size_t(i)].frame, i);
    EXPECT_EQ(run.app.seen[size_t(i)].time, times[i]);
    EXPECT_DOUBLE_EQ(run.app.seen[size_t(i)].ms, i * 1000.0 / 30);
  }
  // The read-back picture reached the recorder (pixel (0, 0) of the stand-in graphics).
  EXPECT_EQ(run.recorder.firstPixel.size(), 20u);
  // Byte 2 is the third channel of the first frame's pixel (0, 0): 0 + 0 + 10 * 2 = 20. The 20
  // bytes above are five frames of four bytes.
  EXPECT_EQ(run.recorder.firstPixel[2], 20);
  EXPECT_NE(run.err.find("prog: recording 40 x 30 at 30 frames/s to 'clip.mp4' (test frames)"), std::string::npos)
      << run.err;
  // 5 frames / 30 per second = 0.1667 s, printed with three decimals.
  EXPECT_NE(run.err.find("prog: recorded 5 frames (0.167 s) to 'clip.mp4'"), std::string::npos) << run.err;
}

TEST(ShellRecording, LiveRunsHaveNoFixedStepAndLeaveTheRecorderAlone) {
  RecordRun run("-qaf=2");
  run.Go();
  EXPECT_EQ(run.Count("Prepare") + run.Count("Begin") + run.Count("Frame") + run.Count("Finish"), 0);
  EXPECT_TRUE(run.offscreenLog.empty());
  EXPECT_FALSE(run.app.fixedAtStart);
  EXPECT_FALSE(run.app.soundAccepted);
  for (const Seen& s : run.app.seen) EXPECT_FALSE(s.fixed);
}

// Frames 0 to 9 lie at 0 to 900 ms. Frame 10 would fall on 1000 ms, the limit, and is not drawn.
TEST(ShellRecording, QuitAfterTimeCountsRecordedTime) {
  RecordRun run("-record=clip.mp4 -fps=10 -qat=1");
  run.Go();
  EXPECT_EQ(run.Count("Frame"), 10) << "one second at 10 frames per second, however long it took";
}

// No quit option is given, so the signal is what ends this run. Frames 0 to 3 make four, and 4 /
// 10 = 0.400 s.
TEST(ShellRecording, ASignalEndsTheRecordingWithAFinishedFile) {
  RecordRun run("-record=clip.mp4 -fps=10");
  run.app.raiseAtFrame = 3;
  run.Go();
  EXPECT_EQ(run.Count("Frame"), 4) << "the frame being drawn is still recorded";
  EXPECT_EQ(run.Count("Finish"), 1);
  EXPECT_TRUE(run.platform.failed) << "an interrupted recording is not the one asked for";
  EXPECT_NE(run.err.find("recording stopped by a signal: 'clip.mp4' holds the 4 frames (0.400 s)"), std::string::npos)
      << run.err;
  struct sigaction now;
  // A null new action makes this a query that leaves the handler unchanged.
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the handler is given back";
  // Both runs share one process, so a signal flag left set by the first would cut this one short
  // of its three frames.
  RecordRun live("-qaf=2");
  live.Go();
  EXPECT_EQ(live.app.seen.size(), 3u) << "a later live run is not ended by the old signal";
}

TEST(ShellRecording, FailuresEndTheRunWithOneLineAndStatusOne) {
  struct Case {
    const char* what;
    const char* options;
    bool offered;
    // A plain function pointer, so the lambdas in the table cannot capture; null where the options
    // or the absent kit cause the failure.
    void (*arrange)(FakeRecorder&);
    Log recorderSteps;       // the recorder's entries of the log, in order
    bool started;            // StartApp ran
    const char* line;
  };
  // The expected steps show the rule for cleaning up: once Begin has been called, Finish follows
  // even if Begin or a Frame failed, while a refused Prepare is followed by neither.
  const Case cases[] = {
      {"frame rate out of range", "-record=a.mp4 -fps=0", true, nullptr, {}, false,
       "prog: cannot record: -fps=0: give whole frames per second, 1 to 1000\n"},
      {"quality not a number", "-record=a.mp4 -crf=best", true, nullptr, {}, false,
       "prog: cannot record: -crf=best: give the quality as a whole number, 0 (best) to 63\n"},
      {"no name", "-record", true, nullptr, {}, false,
       "prog: cannot record: -record needs the name of a file or folder (-record=demo.mp4)\n"},
      {"not built in", "-record=a.mp4", false, nullptr, {}, false,
       "prog: cannot record: this program is built without recording\n"},
      {"refused name", "-record=a.avi", true, [](FakeRecorder& r) { r.prepareResult = false; }, {"Prepare"}, false,
       "prog: cannot record: unknown extension '.avi'\n"},
      {"encoder fails to open", "-record=a.mp4", true, [](FakeRecorder& r) { r.beginResult = false; },
       {"Prepare", "Begin", "Finish"}, true, "prog: recording failed: cannot open the encoder\n"},
      {"a frame cannot be written", "-record=a.mp4", true, [](FakeRecorder& r) { r.failFrame = 2; },
       {"Prepare", "Begin", "Frame", "Frame", "Frame", "Finish"}, true,
       "prog: recording failed: No space left on device\n"},
      {"the file cannot be finished", "-record=a.mp4 -qaf=0", true, [](FakeRecorder& r) { r.finishResult = false; },
       {"Prepare", "Begin", "Frame", "Finish"}, true, "prog: recording failed: cannot finish\n"},
  };
  for (const Case& c : cases) {
    RecordRun run(c.options, c.offered);
    if (c.arrange) c.arrange(run.recorder);
    run.Go();
    EXPECT_TRUE(run.platform.failed) << c.what;
    Log steps;
    for (const std::string& e : run.log)
      if (e == "Prepare" || e == "Begin" || e == "Frame" || e == "Finish") steps.push_back(e);
    EXPECT_EQ(steps, c.recorderSteps) << c.what;
    EXPECT_EQ(run.Count("StartApp"), c.started ? 1 : 0) << c.what;
    // Also holds when Begin fails: no frame is drawn that the recorder would not be given.
    EXPECT_EQ(run.Count("DrawFrame"), run.Count("Frame")) << c.what;
    if (!c.started) {
      EXPECT_EQ(run.err, c.line) << c.what << ": the only line";
    } else {
      // The line that starts the recording, then the failure alone: no closing report.
      const size_t at = run.err.find(c.line);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << run.err;
      // The failure line must end exactly where the captured text ends, so anything printed after
      // it fails the check.
      EXPECT_EQ(run.err.size(), at == std::string::npos ? 0 : at + std::strlen(c.line)) << c.what << ": " << run.err;
    }
  }
}

TEST(ShellRecording, TheProcessExitsWithStatusOneWhenTheRecordingFails) {
  // Static, so the lambdas below can use it without a capture.
  static Log log;
  shelltest::FakeWindow window(log), offscreenWindow(log);
  shelltest::FakeGraphics graphics(log), offscreenGraphics(log);
  FakeRecorder recorder(log);
  recorder.prepareResult = false;
  const ShellRecordingKit kit{&offscreenWindow, &offscreenGraphics, &recorder};
  char prog[] = "prog";
  char record[] = "-record=a.avi";
  char* argv[] = {prog, record, nullptr};
  testing::internal::CaptureStderr();
  const int status = ShellRunProcess(2, argv, [] { return static_cast<QORShell*>(new RecordingApp(log)); }, &window,
                                     &graphics, &kit);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  // The same recorder and layers serve a second run in this process, which must now succeed with
  // status 0.
  recorder.prepareResult = true;
  char qaf[] = "-qaf=0";
  char* ok[] = {prog, record, qaf, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShellRunProcess(3, ok, [] { return static_cast<QORShell*>(new RecordingApp(log)); }, &window, &graphics,
                            &kit),
            0);
  testing::internal::GetCapturedStderr();
}

// Names match in any letter case, and quotes keep the space inside a file name. 1000 and 0 are the
// limits of their ranges and are still accepted.
TEST(ShellRecording, OptionsAreReadLastOneWinning) {
  ShellCommandLine cl{};
  ShellOptionsSetText(cl, "-fps=24 -RECORD=first.mkv -crf=0 -record=\"my clip.mp4\" -FPS=1000");
  ShellOptionsSplit(cl);
  ShellRecordRequest r{};
  std::string why;
  ASSERT_TRUE(ShellRecordParse(cl, r, &why)) << why;
  EXPECT_STREQ(r.path, "my clip.mp4");
  EXPECT_EQ(r.fps, 1000);
  EXPECT_EQ(r.crf, 0);
  ShellOptionsSetText(cl, "-width=100");
  ShellOptionsSplit(cl);
  // The request is reused with its old values, so this also shows that parsing resets what the new
  // options do not mention. A crf of -1 stands for none given.
  ASSERT_TRUE(ShellRecordParse(cl, r, &why));
  EXPECT_EQ(r.path, nullptr);
  EXPECT_EQ(r.fps, kShellRecordDefaultFps);
  EXPECT_EQ(r.crf, -1);
  // Just past each limit, trailing letters, empty or absent values, and a number too large for 32
  // bits. -crf=-1 is refused although -1 is the value that marks an absent option.
  for (const char* bad : {"-fps=1001", "-fps=-5", "-fps=30x", "-fps=", "-fps", "-crf=64", "-crf=-1", "-crf=99999999999",
                          "-record="}) {
    ShellOptionsSetText(cl, bad);
    ShellOptionsSplit(cl);
    EXPECT_FALSE(ShellRecordParse(cl, r, &why)) << bad;
  }
  ShellOptionsFree(cl);
}

TEST(ShellRecording, ProgressText) {
  struct Case {
    int64_t frame, total;
    int32_t fps;
    double rate;
    const char* text;
  };
  // First row: 480 frames left at 40 per second is 12 s. The time left is dropped at rate 0 and
  // once no frames remain. Minutes are not split into hours: 99990 s reads 1666:30. With total 0
  // the position is given in seconds, 90 / 30 = 3.00.
  const Case cases[] = {
      {120, 600, 60, 40.0, "frame 120 of 600 (20.0 %), 40.0 frames/s, 0:12 left"},
      {0, 3897, 60, 0.0, "frame 0 of 3897 (0.0 %), 0.0 frames/s"},
      {3897, 3897, 60, 50.0, "frame 3897 of 3897 (100.0 %), 50.0 frames/s"},
      {10, 100000, 60, 1.0, "frame 10 of 100000 (0.0 %), 1.0 frames/s, 1666:30 left"},
      {90, 0, 30, 12.5, "frame 90 (3.00 s), 12.5 frames/s"},
  };
  for (const Case& c : cases) {
    char out[160];
    const int n = ShellRecordProgressText(out, sizeof out, c.frame, c.total, c.fps, c.rate);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(n, int(strlen(c.text)));
  }
  char tiny[8];
  // Seven characters and the terminator fill the buffer; the result is the length written, not the
  // full length that snprintf would report.
  EXPECT_EQ(ShellRecordProgressText(tiny, sizeof tiny, 120, 600, 60, 40.0), 7) << "cut to the buffer";
  EXPECT_STREQ(tiny, "frame 1");
}
