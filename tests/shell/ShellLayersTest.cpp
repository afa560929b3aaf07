// The real X11 window layer and EGL graphics layer, run in-process on the test display: window
// geometry, full screen, halving, keys and close requests as real X events, the pointer, the
// pixmap mode, and the pure attribute lists of the EGL set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "RealRunKit.h"
#include "egl/EglLists.h"
#include "x11/X11Window.h"

// Xlib after the shell's headers: it defines None as a macro.
#include <GLES2/gl2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using shelltest::HookApp;

// The real run with the test's own X connection, as another client.
struct RealRun : shelltest::RealRun<X11WindowLayer> {
  // A second connection, separate from the shell's own. The server does not order requests of two
  // connections against each other, so the helpers that inject events finish with XSync. It is
  // null when no display can be opened, which is why each test asserts it before use.
  Display* dpy = XOpenDisplay(nullptr);

  explicit RealRun(const char* options) : shelltest::RealRun<X11WindowLayer>(options) {}
  ~RealRun() {
    if (dpy) XCloseDisplay(dpy);
  }
  // Read anew at each call rather than stored, because a repeated bring-up replaces the window.
  // The handle comes back as a pointer and goes through uintptr_t to become an X id, so it is
  // meant for callbacks during the run, while the window exists.
  Window Win() const { return static_cast<Window>(reinterpret_cast<uintptr_t>(app.GetHandle(HandlePref::WindowHandle))); }
  // XTEST takes keycodes, so the keysym is first looked up in the server's keyboard map. XSync
  // returns once the server has handled both the press and the release, but the shell still has to
  // read them on its own connection. The effect therefore has to be looked for after the call, not
  // directly behind it.
  void Key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
  }
};

struct Geometry {
  int x, y, width, height;
};

// The x and y in XWindowAttributes are relative to the parent, which may be a window manager's
// frame. Translating the client area's own origin (0, 0) to the root window gives its place on the
// screen instead, while the size can be taken from the attributes directly.
Geometry WindowGeometry(Display* dpy, Window win) {
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, win, &attrs);
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y, attrs.width, attrs.height};
}

}  // namespace

TEST(ShellWindow, WindowedClientAreaAtTheRequestedPlace) {
  RealRun run("-width=300 -height=200 -posx=50 -posy=60 -qaf=0");
  ASSERT_NE(run.dpy, nullptr);
  Geometry g{};
  std::string title;
  // Measured inside the callback, while the run has its window; after Go only the copies in g and
  // title are compared. The assertions on PosX and PosY then check that the preferences agree with
  // the real window.
  run.app.onInitView = [&](HookApp&) {
    g = WindowGeometry(run.dpy, run.Win());
    char* name = nullptr;
    if (XFetchName(run.dpy, run.Win(), &name) && name) {
      title = name;
      // XFetchName hands over memory that the caller must release, so the title is copied into the
      // string first.
      XFree(name);
    }
  };
  run.Go();
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 200);
  EXPECT_EQ(g.x, 50);
  EXPECT_EQ(g.y, 60);
  EXPECT_EQ(run.app.GetInt(IntPref::PosX), 50);
  EXPECT_EQ(run.app.GetInt(IntPref::PosY), 60);
  // The title starts with the program's name, so renaming this test's executable changes the
  // expected text.
  EXPECT_EQ(title, "shell_layers_test - Build 3.11.04.0172");
}

TEST(ShellWindow, FullScreenTakesTheScreenSize) {
  RealRun run("-fullscreen=1 -qaf=0");
  ASSERT_NE(run.dpy, nullptr);
  Geometry g{};
  run.app.onInitView = [&](HookApp&) { g = WindowGeometry(run.dpy, run.Win()); };
  run.Go();
  // These can be asked after the run because they come from the test's own connection, which stays
  // open until run is destroyed. Width and Height must have been overwritten with the same values,
  // as the options gave no size.
  const int sw = DisplayWidth(run.dpy, DefaultScreen(run.dpy));
  const int sh = DisplayHeight(run.dpy, DefaultScreen(run.dpy));
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  EXPECT_EQ(g.width, sw);
  EXPECT_EQ(g.height, sh);
  EXPECT_EQ(run.app.GetInt(IntPref::Width), sw);
  EXPECT_EQ(run.app.GetInt(IntPref::Height), sh);
}

