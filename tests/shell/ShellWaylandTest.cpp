// The real Wayland window layer and EGL graphics layer, run in-process against a private Weston
// that runs as a window on a private Xvfb (scripts/with-weston's x11 back end): Weston's seat
// takes the X server's input, so keys and the pointer are real events sent with XTest to
// Weston's window, which covers the X screen at its origin and holds Weston's one output.
//
// What Weston cannot be made to do is not tested here: it never asks a window to close (the
// close request is xdg-shell's one-line handler) and offers no server-side decorations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RealRunKit.h"
#include "wayland/WaylandWindow.h"

namespace {
constexpr ShellKey kNoKey = ShellKey::None;  // named before Xlib defines None as a macro
}  // namespace

// Xlib after the shell's headers: it defines None as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using shelltest::HookApp;

constexpr int kOutputWidth = 1280;  // scripts/with-weston's output
constexpr int kOutputHeight = 1024;

// The real run, with the test's connection to the X server under Weston.
struct WaylandRun : shelltest::RealRun<WaylandWindowLayer> {
  Display* dpy = XOpenDisplay(nullptr);

  explicit WaylandRun(const char* options) : shelltest::RealRun<WaylandWindowLayer>(options) {}
  ~WaylandRun() {
    if (dpy) XCloseDisplay(dpy);
  }
  // Output coordinates are X screen coordinates: Weston's window sits at the origin.
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
  }
  void Button(bool down, unsigned button = 1) {
    XTestFakeButtonEvent(dpy, button, down, CurrentTime);
    XSync(dpy, False);
  }
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
    XSync(dpy, False);
  }
};

bool Ready(const WaylandRun& run) {
  EXPECT_NE(run.dpy, nullptr) << "no X server under Weston: run under scripts/with-xvfb";
  return run.dpy != nullptr;
}

// The steps of an input test: each waits for the event its input causes, never for frames or
// time to pass. A step that sees nothing for kGiveUpMs ends the run (a guard against a hang
// on a lost event, far beyond any wait on a loaded machine).
constexpr uint32_t kGiveUpMs = 20000;

struct Steps {
  int step = 0;
  uint32_t since = ShellTicks();
  void Next() {
    ++step;
    since = ShellTicks();
  }
  bool GaveUp(HookApp& app) const {
    if (ShellTicks() - since < kGiveUpMs) return false;
    app.SetInt(IntPref::QuitAfterFrame, 0);
    return true;
  }
};

// Keys reach the window once it has the compositor's keyboard focus, which nothing tells a
// client in advance: a probe key, F11, is sent again every half second until its screenshot
// appears. A probe still on its way then only makes another screenshot, never a key.
struct KeyboardFocus {
  bool has = false;
  uint32_t sentAt = 0;
  bool Wait(WaylandRun& run) {
    if (has) return true;
    has = std::filesystem::exists(run.dir.File("QORShell0000.bmp"));
    if (!has && (sentAt == 0 || ShellTicks() - sentAt > 500)) {
      run.Key(XK_F11, true);
      run.Key(XK_F11, false);
      sentAt = ShellTicks();
    }
    return has;
  }
};

}  // namespace

TEST(ShellWayland, WindowTakesTheAskedSizeTheOutputsOrAHalvedOne) {
  struct Case {
    const char* options;
    int width, height;
  } cases[] = {
      {"-width=300 -height=200 -qaf=0", 300, 200},
      {"-fullscreen=1 -qaf=0", kOutputWidth, kOutputHeight},
      {"-width=4000 -height=3000 -qaf=0", 1000, 750},  // halved twice to fit the output
  };
  for (const Case& c : cases) {
    WaylandRun run(c.options);
    run.Go();
    EXPECT_EQ(run.app.initViews, 1) << c.options;
    EXPECT_EQ(run.app.GetInt(IntPref::Width), c.width) << c.options;
    EXPECT_EQ(run.app.GetInt(IntPref::Height), c.height) << c.options;
    EXPECT_EQ(run.app.frames, 1) << c.options;
  }
}

TEST(ShellWayland, RepeatedBringUpMakesWindowAndContextAgain) {
  WaylandRun run("-qaf=1 -width=100 -height=80");
  run.app.SetInt(IntPref::InitRepeats, 1);
  run.app.clear[2] = 1.0f;
  unsigned char pixel[4] = {};
  run.app.onFrame = [&](HookApp&, int frame) {
    if (frame == 2) glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  };
  run.Go();
  EXPECT_EQ(run.app.initViews, 2);
  EXPECT_EQ(run.app.frames, 3) << "two frames, then one after the repeat";
  EXPECT_EQ(pixel[2], 255) << "the new context draws";
}

