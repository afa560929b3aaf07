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
  int sentAt = -1;
  bool screenshotSent = false;
  int screenshotAt = -1;
  run.app.onFrame = [&](HookApp& app, int frame) {
    if (frame == 0) run.MoveTo(kOutputWidth / 2, kOutputHeight / 2);  // X focus follows the pointer
    if (frame < 5) return;  // the window has Weston's keyboard focus once it is shown
    if (next < cases.size()) {
      if (sentAt < 0) {
        run.Key(cases[next].key, true);
        run.Key(cases[next].key, false);
        sentAt = frame;
        return;
      }
      for (ShellKey k : {ShellKey::Extra1, ShellKey::Extra2, ShellKey::Extra3, ShellKey::Left, ShellKey::Up,
                         ShellKey::Right, ShellKey::Down})
        if (app.ConsumeKey(k)) seen[next] = k;
      if (seen[next] != kNoKey || frame > sentAt + 200) {
        ++next;
        sentAt = -1;
      }
      return;
    }
    if (!screenshotSent) {
      run.Key(XK_F11, true);
      run.Key(XK_F11, false);
      screenshotSent = true;
      screenshotAt = frame;
    } else if (std::filesystem::exists(run.dir.File("QORShell0000.bmp")) || frame > screenshotAt + 200) {
      run.Key(XK_Escape, true);
      run.Key(XK_Escape, false);
    }
  };
  run.Go();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(static_cast<int>(seen[i]), static_cast<int>(cases[i].expected)) << XKeysymToString(cases[i].key);
  EXPECT_TRUE(std::filesystem::exists(run.dir.File("QORShell0000.bmp"))) << "F11";
  EXPECT_TRUE(run.platform.quit) << "Escape";
  EXPECT_LT(run.app.frames, 2000) << "Escape ended the run";
}

// Wayland compositors leave key repeat to the client: a held arrow repeats, a released one
// stops.
TEST(ShellWayland, HeldKeyRepeatsUntilReleased) {
  WaylandRun run("-fullscreen=1");
  ASSERT_TRUE(Ready(run));
  int whileHeld = 0, afterRelease = 0;
  uint32_t pressedAt = 0, releasedAt = 0;
  run.app.onFrame = [&](HookApp& app, int frame) {
    if (frame == 0) run.MoveTo(kOutputWidth / 2, kOutputHeight / 2);
    if (frame < 5) return;
    const bool right = app.ConsumeKey(ShellKey::Right);
    if (!pressedAt) {
      run.Key(XK_Right, true);
      pressedAt = ShellTicks();
    } else if (!releasedAt) {
      whileHeld += right;
      if (ShellTicks() - pressedAt > 1500) {
        run.Key(XK_Right, false);
        releasedAt = ShellTicks();
      }
    } else {
      // A repeat already queued at the release may still come.
      if (ShellTicks() - releasedAt > 300) afterRelease += right;
      if (ShellTicks() - releasedAt > 1000) app.SetInt(IntPref::QuitAfterFrame, 0);
    }
  };
  run.Go();
  EXPECT_GE(whileHeld, 3) << "the press and its repeats over 1.5 s";
  EXPECT_EQ(afterRelease, 0);
}

// The window covers the output's width below Weston's panel: positions inside, a drag out over
// the panel with the button held (the compositor's implicit grab goes on sending motion, above
// the window), and the release outside.
TEST(ShellWayland, PointerFollowsRealEventsAndDragsOutOfTheWindow) {
  WaylandRun run("-width=1280 -height=1024");
  ASSERT_TRUE(Ready(run));
  float inside[2] = {-1.0f, -1.0f};
  int top = -1;
  bool leftHeld = false, draggedOutNull = false, releasedOutside = false, backInside = false;
  int step = 0, stepFrame = 0;
  run.app.onFrame = [&](HookApp& app, int frame) {
    const float* pos = static_cast<const float*>(app.GetHandle(HandlePref::PointerPosition));
    if (frame < 5) return;
    if (frame > stepFrame + 300) app.SetInt(IntPref::QuitAfterFrame, 0);  // a step that never came
    switch (step) {
      case 0:
        run.MoveTo(320, 600);
        step = 1;
        stepFrame = frame;
        break;
      case 1:
        if (pos) {
          inside[0] = pos[0];
          inside[1] = pos[1];
          top = 600 - static_cast<int>(pos[1] * 1024.0f + 0.5f);
          run.Button(true);
          step = 2;
          stepFrame = frame;
        }
        break;
      case 2:
        if (app.GetInt(IntPref::PointerButtons) == kPointerLeft && pos) {
          leftHeld = true;
          run.MoveTo(320, top / 2);
          step = 3;
          stepFrame = frame;
        }
        break;
      case 3:
        if (!pos && app.GetInt(IntPref::PointerButtons) == kPointerLeft) {
          draggedOutNull = true;
          run.Button(false);
          step = 4;
          stepFrame = frame;
        }
        break;
      case 4:
        if (!pos && app.GetInt(IntPref::PointerButtons) == 0) {
          releasedOutside = true;
          run.MoveTo(640, 700);
          step = 5;
          stepFrame = frame;
        }
        break;
      case 5:
        if (pos && pos[0] == 0.5f) {
          backInside = true;
          app.SetInt(IntPref::QuitAfterFrame, 0);
        }
        break;
    }
  };
  run.Go();
  EXPECT_FLOAT_EQ(inside[0], 0.25f);
  EXPECT_GT(top, 0) << "the window lies below the panel";
  EXPECT_TRUE(leftHeld);
  EXPECT_TRUE(draggedOutNull) << "dragged above the window: outside while the button is held";
  EXPECT_TRUE(releasedOutside);
  EXPECT_TRUE(backInside);
}

// Weston's x11 back end turns the X server's wheel buttons (4 up, 5 down) into axis events
// with one discrete notch each.
TEST(ShellWayland, WheelNotchesArriveAsStepsNotButtons) {
  WaylandRun run("-width=1280 -height=1024");
  ASSERT_TRUE(Ready(run));
  int up = 0, down = 0, buttonsSeen = 0;
  int step = 0, stepFrame = 0;
  run.app.onFrame = [&](HookApp& app, int frame) {
    buttonsSeen |= app.GetInt(IntPref::PointerButtons);
    if (frame < 5) return;
    if (frame > stepFrame + 300) app.SetInt(IntPref::QuitAfterFrame, 0);  // a step that never came
    const int steps = app.ConsumeWheel();
    switch (step) {
      case 0:
        run.MoveTo(640, 600);
        step = 1;
        stepFrame = frame;
        break;
      case 1:
        if (app.GetHandle(HandlePref::PointerPosition)) {
          for (int i = 0; i < 3; ++i) {
            run.Button(true, 4);
            run.Button(false, 4);
          }
          step = 2;
          stepFrame = frame;
        }
        break;
      case 2:
        up += steps;
        if (up >= 3 && frame > stepFrame + 10) {  // a few frames more: nothing beyond the 3
          run.Button(true, 5);
          run.Button(false, 5);
          step = 3;
          stepFrame = frame;
        }
        break;
      case 3:
        down += steps;
        if (down != 0 && frame > stepFrame + 10) app.SetInt(IntPref::QuitAfterFrame, 0);
        break;
    }
  };
  run.Go();
  EXPECT_EQ(up, 3) << "three notches away from the user";
  EXPECT_EQ(down, -1) << "one notch towards the user";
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