TEST(ShellWindow, OversizedRequestIsHalvedUntilItFits) {
  RealRun run("-width=4000 -height=3000 -qaf=0");
  ASSERT_NE(run.dpy, nullptr);
  int sw = DisplayWidth(run.dpy, DefaultScreen(run.dpy));
  int sh = DisplayHeight(run.dpy, DefaultScreen(run.dpy));
  int w = 4000, h = 3000;
  // Works out the expected size separately from the shell. Both sides are halved together even if
  // only one is too large, which keeps the proportions: on a 1280 x 1024 screen 4000 x 3000
  // becomes 2000 x 1500, then 1000 x 750.
  while (w > sw || h > sh) {
    w /= 2;
    h /= 2;
  }
  Geometry g{};
  run.app.onInitView = [&](HookApp&) { g = WindowGeometry(run.dpy, run.Win()); };
  run.Go();
  EXPECT_EQ(g.width, w);
  EXPECT_EQ(g.height, h);
  EXPECT_EQ(run.app.GetInt(IntPref::Width), w) << "the surface's size";
  // The loop above would agree with the shell on any screen, so this pins one concrete result
  // where the screen size is known.
  if (sw == 1280 && sh == 1024) {
    EXPECT_EQ(w, 1000) << "halved twice";
  }
}

TEST(ShellWindow, RepeatedBringUpMakesWindowAndContextAgain) {
  RealRun run("-qaf=1 -width=100 -height=80");
  ASSERT_NE(run.dpy, nullptr);
  // One repeat means two bring-ups in all. With -qaf=1 the first delivers frames 0 and 1, and the
  // second adds frame 2, which makes the three frames expected below.
  run.app.SetInt(IntPref::InitRepeats, 1);
  unsigned long windows[2] = {0, 0};
  run.app.onInitView = [&](HookApp& app) {
    // The counter already includes the current call, so the first bring-up writes entry 0 and the
    // second entry 1. The array has room for exactly these two; raising InitRepeats needs a larger
    // one.
    windows[app.initViews - 1] = static_cast<unsigned long>(run.Win());
    EXPECT_EQ(WindowGeometry(run.dpy, run.Win()).width, 100);
  };
  run.app.clear[2] = 1.0f;
  unsigned char pixel[4] = {};
  run.app.onFrame = [&](HookApp& app, int frame) {
    // Frame numbers run on across the repeat, so frame 2 is the first one of the second context.
    // The read has to happen here, where that context is current. The blue clear value 1.0 reads
    // back as 255, whereas the zeroed buffer would stay 0 if nothing could be read.
    if (frame == 2) glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    (void)app;
  };
  run.Go();
  EXPECT_EQ(run.app.initViews, 2);
  EXPECT_EQ(run.app.frames, 3) << "two frames, then one after the repeat";
  EXPECT_NE(windows[0], windows[1]) << "a new window";
  EXPECT_EQ(pixel[2], 255) << "the new context draws";
}