// Every mapped key as X11 maps it; F11 saves a screenshot and Escape ends the run.
TEST(ShellWayland, KeysMapAsOnX11) {
  WaylandRun run("-fullscreen=1");
  ASSERT_TRUE(Ready(run));
  struct Case {
    KeySym key;
    ShellKey expected;
  };
  const std::vector<Case> cases = {
      {XK_space, ShellKey::Extra1}, {XK_Left, ShellKey::Left},   {XK_Up, ShellKey::Up},
      {XK_Right, ShellKey::Right},  {XK_Down, ShellKey::Down},   {XK_1, ShellKey::Extra2},
      {XK_2, ShellKey::Extra3},     {XK_4, ShellKey::Extra2},    {XK_5, ShellKey::Up},
      {XK_6, ShellKey::Extra3},     {XK_7, ShellKey::Left},      {XK_8, ShellKey::Extra1},
      {XK_9, ShellKey::Right},      {XK_0, ShellKey::Down},
  };
  std::vector<ShellKey> seen(cases.size(), kNoKey);
  size_t next = 0;
  bool sent = false, escapeSent = false;
  KeyboardFocus focus;
  Steps steps;
  run.app.onFrame = [&](HookApp& app, int frame) {
    if (frame == 0) run.MoveTo(kOutputWidth / 2, kOutputHeight / 2);  // X focus follows the pointer
    if (steps.GaveUp(app) || !focus.Wait(run)) return;
    if (next < cases.size()) {
      // One key at a time: the next once this one arrived.
      if (!sent) {
        run.Key(cases[next].key, true);
        run.Key(cases[next].key, false);
        sent = true;
        return;
      }
      for (ShellKey k : {ShellKey::Extra1, ShellKey::Extra2, ShellKey::Extra3, ShellKey::Left, ShellKey::Up,
                         ShellKey::Right, ShellKey::Down})
        if (app.ConsumeKey(k)) seen[next] = k;
      if (seen[next] != kNoKey) {
        ++next;
        sent = false;
        steps.Next();
      }
      return;
    }
    if (!escapeSent) {
      run.Key(XK_Escape, true);
      run.Key(XK_Escape, false);
      escapeSent = true;
      steps.Next();
    }
  };
  run.Go();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(static_cast<int>(seen[i]), static_cast<int>(cases[i].expected)) << XKeysymToString(cases[i].key);
  EXPECT_TRUE(focus.has) << "F11 saved no screenshot: the window never had the keyboard focus";
  EXPECT_TRUE(run.platform.quit) << "Escape";
  EXPECT_LT(run.app.frames, 2000) << "Escape ended the run";
}

// Wayland compositors leave key repeat to the client: a held arrow repeats, a released one
// stops. The release is known to have arrived when a key sent after it (Up) has: Wayland
// delivers a seat's events in order.
TEST(ShellWayland, HeldKeyRepeatsUntilReleased) {
  WaylandRun run("-fullscreen=1");
  ASSERT_TRUE(Ready(run));
  int whileHeld = 0, afterRelease = 0, framesAfterRelease = 0;
  uint32_t releaseSeenAt = 0;
  KeyboardFocus focus;
  Steps steps;
  run.app.onFrame = [&](HookApp& app, int frame) {
    if (frame == 0) run.MoveTo(kOutputWidth / 2, kOutputHeight / 2);
    if (steps.GaveUp(app) || !focus.Wait(run)) return;
    const bool right = app.ConsumeKey(ShellKey::Right);
    const bool up = app.ConsumeKey(ShellKey::Up);
    switch (steps.step) {
      case 0:
        run.Key(XK_Right, true);
        steps.Next();
        break;
      case 1:  // held until the press and two repeats arrived, in frames of their own
        whileHeld += right;
        if (whileHeld >= 3) {
          run.Key(XK_Right, false);
          run.Key(XK_Up, true);
          run.Key(XK_Up, false);
          steps.Next();
        }
        break;
      case 2:  // a repeat drawn in the frame that sees Up may have come before the release
        if (up) {
          releaseSeenAt = ShellTicks();
          steps.Next();
        }
        break;
      case 3:  // a repeat would come within the repeat interval (25 ms at Weston's 40 a second)
        afterRelease += right;
        ++framesAfterRelease;
        if (framesAfterRelease >= 10 && ShellTicks() - releaseSeenAt > 500) app.SetInt(IntPref::QuitAfterFrame, 0);
        break;
    }
  };
  run.Go();
  EXPECT_GE(whileHeld, 3) << "the press and its repeats while held";
  EXPECT_EQ(steps.step, 3) << "the release (and the key after it) arrived";
  EXPECT_EQ(afterRelease, 0);
}

