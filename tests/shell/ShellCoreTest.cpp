// The run state machine, the preferences and the input rules, over recording layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ShellTestKit.h"

using shelltest::Log;
using shelltest::RecordingApp;
using shelltest::ShellRunner;

namespace {

// The stages of one bring-up in the order they must run. StartApp is not among them because it
// runs once per run, however often the window is brought up.
const Log kBringUp = {"InitOS", "SetUp", "Foreground", "InitView"};
// Undoes the bring-up in reverse: first the view, which needs the graphics context, then the
// context, then the window.
const Log kTearDown = {"CloseView", "ShutAPI", "ShutOS"};

Log Concat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// When StartApp refuses, no window is made and StopApp is not called either. An exit message is
// shown in a box only if there is also an application name to go with it.
TEST(ShellRun, StartAppFalseSkipsWindowAndStopApp) {
  struct Case {
    const char* what;
    void (*onStart)(RecordingApp&);
    Log expected;
  };
  const Case cases[] = {
      {"no message", nullptr, {"StartApp"}},
      {"message and name",
       [](RecordingApp& a) {
         a.SetText(TextPref::AppName, "Demo");
         a.SetText(TextPref::ExitMessage, "Bad data");
       },
       {"StartApp", "Box:Bad data|Demo"}},
      {"message without name",
       [](RecordingApp& a) {
         // The name must be cleared explicitly, since it starts out as the executable's file name.
         // Without a name the message brings up no box.
         a.SetText(TextPref::AppName, nullptr);
         a.SetText(TextPref::ExitMessage, "Bad data");
       },
       {"StartApp"}},
  };
  for (const Case& c : cases) {
    ShellRunner run;
    run.app.startResult = false;
    run.app.onStart = c.onStart;
    run.Go();
    EXPECT_EQ(run.log, c.expected) << c.what;
    EXPECT_EQ(run.app.GetText(TextPref::ExitMessage), nullptr) << "freed at Finish: " << c.what;
    // Another step after the end returns false again, so a caller that steps once too often does
    // no harm.
    EXPECT_FALSE(run.app.RunStep()) << "stays finished: " << c.what;
  }
}

TEST(ShellRun, InitRepeatsBringsUpAgainButStartsOnce) {
  ShellRunner run;
  // The very first DrawFrame returns false. That frame is not presented, which is why no Swap
  // stands in the expected log.
  run.app.drawFalseFrom = 0;
  run.app.onStart = [](RecordingApp& a) { a.SetInt(IntPref::InitRepeats, 2); };
  run.Go();
  Log frame = {"DrawFrame"};
  Log once = Concat({kBringUp, frame, kTearDown});
  // The value counts repeats beyond the first bring-up, so 2 gives three rounds between a single
  // StartApp and a single StopApp. A false DrawFrame ends the round but not the repeats.
  EXPECT_EQ(run.log, Concat({{"StartApp"}, once, once, once, {"StopApp"}}));
  EXPECT_EQ(run.app.GetInt(IntPref::InitRepeats), 0);
}

TEST(ShellRun, NegativeInitRepeatsBringsUpOnce) {
  ShellRunner run;
  run.app.drawFalseFrom = 0;
  run.app.onStart = [](RecordingApp& a) { a.SetInt(IntPref::InitRepeats, -1); };
  run.Go();
  EXPECT_EQ(run.Count("InitOS"), 1);
  // A negative count is left as it is and not counted down, so it can neither repeat the bring-up
  // nor go on without end.
  EXPECT_EQ(run.app.GetInt(IntPref::InitRepeats), -1);
}

TEST(ShellRun, QuitAfterFrameAndTimeCountFrames) {
  struct Case {
    const char* options;
    int frames;
  };
  // Frames count from zero and the one named is still drawn and presented: -qaf=3 gives frames 0,
  // 1, 2 and 3. A time of 0 has run out after the first frame, while -1 sets no time limit, so the
  // frame limit decides the last case.
  const Case cases[] = {{"-qaf=0", 1}, {"-qaf=3", 4}, {"-qat=0", 1}, {"-quitafterframe=2 -qat=-1", 3}};
  for (const Case& c : cases) {
    ShellRunner run(c.options);
    run.Go();
    EXPECT_EQ(run.app.frames, c.frames) << c.options;
    EXPECT_EQ(run.Count("Swap"), c.frames) << c.options;
    EXPECT_EQ(run.log.back(), "StopApp") << c.options;
  }
}

TEST(ShellRun, QuitAfterFrameWithRepeatsDrawsOneFrameEachRepeat) {
  ShellRunner run("-qaf=2");
  run.app.onStart = [](RecordingApp& a) { a.SetInt(IntPref::InitRepeats, 2); };
  run.Go();
  // The frame count does not start again with a bring-up. The first round draws frames 0 to 2; in
  // both later rounds the limit is already passed after one frame. Unlike a quit key, the frame
  // limit leaves the repeats running.
  EXPECT_EQ(run.app.frames, 3 + 1 + 1);
  EXPECT_EQ(run.Count("InitOS"), 3);
}

// Each stage is undone only if it succeeded: a failed SetUp is followed by ShutOS without ShutAPI,
// and a failed InitView by both but without CloseView. StopApp runs in all three cases because
// StartApp succeeded.
TEST(ShellRun, FailedBringUpStagesSkipWhatWasNotMade) {
  struct Case {
    const char* what;
    bool initOS, setUp, initView;
    Log expected;
    const char* printed;
  };
  const Case cases[] = {
      {"InitOS", false, true, true, {"StartApp", "InitOS", "StopApp"}, "InitOS failed!\n"},
      {"InitAPI", true, false, true, {"StartApp", "InitOS", "SetUp", "ShutOS", "StopApp"}, "InitAPI failed!\n"},
      {"InitView", true, true, false,
       {"StartApp", "InitOS", "SetUp", "Foreground", "InitView", "ShutAPI", "ShutOS", "StopApp"},
       "InitView failed!\n"},
  };
  for (const Case& c : cases) {
    ShellRunner run;
    run.window.initResult = c.initOS;
    run.graphics.setUpResult = c.setUp;
    run.app.initViewResult = c.initView;
    run.app.onStart = [](RecordingApp& a) { a.SetInt(IntPref::InitRepeats, 1); };
    testing::internal::CaptureStderr();
    run.Go();
    std::string err = testing::internal::GetCapturedStderr();
    // InitRepeats is 1, yet nothing is brought up again: the quit flag (InitAPI, InitView) or
    // the direct way to StopApp (InitOS) ends the run.
    EXPECT_EQ(run.log, c.expected) << c.what;
    // The printed text uses the shell's own stage name, so a failing SetUp in the log appears here
    // as InitAPI.
    EXPECT_NE(err.find(c.printed), std::string::npos) << c.what;
  }
}

TEST(ShellRun, LostContextAtSwapRebuildsInsideTheFrame) {
  ShellRunner run("-qaf=2");
  // One result for each swap, in order: the second frame loses the context, and the third fails
  // without losing it.
  run.graphics.swapResults = {SwapResult::Presented, SwapResult::ContextLost, SwapResult::Failed};
  testing::internal::CaptureStderr();
  run.Go();
  std::string err = testing::internal::GetCapturedStderr();
  // Only the view and the graphics context are rebuilt. The window survives, so neither ShutOS nor
  // InitOS appears between the frames, and the window is not brought to the foreground again.
  Log expected = Concat({{"StartApp"}, kBringUp,
                         {"DrawFrame", "Swap"},
                         {"DrawFrame", "Swap", "CloseView", "ShutAPI", "SetUp", "InitView"},
                         {"DrawFrame", "Swap"}, kTearDown, {"StopApp"}});
  EXPECT_EQ(run.log, expected);
  EXPECT_NE(err.find("eglSwapBuffers failed\n"), std::string::npos);
  EXPECT_EQ(run.app.frames, 3) << "the loop goes on after a lost context and a failed swap";
}

TEST(ShellRun, QuitKeyAndCloseRequestEndAfterTheFrameAndStopRepeats) {
  for (bool useKey : {true, false}) {
    ShellRunner run;
    run.app.onStart = [](RecordingApp& a) { a.SetInt(IntPref::InitRepeats, 3); };
    if (useKey) {
      // One list of keys for each pump. Escape comes with the third, and the frame that belongs to
      // that pump is still drawn, which makes three frames. The close request below uses index 2
      // for the same moment.
      run.window.keysPerPump = {{}, {}, {HostKey::Escape}};
    } else {
      run.window.closePump = 2;
    }
    run.Go();
    EXPECT_EQ(run.app.frames, 3) << (useKey ? "Escape" : "close request");
    // Three repeats were asked for, yet there is one bring-up: a quit from the user ends the whole
    // run, whereas a false DrawFrame ends only the current round.
    EXPECT_EQ(run.Count("InitOS"), 1) << "a quit ends the repeats";
    EXPECT_EQ(run.log.back(), "StopApp");
  }
}

TEST(ShellPrefs, SettersApplyTheirAcceptanceRules) {
  // All the checks share one shell and build on each other: the width of 800 set by the table is
  // what the rotation checks further down compare with the height.
  ShellRunner run;
  QORShell& s = run.app;
  struct IntCase {
    IntPref pref;
    int value;
    bool accepted;
    int readBack;  // what GetInt gives afterwards
  };
  // A refused value leaves the old one in place: FsaaMode still reads 2 after -1 is refused.
  // KeyRotation can be set but not read, so GetInt gives -1 even after an accepted value, the same
  // answer as for an unknown preference.
  const IntCase ints[] = {
      {IntPref::Width, 0, false, 640},        {IntPref::Width, 800, true, 800},
      {IntPref::Height, -5, false, 480},      {IntPref::FsaaMode, 3, false, 0},
      {IntPref::FsaaMode, 2, true, 2},        {IntPref::FsaaMode, -1, false, 2},
      {IntPref::ColourBits, -1, false, 0},    {IntPref::ColourBits, 16, true, 16},
      {IntPref::KeyRotation, 1, true, -1},    {IntPref::KeyRotation, 4, false, -1},
      {IntPref::EglMajor, 2, false, 1},       {IntPref::OptionCount, 5, false, 0},
      {IntPref::PointerButtons, 1, false, 0}, {IntPref::QuitAfterFrame, -7, true, -7},
      {IntPref::Priority, 0, true, 0},        {IntPref::CaptureFirst, 3, true, 3},
      {static_cast<IntPref>(99), 1, false, -1},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(s.SetInt(c.pref, c.value), c.accepted) << static_cast<int>(c.pref) << "=" << c.value;
    EXPECT_EQ(s.GetInt(c.pref), c.readBack) << static_cast<int>(c.pref) << "=" << c.value;
  }

  EXPECT_TRUE(s.Prefs()->defaultPlacement);
  // Zero is a real position, so what clears the default placement is the call itself and not a
  // value other than zero.
  EXPECT_TRUE(s.SetInt(IntPref::PosX, 0));
  EXPECT_FALSE(s.Prefs()->defaultPlacement) << "PosX = 0 still clears default placement";

  // Rotated cannot be set. It follows from the size and is true when the height exceeds the width:
  // false at 800 x 480, true at 800 x 900.
  EXPECT_FALSE(s.SetBool(BoolPref::Rotated, true));
  EXPECT_FALSE(s.GetBool(BoolPref::Rotated)) << "800 x 480 is not rotated";
  EXPECT_TRUE(s.SetInt(IntPref::Height, 900));
  EXPECT_TRUE(s.GetBool(BoolPref::Rotated));
  EXPECT_FALSE(s.SetBool(static_cast<BoolPref>(15), true));
  EXPECT_FALSE(s.GetBool(static_cast<BoolPref>(15)));

  EXPECT_TRUE(s.SetFloat(FloatPref::QuitAfterTime, 2.5f));
  EXPECT_EQ(s.GetFloat(FloatPref::QuitAfterTime), 2.5f);
  EXPECT_FALSE(s.SetFloat(static_cast<FloatPref>(1), 1.0f));
  // An unknown number reads as -1, while an unknown handle reads as null. Callers get a fixed
  // answer instead of a stray memory read.
  EXPECT_EQ(s.GetFloat(static_cast<FloatPref>(1)), -1.0f);

  // The shell fills in these texts itself; the application can read them but not replace them.
  for (TextPref t : {TextPref::ReadPath, TextPref::WritePath, TextPref::CommandLine, TextPref::OptionList,
                     TextPref::Version})
    EXPECT_FALSE(s.SetText(t, "x")) << static_cast<int>(t);
  EXPECT_STREQ(s.GetText(TextPref::Version), "3.11.04.0172");
  EXPECT_STREQ(s.GetText(TextPref::AppName), "shell_core_test") << "the executable's file name";
  EXPECT_FALSE(s.SetHandle(HandlePref::WindowHandle, &run));
  EXPECT_EQ(s.GetHandle(static_cast<HandlePref>(2)), nullptr);
}

TEST(ShellPrefs, ExitMessageKeepsTheLastTextAndReportsEachSet) {
  ShellRunner run;
  testing::internal::CaptureStderr();
  // The message is printed when it is set, not when the run ends. A later message replaces an
  // earlier one, but both have already appeared on stderr.
  run.app.SetText(TextPref::ExitMessage, "first");
  run.app.SetText(TextPref::ExitMessage, "second");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Exit message has been set to: \"first\".\n"
            "Exit message has been set to: \"second\".\n");
  EXPECT_STREQ(run.app.GetText(TextPref::ExitMessage), "second");
}