TEST(ShellWindow, EscapeAndCloseRequestEndTheRun) {
  for (bool escape : {true, false}) {
    // No -qaf or -qat is given, so the options set no end and the run has to be ended by the event
    // itself.
    RealRun run("");
    ASSERT_NE(run.dpy, nullptr);
    // Atoms are shared by all clients of a server, so the values interned on the test's connection
    // are the ones the shell compares with.
    Atom protocols = XInternAtom(run.dpy, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(run.dpy, "WM_DELETE_WINDOW", False);
    run.app.onFrame = [&](HookApp& app, int frame) {
      // The event goes out once, during the third frame, when the window is already up and frames
      // are being drawn.
      if (frame != 2) return;
      if (escape) {
        run.Key(XK_Escape);
      } else {
        // What a window manager sends when the close button is clicked.
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = run.Win();
        ev.xclient.message_type = protocols;
        // Format 32 makes the receiver read the data as longs, which is why the atom and the time
        // are stored through data.l.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(del);
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever input that client has selected.
        XSendEvent(run.dpy, run.Win(), False, NoEventMask, &ev);
        XSync(run.dpy, False);
      }
      (void)app;
    };
    run.Go();
    // Frames count from 0, so a run that reached frame 2 has counted at least three.
    EXPECT_GT(run.app.frames, 2) << (escape ? "Escape" : "close");
    EXPECT_LT(run.app.frames, 2000) << (escape ? "Escape" : "close") << ": the event ended the run";
    EXPECT_TRUE(run.platform.quit);
  }
}

TEST(ShellWindow, F11WritesOneScreenshot) {
  RealRun run("-width=64 -height=48");
  ASSERT_NE(run.dpy, nullptr);
  run.app.clear[0] = 1.0f;
  bool spaceSent = false;
  run.app.onFrame = [&](HookApp& app, int frame) {
    if (frame == 1) run.Key(XK_F11);
    // Once the capture has been written, Space: a second capture from the same key would come
    // before Space arrives (X delivers events in order).
    if (!spaceSent && std::filesystem::exists(run.dir.File("QORShell0000.bmp"))) {
      run.Key(XK_space);
      spaceSent = true;
    }
    // Space arrives as Extra1. Seeing it proves that the earlier F11 events have been read too, so
    // a second file would exist by the time they are counted. Setting the limit to frame 0, which
    // has passed, then ends the run.
    if (spaceSent && app.ConsumeKey(ShellKey::Extra1)) app.SetInt(IntPref::QuitAfterFrame, 0);
  };
  run.Go();
  int files = 0;
  // The comparison adds 1 for a bitmap and 0 for other files, so whatever else lies in the folder
  // does not disturb the count.
  for (const auto& e : std::filesystem::directory_iterator(run.dir.path)) files += e.path().extension() == ".bmp";
  EXPECT_EQ(files, 1);
  // A BMP has 54 bytes of headers, and a row of 64 pixels at 3 bytes is 192 bytes, a multiple of 4
  // that needs no padding. The file is therefore 54 + 192 * 48 = 9270 bytes; a width whose row is
  // not a multiple of 4 would need padding added here.
  EXPECT_EQ(std::filesystem::file_size(run.dir.File("QORShell0000.bmp")), 54u + 64u * 3u * 48u);
}

TEST(ShellWindow, PointerPositionFollowsRealEvents) {
  RealRun run("-width=200 -height=100 -posx=0 -posy=0");
  ASSERT_NE(run.dpy, nullptr);
  float seen[2] = {-1.0f, -1.0f};
  bool leftHeld = false;
  bool outsideNull = false;
  int step = 0;
  run.app.onFrame = [&](HookApp& app, int) {
    const float* pos = static_cast<const float*>(app.GetHandle(HandlePref::PointerPosition));
    // Injected events reach the shell some frames later, so each step sends its input once and the
    // next one waits until the shell reports the result. Sending everything at once could let the
    // button or the exit hide the position being tested.
    switch (step) {
      case 0:
        // The window sits at the screen's origin, so screen and window coordinates are the same.
        // The position is given as a fraction of the size: 50 / 200 and 25 / 100 are both 0.25,
        // which a float holds exactly and which can be compared with == below.
        XTestFakeMotionEvent(run.dpy, DefaultScreen(run.dpy), 50, 25, CurrentTime);
        XSync(run.dpy, False);
        step = 1;
        break;
      case 1:  // the position this motion gives (the pointer may have been inside before)
        if (pos && pos[0] == 0.25f && pos[1] == 0.25f) {
          seen[0] = pos[0];
          seen[1] = pos[1];
          XTestFakeButtonEvent(run.dpy, 1, True, CurrentTime);
          XSync(run.dpy, False);
          step = 2;
        }
        break;
      case 2:
        if (app.GetInt(IntPref::PointerButtons) == kPointerLeft) {
          leftHeld = true;
          // The button is released while the pointer is still inside, and only then does the
          // pointer leave for (600, 500), well outside the 200 x 100 window.
          XTestFakeButtonEvent(run.dpy, 1, False, CurrentTime);
          XTestFakeMotionEvent(run.dpy, DefaultScreen(run.dpy), 600, 500, CurrentTime);
          XSync(run.dpy, False);
          step = 3;
        }
        break;
      case 3:
        // Outside the window the position handle is null rather than a stale or clamped position.
        // The button must be up as well, so both events have been handled before the run ends.
        if (!pos && app.GetInt(IntPref::PointerButtons) == 0) {
          outsideNull = true;
          app.SetInt(IntPref::QuitAfterFrame, 0);
        }
        break;
    }
  };
  run.Go();
  EXPECT_FLOAT_EQ(seen[0], 0.25f);
  EXPECT_FLOAT_EQ(seen[1], 0.25f);
  EXPECT_TRUE(leftHeld);
  EXPECT_TRUE(outsideNull);
}

TEST(ShellWindow, WheelNotchesArriveAsStepsNotButtons) {
  RealRun run("-width=200 -height=100 -posx=0 -posy=0");
  ASSERT_NE(run.dpy, nullptr);
  int steps = 0;
  int buttonsSeen = 0;
  int step = 0;
  run.app.onFrame = [&](HookApp& app, int) {
    // Gathers the bits of all frames, so a button that shows up in just one of them is still
    // caught at the end.
    buttonsSeen |= app.GetInt(IntPref::PointerButtons);
    switch (step) {
      case 0:  // over the window, then two notches up and three down
        XTestFakeMotionEvent(run.dpy, DefaultScreen(run.dpy), 50, 25, CurrentTime);
        // X reports the wheel as buttons 4 (up) and 5 (down), one press and release for each
        // notch.
        for (unsigned button : {4u, 4u, 5u, 5u, 5u}) {
          XTestFakeButtonEvent(run.dpy, button, True, CurrentTime);
          XTestFakeButtonEvent(run.dpy, button, False, CurrentTime);
        }
        XSync(run.dpy, False);
        step = 1;
        break;
      case 1:
        // The notches may be spread over several frames, so the consumed steps are added up. Taken
        // in order the sum goes 1, 2, 1, 0, -1; it first reaches -1 at the last notch, so the run
        // cannot stop too early.
        steps += app.ConsumeWheel();
        if (steps == -1) app.SetInt(IntPref::QuitAfterFrame, 0);
        break;
    }
  };
  run.Go();
  EXPECT_EQ(steps, -1);
  EXPECT_EQ(buttonsSeen, 0) << "wheel notches are not button presses";
}

TEST(ShellWindow, PixmapModeDrawsIntoTheWindow) {
  RealRun run("-qaf=1");
  ASSERT_NE(run.dpy, nullptr);
  run.app.SetBool(BoolPref::UsePixmaps, true);
  run.app.clear[0] = 0.0f;
  run.app.clear[1] = 1.0f;
  run.app.clear[2] = 0.0f;
  unsigned long pixel = 0;
  bool read = false;
  run.app.onFrame = [&](HookApp&, int frame) {
    if (frame != 1) return;  // frame 0 has been copied to the window by now
    // Requests of two connections are not ordered: wait until the shell's copy has been done.
    XSync(static_cast<Display*>(run.window.NativeDisplay()), False);
    // Reads one pixel from the middle of the 640 x 480 window over the test's connection, so it
    // sees what the server shows and not what the shell's context holds.
    XImage* image = XGetImage(run.dpy, run.Win(), 320, 240, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      pixel = XGetPixel(image, 0, 0);
      read = true;
      XDestroyImage(image);
    }
  };
  run.Go();
  // Without this, a failed XGetImage would look like a black pixel.
  ASSERT_TRUE(read);
  // The mask drops the bits above the 24 colour bits, which may hold anything in a 32-bit pixel.
  EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u) << std::hex << pixel;
  EXPECT_EQ(run.app.GetInt(IntPref::Width), 640) << "the pixmap surface's size";
}