// The window covers the output's width and 800 of its 1024 rows, wherever the compositor
// places it (below its panel, when that is up): the pointer entering, moving inside, a drag
// out of the window with the button held (the compositor's implicit grab goes on sending
// motion outside it), the release outside, entering again and moving inside. Each step waits for the position its motion causes: the pointer
// may already be over the window, at an older position, when the window shows.
TEST(ShellWayland, PointerFollowsRealEventsAndDragsOutOfTheWindow) {
  constexpr int kHeight = 800;
  WaylandRun run("-width=1280 -height=800");
  ASSERT_TRUE(Ready(run));
  float inside[2] = {-1.0f, -1.0f};
  int top = -1;
  bool leftHeld = false, draggedOutNull = false, releasedOutside = false, backInside = false;
  Steps steps;
  // True when `pos` is the pointer at output column x (the window spans the output's width).
  auto at = [](const float* pos, int x) { return pos && pos[0] * kOutputWidth == float(x); };
  run.app.onFrame = [&](HookApp& app, int) {
    const float* pos = static_cast<const float*>(app.GetHandle(HandlePref::PointerPosition));
    if (steps.GaveUp(app)) return;
    switch (steps.step) {
      case 0:
        run.MoveTo(100, 600);  // inside wherever the window lies: the pointer enters
        steps.Next();
        break;
      case 1:
        if (at(pos, 100)) {
          run.MoveTo(320, 600);  // a motion inside
          steps.Next();
        }
        break;
      case 2:
        if (at(pos, 320)) {
          inside[0] = pos[0];
          inside[1] = pos[1];
          top = 600 - static_cast<int>(pos[1] * kHeight + 0.5f);
          run.Button(true);
          steps.Next();
        }
        break;
      case 3:
        if (app.GetInt(IntPref::PointerButtons) == kPointerLeft && pos) {
          leftHeld = true;
          // Out over the taller of the bands above and below the window.
          const int below = top + kHeight;
          run.MoveTo(320, top >= kOutputHeight - below ? top / 2 : (below + kOutputHeight) / 2);
          steps.Next();
        }
        break;
      case 4:
        if (!pos && app.GetInt(IntPref::PointerButtons) == kPointerLeft) {
          draggedOutNull = true;
          run.Button(false);
          steps.Next();
        }
        break;
      case 5:
        if (!pos && app.GetInt(IntPref::PointerButtons) == 0) {
          releasedOutside = true;
          run.MoveTo(640, top + kHeight / 2);
          steps.Next();
        }
        break;
      case 6:
        if (at(pos, 640)) {  // entered again
          run.MoveTo(960, top + kHeight / 2);
          steps.Next();
        }
        break;
      case 7:
        if (at(pos, 960)) {
          backInside = pos[1] == 0.5f;
          app.SetInt(IntPref::QuitAfterFrame, 0);
        }
        break;
    }
  };
  run.Go();
  EXPECT_FLOAT_EQ(inside[0], 0.25f);
  EXPECT_GE(top, 0) << "the window lies on the output";
  EXPECT_LE(top, kOutputHeight - kHeight) << "the window lies on the output";
  EXPECT_TRUE(leftHeld);
  EXPECT_TRUE(draggedOutNull) << "dragged out of the window: outside while the button is held";
  EXPECT_TRUE(releasedOutside);
  EXPECT_TRUE(backInside) << "back at the window's middle";
}

// Weston's x11 back end turns the X server's wheel buttons (4 up, 5 down) into axis events
// with one discrete notch each.
TEST(ShellWayland, WheelNotchesArriveAsStepsNotButtons) {
  WaylandRun run("-width=1280 -height=800");
  ASSERT_TRUE(Ready(run));
  int up = 0, down = 0, last = 0, buttonsSeen = 0;
  Steps steps;
  run.app.onFrame = [&](HookApp& app, int) {
    buttonsSeen |= app.GetInt(IntPref::PointerButtons);
    if (steps.GaveUp(app)) return;
    const int turned = app.ConsumeWheel();
    const float* pos = static_cast<const float*>(app.GetHandle(HandlePref::PointerPosition));
    switch (steps.step) {
      case 0:
        run.MoveTo(640, 600);
        steps.Next();
        break;
      case 1:  // the pointer over the window: the wheel turns there
        if (pos && pos[0] == 0.5f) {
          for (int i = 0; i < 3; ++i) {
            run.Button(true, 4);
            run.Button(false, 4);
          }
          steps.Next();
        }
        break;
      case 2:
        up += turned;
        if (up >= 3) {
          // One notch back: an extra notch away would come before it, in order.
          run.Button(true, 5);
          run.Button(false, 5);
          steps.Next();
        }
        break;
      case 3:
        down += turned;
        if (down != 0) {
          // And one away as the last: a doubled notch towards the user would come before it.
          run.Button(true, 4);
          run.Button(false, 4);
          steps.Next();
        }
        break;
      case 4:
        last += turned;
        if (last != 0) app.SetInt(IntPref::QuitAfterFrame, 0);
        break;
    }
  };
  run.Go();
  EXPECT_EQ(up, 3) << "three notches away from the user";
  EXPECT_EQ(down, -1) << "one notch towards the user";
  EXPECT_EQ(last, 1) << "and one away";
  EXPECT_EQ(buttonsSeen, 0) << "wheel notches are not button presses";
}