TEST(ShellPrefs, DebugOutputCutsAt1023Characters) {
  ShellRunner run;
  std::string longText(3000, 'x');
  testing::internal::CaptureStderr();
  run.app.DebugOutput("%s", longText.c_str());
  // Equality on the whole output also shows that the cut adds no marker and no line end.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1023, 'x'));
}

// The shell remembers one key, not a queue. Asking for a different key leaves it in place, and
// asking for the right one clears it.
TEST(ShellKeys, ConsumeKeyReportsOnlyTheLastPressOnce) {
  ShellRunner run;
  QORShell& s = run.app;
  ShellInputKey(run.platform, HostKey::Space);
  ShellInputKey(run.platform, HostKey::Digit1);
  EXPECT_FALSE(s.ConsumeKey(ShellKey::Extra1)) << "the second press replaced the first";
  EXPECT_TRUE(s.ConsumeKey(ShellKey::Extra2));
  EXPECT_FALSE(s.ConsumeKey(ShellKey::Extra2)) << "each press is reported once";
  ShellInputKey(run.platform, HostKey::Escape);
  ShellInputKey(run.platform, HostKey::Digit3);
  EXPECT_TRUE(s.ConsumeKey(ShellKey::Quit)) << "an unmapped key leaves the remembered key";

  // This application was never tied to a platform, so it has no remembered key to compare with.
  // The answer is false even for None, which could otherwise look like a match.
  RecordingApp unbound(run.log);
  EXPECT_FALSE(unbound.ConsumeKey(ShellKey::None)) << "no platform bound";
}