TEST(ShellContext, UnmatchableRequestIsRelaxedInOrderThenFails) {
  // No config has a 64-bit colour buffer: pbuffer, stencil and both antialiasing steps are
  // given up one by one before the set-up fails.
  RealRun run("-cbpp=64 -aa=2");
  run.app.SetBool(BoolPref::PbufferRequested, true);
  run.app.SetBool(BoolPref::StencilRequested, true);
  // The capture has to start before the loop, since the failure is reported while RunStep is
  // working through the set-up.
  testing::internal::CaptureStderr();
  // Up to StopApp: the exit message box at the end is not part of this test.
  while (run.platform.state != RunState::StopApp && run.app.RunStep()) {
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.app.initViews, 0);
  // The relaxed values are written back to the preferences, so an application can see what it was
  // given up for. FsaaMode goes from 2 down to 0.
  EXPECT_FALSE(run.app.GetBool(BoolPref::PbufferRequested));
  EXPECT_FALSE(run.app.GetBool(BoolPref::StencilRequested));
  EXPECT_EQ(run.app.GetInt(IntPref::FsaaMode), 0);
  EXPECT_NE(err.find("Exit message has been set to: \"QORShell: Unable to create a context\n\".\nInitAPI failed!\n"),
            std::string::npos)
      << err;
}

