// The demo programs run as real programs on the test display (X11, and Wayland in
// demo_program_test_wayland), beside a small scene written with the scene writer and a
// generated MP3: what the frames show at placed music times, the
// end of the time line, the antialiasing request, and each fatal start-up condition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "DemoScene.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/ProgramWindows.h"
#include "Mp3Fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Result {
  int exitCode = -1;     // -1: ended by a signal
  std::string output;    // standard output and standard error
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 66 seconds of a quiet tone (the whole time line and its lead-in), made once.
const std::vector<uint8_t>& Soundtrack() {
  static const std::vector<uint8_t> mp3 =
      MoxTest::EncodeMp3(MoxTest::SineTone(16000, 1, 16000 * 66, 220.0), 16000, 1);
  return mp3;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder with copies of the programs and their data: "skellington/skellington.MOX",
// "skellington/skellington.aug" and "soundtrack.mp3".
class Player {
 public:
  Player() {
    char tmpl[] = "/tmp/mox-demo-XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    dir = std::string(made ? made : "/tmp") + "/";
    for (const char* exe : {MOX_PLAYER, MOX_PLAYER_NOAA, MOX_REPEAT_APP}) {
      const std::string copy = dir + fs::path(exe).filename().string();
      fs::copy_file(exe, copy);
      fs::permissions(copy, fs::perms::owner_all);
    }
    fs::create_directory(dir + "skellington");
    EXPECT_TRUE(DemoTest::WriteScene(dir + "skellington/skellington.MOX"));
    WriteBytes(dir + "skellington/skellington.aug", "+MATERIAL red\nSPECULAR_LEVEL 0\n");
    const std::vector<uint8_t>& mp3 = Soundtrack();
    EXPECT_FALSE(mp3.empty());
    WriteBytes(dir + "soundtrack.mp3", std::string(mp3.begin(), mp3.end()));
  }
  ~Player() { fs::remove_all(dir); }

  // Runs a program of the folder. `whileRunning`, when given, is called once after the start
  // and returns when the program can be waited for.
  Result Run(const std::vector<std::string>& args, bool withDisplay = true,
             const std::function<void(pid_t)>& whileRunning = nullptr,
             const std::string& program = "MoxPlayer-noaa") {
    // As in a desktop session, the programs are told where the session bus is (none here).
    // Without an address, libdbus (started by SDL's audio) would launch a bus through the X
    // display, which on the test display only leaks inside libdbus.
    testsupport::ChildOptions options;
    options.display = withDisplay;
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) options.env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    Result r;
    testsupport::ChildProgram child(dir);
    if (!child.Start(dir + program, args, options)) {
      ADD_FAILURE() << child.Why();
      return r;
    }
    running = &child;
    if (whileRunning) whileRunning(child.Pid());
    running = nullptr;
    // No run may hang: two minutes is far beyond any of them.
    r.exitCode = child.Wait(120);
    if (child.Running()) ADD_FAILURE() << "the program did not end";
    child.Kill();
    r.output = child.Out();
    return r;
  }

  // Runs with a small window, captures frame `frame` (the first is 0) and returns it as BGR
  // rows, bottom row first (empty when there is no capture).
  std::vector<unsigned char> Capture(std::vector<std::string> args, int frame, Result* result = nullptr,
                                     const std::string& program = "MoxPlayer-noaa",
                                     const char* bmpName = "QORShell0000.bmp") {
    for (const char* a : {"-fullscreen=0", "-posx=0", "-posy=0"}) args.push_back(a);
    args.push_back("-width=" + std::to_string(kWidth));
    args.push_back("-height=" + std::to_string(kHeight));
    args.push_back("-c=" + std::to_string(frame));
    args.push_back("-qaf=" + std::to_string(frame));
    Result r = Run(args, true, nullptr, program);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (result) *result = r;
    const std::string bmp = dir + bmpName;
    std::ifstream in(bmp, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(bmp);
    if (b.size() != 54u + kWidth * 3u * kHeight) {
      ADD_FAILURE() << "no capture of " << kWidth << " x " << kHeight << " (" << b.size() << " bytes)\n" << r.output;
      return {};
    }
    return std::vector<unsigned char>(b.begin() + 54, b.end());
  }

  // From `whileRunning`: waits until the running program's output holds `text` (30 s at most).
  bool WaitForOutput(const std::string& text) const { return running && running->WaitForText(text, 1, 30); }

  std::string dir;  // with a trailing '/'

 private:
  testsupport::ChildProgram* running = nullptr;
};

struct Colour {
  int r, g, b;
};

// The pixel where the point (x, y, 0) of the scene lands in a capture.
Colour At(const std::vector<unsigned char>& frame, float x, float y) {
  const double f = 1.0 / std::tan(DemoTest::kCameraFov * 0.5);
  const double aspect = double(kWidth) / double(kHeight);
  const int col = int((f * x / DemoTest::kCameraDistance + 1.0) * 0.5 * kWidth);
  const int row = int((f * aspect * y / DemoTest::kCameraDistance + 1.0) * 0.5 * kHeight);
  const size_t at = (size_t(row) * kWidth + size_t(col)) * 3;
  if (frame.size() < at + 3) return {-1, -1, -1};
  return {frame[at + 2], frame[at + 1], frame[at + 0]};
}

bool IsRed(Colour c) { return c.r > 100 && c.g < 60 && c.b < 60; }
bool IsGreen(Colour c) { return c.g > 100 && c.r < 60 && c.b < 60; }
bool IsBlue(Colour c) { return c.b > 100 && c.r < 60 && c.g < 60; }
bool IsBlack(Colour c) { return c.r < 16 && c.g < 16 && c.b < 16; }

std::string Show(Colour c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

TEST(DemoProgram, FramesShowTheSceneAtThePlacedMusicTime) {
  Player player;
  // The first frame (number 0) is captured: its time is read as the music starts. A later
  // frame's time adds the time the frames before it took to draw, which on a loaded machine
  // (the shaders are compiled at the first draw) can be seconds: the quad has then moved on.
  // Halfway through the first shot: the bone has moved the skinned quad down by 1.5, and
  // "syphus" is still hidden.
  std::vector<unsigned char> shot0 = player.Capture({"-t=5647"}, 0);
  ASSERT_FALSE(shot0.empty());
  EXPECT_TRUE(IsRed(At(shot0, -2.5f, 0.0f))) << "backdrop " << Show(At(shot0, -2.5f, 0.0f));
  EXPECT_TRUE(IsGreen(At(shot0, 0.0f, 1.25f))) << "skinned quad, moved " << Show(At(shot0, 0.0f, 1.25f));
  EXPECT_TRUE(IsBlack(At(shot0, 0.0f, 3.0f))) << "where it was at frame 0 " << Show(At(shot0, 0.0f, 3.0f));
  EXPECT_TRUE(IsBlack(At(shot0, 2.5f, 0.0f))) << "syphus hidden " << Show(At(shot0, 2.5f, 0.0f));

  // In the last shot "syphus" shows.
  std::vector<unsigned char> shot7 = player.Capture({"-t=49000"}, 0);
  ASSERT_FALSE(shot7.empty());
  EXPECT_TRUE(IsBlue(At(shot7, 2.5f, 0.0f))) << "syphus shown " << Show(At(shot7, 2.5f, 0.0f));
  EXPECT_TRUE(IsRed(At(shot7, -2.5f, 0.0f))) << Show(At(shot7, -2.5f, 0.0f));

  // Without a start time the first frames fall in the lead-in: only cleared.
  std::vector<unsigned char> leadIn = player.Capture({}, 0);
  ASSERT_FALSE(leadIn.empty());
  for (float x : {-2.5f, 0.0f, 2.5f})
    EXPECT_TRUE(IsBlack(At(leadIn, x, 0.0f))) << x << " " << Show(At(leadIn, x, 0.0f));
}

TEST(DemoProgram, HoldDrawsTheHeldMomentAndBadTimesAreWarnedAndIgnored) {
  Player player;
  Result r;
  // "-hold" wins over "-t": the last shot's moment, where "syphus" shows.
  std::vector<unsigned char> held = player.Capture({"-t=5647", "-hold=49000"}, 2, &r);
  ASSERT_FALSE(held.empty()) << r.output;
  EXPECT_TRUE(IsBlue(At(held, 2.5f, 0.0f))) << "syphus shown " << Show(At(held, 2.5f, 0.0f));

  // Times past the time line's end or not a number are ignored with a warning: the run starts
  // at the beginning, in the lead-in.
  std::vector<unsigned char> plain = player.Capture({"-hold=62117", "-t=12x"}, 0, &r);
  ASSERT_FALSE(plain.empty()) << r.output;
  EXPECT_TRUE(Has(r.output, "Ignoring -hold=62117: give the time in milliseconds, 0 to 62116.")) << r.output;
  EXPECT_TRUE(Has(r.output, "Ignoring -t=12x")) << r.output;
  EXPECT_TRUE(IsBlack(At(plain, 2.5f, 0.0f))) << Show(At(plain, 2.5f, 0.0f));

  // A held moment is silent and does not load the music: a track that cannot be read stops
  // only a run that plays it.
  WriteBytes(player.dir + "soundtrack.mp3", std::string(5000, 'x'));
  held = player.Capture({"-hold=49000"}, 2, &r);
  ASSERT_FALSE(held.empty()) << r.output;
  EXPECT_TRUE(IsBlue(At(held, 2.5f, 0.0f))) << "syphus shown " << Show(At(held, 2.5f, 0.0f));
  EXPECT_FALSE(Has(r.output, "Could not load track.")) << r.output;
}

TEST(DemoProgram, SceneWithoutLightAndWithFewerCamerasStillDraws) {
  Player player;
  DemoTest::SceneOptions sparse;
  sparse.lights = 0;
  sparse.cameras = 3;  // the last shot names camera 5
  ASSERT_TRUE(DemoTest::WriteScene(player.dir + "skellington/skellington.MOX", sparse));
  // The first frame: its time is where -t puts it (see FramesShowTheSceneAtThePlacedMusicTime).
  std::vector<unsigned char> frame = player.Capture({"-t=49000"}, 0);
  ASSERT_FALSE(frame.empty());
  // Unlit: the ambient part of the colours alone.
  const Colour red = At(frame, -2.5f, 0.0f), blue = At(frame, 2.5f, 0.0f);
  EXPECT_TRUE(red.r > 20 && red.r > 2 * red.g && red.r > 2 * red.b) << Show(red);
  EXPECT_TRUE(blue.b > 20 && blue.b > 2 * blue.r && blue.b > 2 * blue.g) << Show(blue);
  EXPECT_TRUE(IsBlack(At(frame, 0.0f, -3.5f))) << "below the quads: cleared";
}

TEST(DemoProgram, RepeatedBringUpBuildsTheEngineObjectsAfreshAndDrawsWithThem) {
  Player player;
  Result r;
  // Frame 2 is the last of the first bring-up and the first of the second: the second
  // capture is drawn with the objects of the second bring-up.
  std::vector<unsigned char> frame = player.Capture({"-t=5647"}, 2, &r, "mox_demo_repeat_app", "QORShell0001.bmp");
  ASSERT_FALSE(frame.empty());
  EXPECT_TRUE(Has(r.output, "RepeatApp: InitView 1: 2 geometries, 3 materials, 1 lights\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "RepeatApp: InitView 2: 2 geometries, 3 materials, 1 lights\n"))
      << "the earlier objects are released, not added to\n" << r.output;
  EXPECT_TRUE(IsRed(At(frame, -2.5f, 0.0f))) << Show(At(frame, -2.5f, 0.0f));
  EXPECT_TRUE(IsGreen(At(frame, 0.0f, 1.25f))) << Show(At(frame, 0.0f, 1.25f));
}

TEST(DemoProgram, EndsByItselfAfterTheLastShotSavingItsMiddleFrame) {
  Player player;
  const auto start = std::chrono::steady_clock::now();
  // Started past the middle of the last shot: "-shots=1" saves that shot's frame at once.
  Result r = player.Run({"-fullscreen=0", "-width=160", "-height=120", "-t=61900", "-shots=1"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The time line's end, not the 66-second wall-clock limit, ended it.
  EXPECT_LT(seconds.count(), 60) << r.output;
  EXPECT_FALSE(Has(r.output, "Exit message")) << r.output;
  EXPECT_EQ(fs::file_size(player.dir + "shot0000.bmp"), 54u + 160u * 3u * 120u);
  EXPECT_FALSE(fs::exists(player.dir + "shot0001.bmp")) << "one frame per shot";
}

// A shot whose second half gets no frame is still saved, drawn at its middle: recorded at two
// frames a second, the frames at 1000 and 1500 ms fall around the second half (1200 to 1400
// ms) of a 400 ms shot through "cam1", which has "syphus" at its centre.
TEST(DemoProgram, AShotWhoseSecondHalfGotNoFrameIsSavedDrawnAtItsMiddle) {
  Player player;
  WriteBytes(player.dir + "short.toml",
             "scene = \"skellington/skellington.MOX\"\nmusic = \"soundtrack.mp3\"\nlead_in = 0\n"
             "shots = [{ camera = \"cam0\", length = 1000 }, { camera = \"cam1\", length = 400 },\n"
             "         { camera = \"cam0\", length = 1000 }]\n");
  const Result r = player.Run({"-demo=" + player.dir + "short.toml", "-shots=1", "-record=" + player.dir + "rec/",
                               "-fps=2", "-fullscreen=0", "-width=" + std::to_string(kWidth),
                               "-height=" + std::to_string(kHeight)});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::vector<unsigned char>> shots;
  for (int i = 0; i < 3; ++i) {
    const std::string bmp = ReadText(player.dir + "shot000" + std::to_string(i) + ".bmp");
    ASSERT_EQ(bmp.size(), 54u + kWidth * 3u * kHeight) << "shot " << i << "\n" << r.output;
    shots.emplace_back(bmp.begin() + 54, bmp.end());
  }
  EXPECT_FALSE(fs::exists(player.dir + "shot0003.bmp")) << "one frame per shot";
  EXPECT_TRUE(IsRed(At(shots[0], -2.5f, 0.0f))) << "cam0: the backdrop " << Show(At(shots[0], -2.5f, 0.0f));
  EXPECT_TRUE(IsBlue(At(shots[1], 0.0f, 0.0f))) << "cam1: syphus " << Show(At(shots[1], 0.0f, 0.0f));
  EXPECT_TRUE(IsRed(At(shots[2], -2.5f, 0.0f))) << "cam0 again " << Show(At(shots[2], -2.5f, 0.0f));
}

TEST(DemoProgram, OnlyMoxPlayerRequestsAntialiasing) {
  Player player;
  const std::vector<std::string> args = {"-info", "-qaf=0", "-fullscreen=0", "-width=160", "-height=120"};
  Result aa = player.Run(args, true, nullptr, "MoxPlayer");
  Result noaa = player.Run(args, true, nullptr, "MoxPlayer-noaa");
  ASSERT_EQ(aa.exitCode, 0) << aa.output;
  ASSERT_EQ(noaa.exitCode, 0) << noaa.output;
  EXPECT_TRUE(Has(aa.output, "FSAAMode requested: 2\n")) << aa.output;
  EXPECT_TRUE(Has(noaa.output, "FSAAMode requested: 0\n")) << noaa.output;
  for (const Result* r : {&aa, &noaa}) {
    EXPECT_TRUE(Has(r->output, "Window Width:  160\n")) << "options win over the demo's 1024 x 768";
    EXPECT_FALSE(Has(r->output, "Exit message")) << r->output;
  }
}

// Start-up failures happen before the window opens; without a display the exit message goes
// to standard error under the program's name.
TEST(DemoProgram, FatalStartUpConditionsEndWithTheirMessage) {
  struct Case {
    const char* what;
    std::function<void(Player&)> spoil;
    const char* exitMessage;  // null: none
    const char* logged;       // null: nothing required
  } cases[] = {
      {"missing scene", [](Player& p) { fs::remove(p.dir + "skellington/skellington.MOX"); },
       "Could not load the skellington.", "[ KEEL ] ERROR : Couldn't load : skellington.MOX\n"},
      {"truncated scene",
       [](Player& p) { fs::resize_file(p.dir + "skellington/skellington.MOX", 100); },
       "Could not load the skellington.", "[ KEEL ] ERROR : Couldn't load : skellington.MOX\n"},
      {"no camera",
       [](Player& p) {
         DemoTest::SceneOptions none;
         none.cameras = 0;
         ASSERT_TRUE(DemoTest::WriteScene(p.dir + "skellington/skellington.MOX", none));
       },
       "Could not load the thing.", "[ KEEL ] ERROR : The scene does not contain a camera.\n"},
      {"missing overrides", [](Player& p) { fs::remove(p.dir + "skellington/skellington.aug"); },
       nullptr, "[ KEEL ] ERROR : Couldn't load 'skellington.aug'.\n"},
      {"missing music", [](Player& p) { fs::remove(p.dir + "soundtrack.mp3"); }, "Could not load track.", nullptr},
      {"music only in the scene folder",
       [](Player& p) { fs::rename(p.dir + "soundtrack.mp3", p.dir + "skellington/soundtrack.mp3"); },
       "Could not load track.", nullptr},
      {"music that is no MP3", [](Player& p) { WriteBytes(p.dir + "soundtrack.mp3", std::string(5000, 'x')); },
       "Could not load track.", nullptr},
  };
  for (const Case& c : cases) {
    Player player;
    c.spoil(player);
    Result r = player.Run({"-qaf=0"}, false);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    if (c.exitMessage) {
      EXPECT_TRUE(Has(r.output, std::string("MoxPlayer-noaa: ") + c.exitMessage + "\n")) << c.what << "\n" << r.output;
    } else {
      EXPECT_FALSE(Has(r.output, "MoxPlayer-noaa: ")) << c.what << "\n" << r.output;
      EXPECT_FALSE(Has(r.output, "Exit message")) << c.what << "\n" << r.output;
    }
    if (c.logged) {
      EXPECT_TRUE(Has(r.output, c.logged)) << c.what << "\n" << r.output;
    }
    EXPECT_FALSE(Has(r.output, "InitOS")) << c.what << ": stopped before the window\n" << r.output;
  }
}

// X11 shows the exit message in a box that a key closes; Wayland has no message box: the
// message goes to standard error under the program's name.
TEST(DemoProgram, MissingOverrideTextureFailsTheViewWithTheExitMessage) {
  Player player;
  WriteBytes(player.dir + "skellington/skellington.aug", "+MATERIAL red\nNORMAL_BUMP missing.png\n");
  testsupport::MessageBoxAnswer box;
  std::function<void(pid_t)> answer;
  if (!testsupport::OnWayland()) answer = [&](pid_t pid) { box = testsupport::AnswerMessageBox(pid); };
  Result r = player.Run({"-fullscreen=0", "-width=160", "-height=120", "-qaf=5"}, true, answer);
  if (testsupport::OnWayland()) {
    EXPECT_TRUE(Has(r.output, "MoxPlayer-noaa: Failed loading textures.\n")) << r.output;
  } else {
    ASSERT_TRUE(box.shown) << "no message box appeared\n" << r.output;
    EXPECT_EQ(box.title, "MoxPlayer-noaa");
  }
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Exit message has been set to: \"Failed loading textures.\".\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "missing.qor")) << "the renderer names the file it could not load\n" << r.output;
}

// --- Demo files --------------------------------------------------------------------------------

// A demo file on the test scene: one long shot; "syphus" shown while the track "flash" is 1.
// The run ends `limit` ms after its first frame.
std::string LiveDemo(const std::string& camera, int flash, const std::string& extra = "", int limit = 300000) {
  return "scene = \"skellington/skellington.MOX\"\nmusic = \"soundtrack.mp3\"\nwall_clock_limit = " +
         std::to_string(limit) + "\n"
         "shots = [{ camera = " + camera + ", length = 60000 }]\n" + extra +
         "[tracks]\nflash = { step = [[0, " + std::to_string(flash) + "]] }\n"
         "[[effects]]\nnodes = [\"syphus\"]\nshow = \"flash\"\n";
}

// The program's window on the test display, captured as Capture does: BGR rows, bottom first.
std::vector<unsigned char> GrabWindow(Display* dpy, Window w) {
  XImage* image = XGetImage(dpy, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<unsigned char> bgr(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long p = XGetPixel(image, x, kHeight - 1 - y);
      unsigned char* at = &bgr[(size_t(y) * kWidth + size_t(x)) * 3];
      at[0] = (unsigned char)(p & 0xff);
      at[1] = (unsigned char)((p >> 8) & 0xff);
      at[2] = (unsigned char)((p >> 16) & 0xff);
    }
  XDestroyImage(image);
  return bgr;
}

// Grabs the window until `shows` holds (true), or gives up after 30 s or when the program ends.
bool WaitForPicture(Display* dpy, Window w, pid_t pid, const std::function<bool(const std::vector<unsigned char>&)>& shows) {
  bool shown = false;
  testsupport::WaitUntil(30, [&] { return testsupport::ProcessEnded(pid) || (shown = shows(GrabWindow(dpy, w))); });
  return shown;
}

// Tells when a program has read a file: the file opened without writing and closed again.
// Set up before the change whose reading it waits for.
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(m_fd, 0);
    if (m_fd >= 0) {
      EXPECT_GE(inotify_add_watch(m_fd, path.c_str(), IN_CLOSE_NOWRITE), 0) << path;
    }
  }
  ~ReadWatch() {
    if (m_fd >= 0) close(m_fd);
  }
  // True once the file has been read since the watch began (or the last call), within 30 s.
  bool WaitForRead() {
    return testsupport::WaitUntil(30, [&] {
      alignas(inotify_event) char events[4096];
      return read(m_fd, events, sizeof events) > 0;
    });
  }

 private:
  int m_fd;
};

// Replaces a file as editors do: a new file renamed over the old one.
void SaveAsAnEditorDoes(const std::string& path, const std::string& bytes) {
  WriteBytes(path + ".swp", bytes);
  fs::rename(path + ".swp", path);
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The music times of the "Reloaded ..." lines of a run's output, in order.
std::vector<long> ReloadTimes(const std::string& output) {
  std::vector<long> times;
  const std::string key = " at music time ";
  for (size_t at = output.find("Reloaded "); at != std::string::npos; at = output.find("Reloaded ", at + 1)) {
    const size_t t = output.find(key, at);
    if (t != std::string::npos) times.push_back(std::atol(output.c_str() + t + key.size()));
  }
  return times;
}

TEST(DemoProgram, PlaysADemoFileWithItsPathsRelativeToIt) {
  Player player;
  fs::create_directory(player.dir + "demos");
  WriteBytes(player.dir + "demos/mine.toml",
             "scene = \"../skellington/skellington.MOX\"\nmusic = \"../soundtrack.mp3\"\n"
             "shots = [{ camera = \"cam1\", length = 5000 }]\n[tracks]\non = { step = [[0, 0], [2000, 1]] }\n"
             "[[effects]]\nnodes = \"syphus\"\nshow = \"on\"\n");
  // cam1 looks straight at "syphus", shown from 2000 ms on.
  std::vector<unsigned char> held = player.Capture({"-demo=" + player.dir + "demos/mine.toml", "-hold=2500"}, 2);
  ASSERT_FALSE(held.empty());
  EXPECT_TRUE(IsBlue(At(held, 0.0f, 0.0f))) << Show(At(held, 0.0f, 0.0f));
  EXPECT_TRUE(IsBlack(At(held, 2.5f, 0.0f))) << "right of syphus: nothing " << Show(At(held, 2.5f, 0.0f));
  std::vector<unsigned char> before = player.Capture({"-demo=" + player.dir + "demos/mine.toml", "-hold=1999"}, 2);
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(IsBlack(At(before, 0.0f, 0.0f))) << "not yet shown " << Show(At(before, 0.0f, 0.0f));
  // -t and -hold take the file's time line: 5000 ms is its end.
  Result r;
  player.Capture({"-demo=" + player.dir + "demos/mine.toml", "-hold=5001"}, 2, &r);
  EXPECT_TRUE(Has(r.output, "Ignoring -hold=5001: give the time in milliseconds, 0 to 5000.")) << r.output;

  // A name alone that the current folder lacks is the demo beside the program (or installed
  // with it), its paths relative to it.
  std::string beside = ReadText(player.dir + "demos/mine.toml");
  for (size_t at; (at = beside.find("../")) != std::string::npos;) beside.erase(at, 3);
  WriteBytes(player.dir + "beside.toml", beside);
  const std::string cwd = fs::current_path();
  fs::current_path(player.dir + "demos");
  std::vector<unsigned char> shipped = player.Capture({"-demo=beside.toml", "-hold=2500"}, 2);
  fs::current_path(cwd);
  ASSERT_FALSE(shipped.empty());
  EXPECT_TRUE(IsBlue(At(shipped, 0.0f, 0.0f))) << Show(At(shipped, 0.0f, 0.0f));
}

TEST(DemoProgram, ABadDemoFileEndsTheRunWithItsErrorBeforeAnythingPlays) {
  struct Case {
    const char* what;
    std::string file;     // written as "demo.toml" unless empty
    std::string option;
    std::string message;  // after "MoxPlayer-noaa: "
  } cases[] = {
      {"no such file", "", "-demo=nothere.toml", "cannot open nothere.toml: No such file or directory"},
      {"no file named", "", "-demo=", "-demo: give a demo file, -demo=FILE."},
      {"unknown key", LiveDemo("0", 1, "camra = 2\n"), "-demo=demo.toml",
       "demo.toml:5:1: unknown key 'camra' in the demo file (expected scene, overrides, music, lead_in, tempo, end, "
       "wall_clock_limit, shots, tracks or effects)"},
      {"a camera the scene lacks", LiveDemo("\"cam8\"", 1), "-demo=demo.toml",
       "demo.toml:4:21: the scene has no camera named 'cam8'"},
      {"a node the scene lacks", LiveDemo("0", 1, "[[effects]]\nnodes = \"syphus2\"\nspin = 1\n"), "-demo=demo.toml",
       "demo.toml:6:9: the scene has no mesh node named 'syphus2'"},
      {"a scene that is not there", "scene = \"none.MOX\"\nmusic = \"soundtrack.mp3\"\nshots = [{camera = 0, length = 1}]\n",
       "-demo=demo.toml", "Could not load the scene 'none.MOX'."},
  };
  for (const Case& c : cases) {
    Player player;
    if (!c.file.empty()) WriteBytes(player.dir + "demo.toml", c.file);
    // The program runs in the player's folder: relative names are relative to it.
    const std::string cwd = fs::current_path();
    fs::current_path(player.dir);
    Result r = player.Run({c.option, "-qaf=0"}, false);
    fs::current_path(cwd);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "MoxPlayer-noaa: " + c.message + "\n")) << c.what << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "InitOS")) << c.what << ": stopped before the window\n" << r.output;
  }
}

// The live-reload test: the demo plays a demo file; the file is changed twice while it plays
// (another camera and another key; then the key back); each change shows in the window, and
// the program goes on at the music time it had, without a restart.
TEST(DemoProgram, ChangesToTheDemoFileShowWhileItPlaysAndTheMusicGoesOn) {
  if (testsupport::OnWayland()) GTEST_SKIP() << "the window is read through X11: it runs in demo_program_test";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler(testsupport::IgnoreXErrors);
  Player player;
  const std::string demo = player.dir + "live.toml";
  WriteBytes(demo, LiveDemo("0", 0));
  bool first = false, changed = false, changedBack = false;
  pid_t running = 0;
  // -v: the "Reloaded ..." lines are progress messages.
  Result r = player.Run({"-v", "-demo=" + demo, "-t=20000", "-fullscreen=0", "-posx=0", "-posy=0",
                         "-width=" + std::to_string(kWidth), "-height=" + std::to_string(kHeight)},
                        true, [&](pid_t pid) {
    running = pid;
    const Window w = testsupport::FindWindowOfProcess(dpy, pid, false);
    if (w) {
      // Camera 0, "syphus" hidden: where it stands, black; the backdrop red.
      first = WaitForPicture(dpy, w, pid, [](const std::vector<unsigned char>& f) {
        return IsRed(At(f, -2.5f, 0.0f)) && IsBlack(At(f, 2.5f, 0.0f));
      });
      // cam1 and the key at 1: "syphus" fills the middle, nothing right of it.
      SaveAsAnEditorDoes(demo, LiveDemo("1", 1));
      changed = first && WaitForPicture(dpy, w, pid, [](const std::vector<unsigned char>& f) {
        return IsBlue(At(f, 0.0f, 0.0f)) && IsBlack(At(f, 2.5f, 0.0f));
      });
      // The key back to 0, written in place: the middle black again.
      WriteBytes(demo, LiveDemo("1", 0));
      changedBack = changed && WaitForPicture(dpy, w, pid, [](const std::vector<unsigned char>& f) {
        return IsBlack(At(f, 0.0f, 0.0f)) && IsRed(At(f, -5.0f, 0.0f));
      });
      // A short wall-clock limit ends the run: one more change.
      WriteBytes(demo, LiveDemo("1", 0, "", 1));
    }
  });
  XCloseDisplay(dpy);
  EXPECT_TRUE(first) << r.output;
  EXPECT_TRUE(changed) << "the new camera and key did not show\n" << r.output;
  EXPECT_TRUE(changedBack) << "the key back did not show\n" << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // One process all along, the music going on from where -t put it.
  const std::vector<long> times = ReloadTimes(r.output);
  ASSERT_GE(times.size(), 2u) << r.output;
  EXPECT_GE(times[0], 20000) << r.output;
  EXPECT_GT(times[1], times[0]) << r.output;
  EXPECT_TRUE(Has(r.output, "Reloaded the time line at music time")) << r.output;
}

// A demo file that no longer reads leaves the last good demo playing and says why once; a
// changed scene shows (the demo file alone being broken does not stop it).
TEST(DemoProgram, ABrokenDemoFileKeepsTheLastGoodOneAndAChangedSceneShows) {
  if (testsupport::OnWayland()) GTEST_SKIP() << "the window is read through X11: it runs in demo_program_test";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler(testsupport::IgnoreXErrors);
  Player player;
  const std::string demo = player.dir + "live.toml";
  WriteBytes(demo, LiveDemo("1", 1));
  bool blue = false, stillBlue = false, white = false, saidOnce = false, readAgain = false;
  Result r = player.Run({"-v", "-demo=" + demo, "-fullscreen=0", "-posx=0", "-posy=0", "-width=" + std::to_string(kWidth),
                         "-height=" + std::to_string(kHeight), "-hold=1000"},
                        true, [&](pid_t pid) {
    const Window w = testsupport::FindWindowOfProcess(dpy, pid, false);
    if (w) {
      auto middleIs = [](bool (*is)(Colour)) {
        return [is](const std::vector<unsigned char>& f) { return is(At(f, 0.0f, 0.0f)); };
      };
      blue = WaitForPicture(dpy, w, pid, middleIs(IsBlue));
      // Broken twice in the same way (a camera name without its closing quote): the first
      // time is said, which shows it was read; the second is read too before going on.
      WriteBytes(demo, LiveDemo("\"cam1", 0));
      saidOnce = player.WaitForOutput("(the demo plays on as it was)");
      ReadWatch read(demo);
      WriteBytes(demo, LiveDemo("\"cam1", 0));
      readAgain = read.WaitForRead();
      stillBlue = blue && IsBlue(At(GrabWindow(dpy, w), 0.0f, 0.0f));
      // The scene changes: "syphus" white.
      DemoTest::SceneOptions o;
      o.whiteSyphus = true;
      DemoTest::WriteScene(player.dir + "skellington/skellington.MOX.new", o);
      fs::rename(player.dir + "skellington/skellington.MOX.new", player.dir + "skellington/skellington.MOX");
      white = WaitForPicture(dpy, w, pid, middleIs([](Colour c) { return c.r > 150 && c.g > 150 && c.b > 150; }));
      WriteBytes(demo, LiveDemo("1", 1, "", 1));
    }
  });
  XCloseDisplay(dpy);
  EXPECT_TRUE(blue) << r.output;
  EXPECT_TRUE(saidOnce) << "the broken file was not reported\n" << r.output;
  EXPECT_TRUE(readAgain) << "the second change was not read\n" << r.output;
  EXPECT_TRUE(stillBlue) << "the last good demo plays on\n" << r.output;
  EXPECT_TRUE(white) << "the changed scene did not show\n" << r.output;
  const std::string error =
      "live.toml:4:45: Error while parsing string: unescaped control characters other than TAB (U+0009) are "
      "explicitly prohibited (the demo plays on as it was)";
  // Said once, as often as the one scene reload is (the log writes each line to both standard
  // output and standard error, which the run's output holds together).
  const int reloads = Count(r.output, "Reloaded the scene and the time line");
  EXPECT_GE(reloads, 1) << r.output;
  EXPECT_EQ(Count(r.output, error), reloads) << "said once\n" << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A reload that catches a file half-written: the scene file and the demo file are saved
// together, and the scene's writer is still at work when the reload reads it. That reload
// fails; once the writer is done, the next one takes both files as they are then (the new
// camera of the demo file as well as the new scene).
TEST(DemoProgram, AReloadThatFindsAFileHalfWrittenEndsInAGoodOneOnceItIsComplete) {
  if (testsupport::OnWayland()) GTEST_SKIP() << "the window is read through X11: it runs in demo_program_test";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler(testsupport::IgnoreXErrors);
  Player player;
  const std::string demo = player.dir + "live.toml";
  const std::string sceneFile = player.dir + "skellington/skellington.MOX";
  WriteBytes(demo, LiveDemo("0", 1));
  DemoTest::SceneOptions o;
  o.whiteSyphus = true;
  ASSERT_TRUE(DemoTest::WriteScene(player.dir + "white.MOX", o));
  const std::string white = ReadText(player.dir + "white.MOX");
  bool blue = false, failed = false, both = false;
  Result r = player.Run({"-demo=" + demo, "-fullscreen=0", "-posx=0", "-posy=0", "-width=" + std::to_string(kWidth),
                         "-height=" + std::to_string(kHeight), "-hold=1000"},
                        true, [&](pid_t pid) {
    const Window w = testsupport::FindWindowOfProcess(dpy, pid, false);
    if (!w) return;
    // Camera 0: "syphus" blue, right of the middle.
    blue = WaitForPicture(dpy, w, pid, [](const std::vector<unsigned char>& f) { return IsBlue(At(f, 2.5f, 0.0f)); });
    // Half the new scene, its writer keeping the file open; then the demo file: camera 1,
    // which looks straight at "syphus".
    const int fd = open(sceneFile.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const size_t half = white.size() / 2;
    ASSERT_EQ(write(fd, white.data(), half), ssize_t(half));
    SaveAsAnEditorDoes(demo, LiveDemo("1", 1));
    // The player waits for a writer that keeps quiet long enough, then reads the half file.
    failed = player.WaitForOutput("(the demo plays on as it was)");
    ASSERT_EQ(write(fd, white.data() + half, white.size() - half), ssize_t(white.size() - half));
    close(fd);
    both = failed && WaitForPicture(dpy, w, pid, [](const std::vector<unsigned char>& f) {
      const Colour c = At(f, 0.0f, 0.0f);
      return c.r > 150 && c.g > 150 && c.b > 150;
    });
    WriteBytes(demo, LiveDemo("1", 1, "", 1));
  });
  XCloseDisplay(dpy);
  EXPECT_TRUE(blue) << r.output;
  EXPECT_TRUE(failed) << "the half-written scene was not read\n" << r.output;
  EXPECT_TRUE(both) << "the white scene through camera 1 did not show\n" << r.output;
  EXPECT_TRUE(Has(r.output, "cannot show the scene")) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