TEST(ShellKeys, KeyMapAndRotation) {
  struct Fixed {
    HostKey key;
    ShellKey expected;
  };
  const Fixed fixed[] = {
      {HostKey::Escape, ShellKey::Quit},     {HostKey::Space, ShellKey::Extra1},  {HostKey::Digit8, ShellKey::Extra1},
      {HostKey::F23, ShellKey::Extra1},      {HostKey::Digit1, ShellKey::Extra2}, {HostKey::Digit4, ShellKey::Extra2},
      {HostKey::Digit2, ShellKey::Extra3},   {HostKey::Digit6, ShellKey::Extra3}, {HostKey::F11, ShellKey::Screenshot},
  };
  ShellRunner run;
  for (const Fixed& f : fixed) {
    ShellInputKey(run.platform, f.key);
    EXPECT_EQ(run.platform.lastKey, f.expected) << static_cast<int>(f.key);
  }

  // What up, left, down and right produce for each rotation; 5, 7, 0 and 9 follow the arrows.
  const ShellKey rotated[4][4] = {
      {ShellKey::Up, ShellKey::Left, ShellKey::Down, ShellKey::Right},
      {ShellKey::Left, ShellKey::Down, ShellKey::Right, ShellKey::Up},
      {ShellKey::Down, ShellKey::Right, ShellKey::Up, ShellKey::Left},
      {ShellKey::Right, ShellKey::Up, ShellKey::Left, ShellKey::Down},
  };
  // The order here must match the columns of the table. Rotation r moves each arrow r places along
  // up, left, down, right: with r = 1, ArrowUp gives Left and ArrowRight comes round to Up.
  const HostKey arrows[4] = {HostKey::ArrowUp, HostKey::ArrowLeft, HostKey::ArrowDown, HostKey::ArrowRight};
  const HostKey digits[4] = {HostKey::Digit5, HostKey::Digit7, HostKey::Digit0, HostKey::Digit9};
  for (int r = 0; r < 4; ++r) {
    ASSERT_TRUE(run.app.SetInt(IntPref::KeyRotation, r));
    for (int k = 0; k < 4; ++k) {
      ShellInputKey(run.platform, arrows[k]);
      EXPECT_EQ(run.platform.lastKey, rotated[r][k]) << "rotation " << r << " arrow " << k;
      ShellInputKey(run.platform, digits[k]);
      EXPECT_EQ(run.platform.lastKey, rotated[r][k]) << "rotation " << r << " digit " << k;
    }
  }
  // The loop has left rotation 3 in force, where ArrowUp gives Right. That makes a wrongly
  // accepted -1, or a fall back to rotation 0, visible in the next key.
  EXPECT_FALSE(run.app.SetInt(IntPref::KeyRotation, -1));
  ShellInputKey(run.platform, HostKey::ArrowUp);
  EXPECT_EQ(run.platform.lastKey, ShellKey::Right) << "a refused rotation keeps the map";
}