TEST(ShellContext, SatisfiableRequestIsKept) {
  RealRun run("-aa=1 -qaf=0");
  run.app.SetBool(BoolPref::StencilRequested, true);
  int configId = 0;
  // Taken in InitView because the id is only looked for while a context exists.
  run.app.onInitView = [&](HookApp& app) { configId = app.GetInt(IntPref::ConfigId); };
  run.Go();
  EXPECT_EQ(run.app.initViews, 1);
  EXPECT_TRUE(run.app.GetBool(BoolPref::StencilRequested));
  EXPECT_EQ(run.app.GetInt(IntPref::FsaaMode), 1);
  EXPECT_EQ(run.app.GetInt(IntPref::EglMajor), 1);
  EXPECT_GE(run.app.GetInt(IntPref::EglMinor), 4);
  EXPECT_GT(configId, 0) << "the config in use while the context exists";
}

TEST(ShellEglLists, ConfigAttributes) {
  ShellPrefs p;
  ShellPrefsDefaults(p);
  // The buffer is not cleared, so only the first n entries mean anything. The count includes the
  // closing 0x3038, which is why the vectors compared here end with it.
  int32_t out[kEglMaxAttribs];
  int n = ShellEglConfigAttribs(p, 0, out);
  std::vector<int32_t> got(out, out + n);
  EXPECT_EQ(got, (std::vector<int32_t>{0x3029, 0, 0x3020, 0, 0x3025, 16, 0x3033, 0x4, 0x3040, 0x4, 0x3032, 0, 0x3038}));

  // Changes several preferences at once to show which pairs come and go: the 0x3025 pair
  // disappears with the depth buffer, a 0x3026 pair appears for the stencil, and 0x3020 carries
  // the 16 colour bits.
  p.zbufferRequested = false;
  p.stencilRequested = true;
  p.pbufferRequested = true;
  p.colourBits = 16;
  p.fsaaMode = 1;
  n = ShellEglConfigAttribs(p, 0, out);
  got.assign(out, out + n);
  EXPECT_EQ(got, (std::vector<int32_t>{0x3029, 0, 0x3020, 16, 0x3026, 8, 0x3033, 0x5, 0x3040, 0x4, 0x3032, 1, 0x3031, 2,
                                       0x3038}));
  p.fsaaMode = 2;
  n = ShellEglConfigAttribs(p, 0, out);
  // The last value before the closing entry is the sample count, which rises from 2 in mode 1 to 4
  // in mode 2.
  EXPECT_EQ(out[n - 2], 4);

  // A config id other than 0 replaces the whole selection: the preferences set above leave no
  // trace in the list.
  n = ShellEglConfigAttribs(p, 12, out);
  got.assign(out, out + n);
  EXPECT_EQ(got, (std::vector<int32_t>{0x3028, 12, 0x3038})) << "by id";
}