// What a compositor without discrete notches sends (a touchpad, a smooth-scrolling wheel), and
// the arithmetic the test above cannot reach: one pointer frame per row.
TEST(ShellWayland, AxisValuesMakeNotchesOfTenUnits) {
  constexpr int kSmooth = INT32_MAX;  // a frame without axis_discrete
  struct Frame {
    const char* what;
    std::vector<double> values;
    int notches;
    bool stop;  // axis_stop after the frame
    int steps;
  };
  const std::vector<Frame> frames = {
      {"a wheel notch towards the user", {10}, 1, false, -1},
      {"two notches away in one frame", {-10, -10}, -2, false, 2},
      {"the notches count, not the values", {-15}, -1, false, 1},
      {"smooth: 4, short of a notch", {4}, kSmooth, false, 0},
      {"smooth: 8, still short", {4}, kSmooth, false, 0},
      {"smooth: 12, one notch, 2 left", {4}, kSmooth, false, -1},
      {"smooth: 2 + 25 = 27, two notches, 7 left", {25}, kSmooth, false, -2},
      {"a wheel notch, and the smooth 7 forgotten", {10}, 1, false, -1},
      {"so 5 is short of a notch", {5}, kSmooth, false, 0},
      {"8, then the scroll stops", {3}, kSmooth, true, 0},
      {"the stop forgot the 8", {5}, kSmooth, false, 0},
      {"the other way: 5 - 16 = -11, one notch, -1 left", {-16}, kSmooth, false, 1},
      {"-1 - 9 = -10: a notch", {-9}, kSmooth, false, 1},
      {"an absurd count stays a bounded step", {0}, INT32_MIN, false, 1000000},
  };
  WaylandWheel wheel;
  for (const Frame& f : frames) {
    for (double v : f.values) wheel.Axis(v);
    if (f.notches != kSmooth) wheel.Discrete(f.notches);
    EXPECT_EQ(wheel.Frame(), f.steps) << f.what;
    if (f.stop) wheel.Stop();
  }
}

TEST(ShellWayland, PixmapModeFailsWithAMessage) {
  WaylandRun run("-qaf=1");
  run.app.SetBool(BoolPref::UsePixmaps, true);
  testing::internal::CaptureStderr();
  while (run.platform.state != RunState::StopApp && run.app.RunStep()) {
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.app.initViews, 0);
  EXPECT_NE(err.find("QORShell: Wayland has no pixmaps; the pixmap mode needs -platform=x11\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Exit message has been set to: \"QORShell: Unable to create the pixmap\n\""), std::string::npos)
      << err;
}

// Run alone (shell_wayland_lost_test): it ends the compositor. Weston's X11 back end quits when
// its window is closed; the run that loses its compositor ends with a message.
TEST(ShellWaylandLost, CompositorGoneEndsTheRunWithAMessage) {
  WaylandRun run("");
  ASSERT_TRUE(Ready(run));
  run.app.onFrame = [&](HookApp&, int frame) {
    if (frame != 3) return;
    Window root = DefaultRootWindow(run.dpy), parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(run.dpy, root, &root, &parent, &children, &count);
    const Atom protocols = XInternAtom(run.dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(run.dpy, "WM_DELETE_WINDOW", False);
    for (unsigned int i = 0; i < count; ++i) {
      XEvent ev;
      memset(&ev, 0, sizeof ev);
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(del);
      XSendEvent(run.dpy, children[i], False, NoEventMask, &ev);
    }
    if (children) XFree(children);
    XSync(run.dpy, False);
  };
  testing::internal::CaptureStderr();
  run.Go();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(run.platform.quit);
  EXPECT_LT(run.app.frames, 2000) << "the lost connection ended the run";
  EXPECT_NE(err.find("Exit message has been set to: \"QORShell: Lost the connection to the Wayland compositor\n\""),
            std::string::npos)
      << err;
}