// The return values tell the window layer when to let go of the mouse: true once the pointer is
// outside and no button is held. The position handle is null whenever the pointer is not inside
// the window.
TEST(ShellPointer, PositionValidityAndCapture) {
  ShellRunner run;
  ShellPlatform& p = run.platform;
  QORShell& s = run.app;
  EXPECT_EQ(s.GetHandle(HandlePref::PointerPosition), nullptr);

  EXPECT_FALSE(ShellInputPointerMoved(p, 160, 60, 320, 240));
  const float* pos = static_cast<const float*>(s.GetHandle(HandlePref::PointerPosition));
  ASSERT_NE(pos, nullptr);
  // The position is a fraction of the window's size: 160 / 320 = 0.5 and 60 / 240 = 0.25.
  EXPECT_FLOAT_EQ(pos[0], 0.5f);
  EXPECT_FLOAT_EQ(pos[1], 0.25f);

  EXPECT_TRUE(ShellInputPointerMoved(p, 400, 60, 320, 240)) << "outside without a button: release";
  EXPECT_EQ(s.GetHandle(HandlePref::PointerPosition), nullptr);

  // Drag out to the left with the button held: x reads as a large unsigned value.
  ShellInputButtonPressed(p, kPointerLeft, 10, 10, 320, 240);
  EXPECT_EQ(s.GetInt(IntPref::PointerButtons), kPointerLeft);
  // As a 16-bit value -5 becomes 65531, far beyond the width of 320. One comparison with the size
  // therefore catches the left edge as well as the right.
  EXPECT_FALSE(ShellInputPointerMoved(p, static_cast<uint16_t>(-5), 10, 320, 240)) << "capture kept";
  // The position is recorded although it is outside. Only the handle hides it from the
  // application.
  EXPECT_GT(p.pointer[0], 1.0f);
  EXPECT_EQ(s.GetHandle(HandlePref::PointerPosition), nullptr);
  EXPECT_TRUE(ShellInputButtonReleased(p, kPointerLeft)) << "released outside: capture ends";
  EXPECT_EQ(s.GetInt(IntPref::PointerButtons), 0);

  // Released inside: the pointer stays valid.
  ShellInputButtonPressed(p, kPointerRight | 0, 100, 100, 320, 240);
  // The buttons are separate bits, so a second press adds to the first. Releasing one leaves the
  // other held.
  ShellInputButtonPressed(p, kPointerMiddle, 100, 100, 320, 240);
  EXPECT_EQ(s.GetInt(IntPref::PointerButtons), kPointerRight | kPointerMiddle);
  EXPECT_FALSE(ShellInputButtonReleased(p, kPointerRight));
  EXPECT_FALSE(ShellInputButtonReleased(p, kPointerMiddle));
  EXPECT_NE(s.GetHandle(HandlePref::PointerPosition), nullptr);
}