TEST(ShellEglLists, ContextAttributesCarryPriorityOnlyWithTheExtension) {
  struct Case {
    int priority;
    bool extension;
    std::vector<int32_t> expected;
  };
  // Priorities 0 and 1 have values of their own, while 2 and -4 share 0x3101. Without the
  // extension the whole 0x3100 pair is left out, whatever priority was asked for.
  const Case cases[] = {
      {0, true, {0x3098, 2, 0x3100, 0x3103, 0x3038}},
      {1, true, {0x3098, 2, 0x3100, 0x3102, 0x3038}},
      {2, true, {0x3098, 2, 0x3100, 0x3101, 0x3038}},
      {-4, true, {0x3098, 2, 0x3100, 0x3101, 0x3038}},
      {0, false, {0x3098, 2, 0x3038}},
  };
  for (const Case& c : cases) {
    ShellPrefs p;
    ShellPrefsDefaults(p);
    p.priority = c.priority;
    int32_t out[kEglMaxAttribs];
    int n = ShellEglContextAttribs(p, c.extension, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + n), c.expected) << c.priority << " " << c.extension;
  }
}

TEST(ShellEglLists, ExtensionMustBeAWholeWord) {
  struct Case {
    const char* list;
    const char* name;
    bool present;
  };
  // Only a space separates words, so a tab does not. A partial hit must not end the search: in the
  // rows with two words, the second one still has to be found after the first has failed at its
  // start or its end. An empty name, a name with a space in it and a null list give false.
  const Case cases[] = {
      {"EGL_VDR_context_priority", "EGL_VDR_context_priority", true},
      {"A EGL_VDR_context_priority B", "EGL_VDR_context_priority", true},
      {"A EGL_VDR_context_priority", "EGL_VDR_context_priority", true},
      {"EGL_VDR_context_priority_x", "EGL_VDR_context_priority", false},
      {"xEGL_VDR_context_priority", "EGL_VDR_context_priority", false},
      {"xEGL_VDR_context_priority EGL_VDR_context_priority", "EGL_VDR_context_priority", true},
      {"EGL_VDR_context_priority_x EGL_VDR_context_priority", "EGL_VDR_context_priority", true},
      {"A\tEGL_VDR_context_priority", "EGL_VDR_context_priority", false},
      {"", "EGL_X", false},
      {"EGL_X", "", false},
      {"EGL_X EGL_Y", "EGL_X EGL_Y", false},
      {nullptr, "EGL_X", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShellEglHasWord(c.list, c.name), c.present) << (c.list ? c.list : "(null)") << " / " << c.name;
}

TEST(ShellEglLists, ErrorNames) {
  EXPECT_STREQ(ShellEglErrorName(0x3000), "EGL_SUCCESS");
  EXPECT_STREQ(ShellEglErrorName(0x3009), "EGL_BAD_MATCH");
  EXPECT_STREQ(ShellEglErrorName(0x300D), "EGL_BAD_SURFACE");
  EXPECT_STREQ(ShellEglErrorName(0x300E), "unknown") << "a lost context has no name here";
  // One below the first named code; together with 0x300E, one above the last, it checks both ends
  // of the range.
  EXPECT_STREQ(ShellEglErrorName(0x2FFF), "unknown");
  EXPECT_STREQ(ShellEglErrorName(0), "unknown");
}