TEST(ShellPointer, WheelNotchesAddUpUntilTakenAndSaturate) {
  ShellRunner run;
  ShellPlatform& p = run.platform;
  QORShell& s = run.app;
  EXPECT_EQ(s.ConsumeWheel(), 0);
  ShellInputWheel(p, 1);
  ShellInputWheel(p, 1);
  ShellInputWheel(p, -3);
  // Opposite turns cancel out: 1 + 1 - 3 = -1. Taking the sum sets it back to zero.
  EXPECT_EQ(s.ConsumeWheel(), -1) << "the notches since the last call, summed";
  EXPECT_EQ(s.ConsumeWheel(), 0) << "taken once";
  ShellInputWheel(p, INT32_MAX);
  ShellInputWheel(p, 5);
  // Adding 5 to the largest value stays at that value. A wrap would turn a long scroll forwards
  // into a huge one backwards.
  EXPECT_EQ(s.ConsumeWheel(), INT32_MAX) << "no overflow";
}

// A run fails when a stage fails, a capture fails or an exit message is left over. A false
// DrawFrame without a message is an ordinary end.
TEST(ShellRun, TheRunFailsWhenAStageFailsOrAnExitMessageIsLeft) {
  struct Case {
    const char* what;
    void (*arrange)(ShellRunner&);
    bool failed;
  };
  const Case cases[] = {
      {"quit after one frame", [](ShellRunner& r) { r.app.SetInt(IntPref::QuitAfterFrame, 0); }, false},
      {"DrawFrame ends the run", [](ShellRunner& r) { r.app.drawFalseFrom = 1; }, false},
      {"quit key", [](ShellRunner& r) { r.window.keysPerPump = {{HostKey::Escape}}; }, false},
      {"StartApp fails", [](ShellRunner& r) { r.app.startResult = false; }, true},
      {"no window", [](ShellRunner& r) { r.window.initResult = false; }, true},
      {"no graphics context", [](ShellRunner& r) { r.graphics.setUpResult = false; }, true},
      {"InitView fails", [](ShellRunner& r) { r.app.initViewResult = false; }, true},
      {"DrawFrame fails with a message",
       [](ShellRunner& r) {
         r.app.drawFalseFrom = 1;
         r.app.drawFailMessage = "Lost the data.";
       },
       true},
      {"a capture fails and the run goes on",
       [](ShellRunner& r) {
         // Frames 0 to 2 run and only frame 1 is captured. The run therefore reaches its normal
         // end, and the failure has to be remembered until then.
         r.app.SetInt(IntPref::QuitAfterFrame, 2);
         r.app.SetInt(IntPref::CaptureFirst, 1);
         r.app.SetInt(IntPref::CaptureLast, 1);
         r.graphics.readResult = false;
       },
       true},
  };
  for (const Case& c : cases) {
    ShellRunner run;
    c.arrange(run);
    run.Go();
    EXPECT_EQ(run.platform.failed, c.failed) << c.what;
  }
}

TEST(ShellProcess, ExitCodes) {
  shelltest::Log log;
  shelltest::FakeWindow window(log);
  shelltest::FakeGraphics graphics(log);
  char prog[] = "prog";
  char opt[] = "-qaf=0";
  // As in main, the array ends with a null pointer that the count of 2 leaves out.
  char* argv[] = {prog, opt, nullptr};
  testing::internal::CaptureStderr();
  // The factory returns null, so the process ends with status 1 before either layer is touched.
  // The message starts with the program's own name from the first argument.
  EXPECT_EQ(ShellRunProcess(2, argv, [] { return static_cast<QORShell*>(nullptr); }, &window, &graphics), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: the application could not be created\n");
  EXPECT_TRUE(log.empty()) << "nothing runs without an application";

  // Being static, the pointer can be used in the lambda below without a capture.
  static Log* appLog = &log;
  auto make = [] { return static_cast<QORShell*>(new RecordingApp(*appLog)); };
  EXPECT_EQ(ShellRunProcess(2, argv, make, &window, &graphics), 0);
  // The log holds a single frame because -qaf=0 reached the options. Without that limit the run
  // would go on past frame 0.
  EXPECT_EQ(std::count(log.begin(), log.end(), "DrawFrame"), 1) << "the command line reached the options";

  graphics.setUpResult = false;
  EXPECT_EQ(ShellRunProcess(2, argv, make, &window, &graphics), 1) << "a failed run";
}

// The application sees the process's arguments whole, beside the option list split from them.
TEST(ShellProcess, ArgumentsReachTheApplicationWhole) {
  shelltest::Log log;
  shelltest::FakeWindow window(log);
  shelltest::FakeGraphics graphics(log);
  struct Seen {
    std::vector<std::string> arguments;
    int options = 0;
  };
  // A member function of a local class cannot use the enclosing function's automatic variables, so
  // the results go into a static one.
  static Seen seen;
  struct ArgumentsApp : QORShell {
    bool StartApp() override {
      for (int i = 0; i < ArgumentCount(); ++i) seen.arguments.push_back(Argument(i));
      seen.options = GetInt(IntPref::OptionCount);
      // Index 0 is the first argument after the program's name. One step beyond either end gives
      // null, so the application can probe without checking the count.
      EXPECT_EQ(Argument(-1), nullptr);
      EXPECT_EQ(Argument(ArgumentCount()), nullptr);
      // Refusing to start ends the run before a window is made, which is why the status expected
      // below is 1.
      return false;
    }
  };
  std::vector<std::string> store = {"prog", "-demo=/my demos/night ride.toml", "a b", "-qaf=0"};
  std::vector<char*> argv;
  // The pointers lead into the strings of the vector, so it must not grow or change until the call
  // has returned.
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(ShellRunProcess(int(store.size()), argv.data(), [] { return static_cast<QORShell*>(new ArgumentsApp); },
                            &window, &graphics),
            1);
  EXPECT_EQ(seen.arguments, std::vector<std::string>(store.begin() + 1, store.end()));
  // Splitting at spaces gives three pieces for the demo path, two for "a b" and one for -qaf=0,
  // six in all. A path with spaces is therefore whole only through Argument.
  EXPECT_EQ(seen.options, 6) << "the option list splits the joined line at its spaces";

  ArgumentsApp unbound;
  EXPECT_EQ(unbound.ArgumentCount(), 0) << "an application without a platform has none";
}

// Only the double-dash names and -h are answered, wherever they stand among the arguments. If both
// are given, the first one decides: --version before --help prints the version.
TEST(ShellProcess, HelpAndVersionAnswerWithoutStartingTheRun) {
  shelltest::Log log;
  shelltest::FakeWindow window(log);
  shelltest::FakeGraphics graphics(log);
  static Log* appLog = &log;
  auto make = [] { return static_cast<QORShell*>(new RecordingApp(*appLog)); };
  struct Case {
    std::vector<std::string> args;
    const char* firstLine;  // null: the run starts
  } cases[] = {
      {{"--help"}, "Usage: "},
      {{"-width=100", "-h"}, "Usage: "},
      {{"--version", "--help"}, "(MoxPlayer) "},
      {{"-qaf=0", "--version"}, "(MoxPlayer) "},
      {{"-qaf=0", "-help"}, nullptr},     // not one of the names: an ignored option
      {{"-qaf=0", "-version"}, nullptr},  // the shell's own version line, on the debug output
  };
  for (const Case& c : cases) {
    // The cases share one log. Without the clearing, the frame of the first started run would be
    // counted again in the next case.
    log.clear();
    std::vector<std::string> store = {"prog"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = ShellRunProcess(static_cast<int>(store.size()), argv.data(), make, &window, &graphics);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string what = c.args.back();
    EXPECT_EQ(status, 0) << what;
    if (c.firstLine) {
      EXPECT_TRUE(log.empty()) << what << ": nothing of the run happens";
      // Only the text up to the first line end is searched, so a match further down in the help
      // does not count.
      EXPECT_NE(out.substr(0, out.find('\n')).find(c.firstLine), std::string::npos) << what << "\n" << out;
    } else {
      EXPECT_EQ(std::count(log.begin(), log.end(), "DrawFrame"), 1) << what;
      // A started run leaves stdout empty, so what the shell itself has to say cannot mix with an
      // answer to --help or --version.
      EXPECT_EQ(out, "") << what;
    }
  }
}
