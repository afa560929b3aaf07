// The example application run as a real program on the test display, X11 or Wayland: the
// information dumps, antialiased configs and config ids, range captures, the exit message, the
// choice of the window system, and runs without a display or without frame callbacks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ShellTestKit.h"
#include "testsupport/ChildProgram.h"
#include "testsupport/ProgramWindows.h"

namespace {

struct Result {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// How a program is run: with the test display or without any, with changed environment
// variables ("NAME=value"), under a launcher (a command that runs the program, e.g. a private
// compositor of its own). `whileRunning`, when given, is called once after the start and must
// return when the program can be waited for.
struct Launch {
  bool display = true;
  std::vector<std::string> env;
  std::vector<std::string> launcher;
  std::function<void(pid_t)> whileRunning;
};

// Runs a copy of the example program from a folder of its own (its read and write path).
class Program {
 public:
  Program() {
    std::filesystem::copy_file(MOX_CLEARAPP, dir.File("mox_shell_clearapp"));
    std::filesystem::permissions(dir.File("mox_shell_clearapp"), std::filesystem::perms::owner_all);
  }

  Result Run(const std::vector<std::string>& args, const Launch& launch = {}) {
    Result r;
    testsupport::ChildProgram child(dir.path);
    testsupport::ChildOptions options;
    options.display = launch.display;
    options.env = launch.env;
    options.launcher = launch.launcher;
    if (!child.Start(dir.File("mox_shell_clearapp"), args, options)) {
      ADD_FAILURE() << child.Why();
      return r;
    }
    if (launch.whileRunning) launch.whileRunning(child.Pid());
    // No run may hang: two minutes is far beyond any of them.
    r.exitCode = child.Wait(120);
    if (child.Running()) ADD_FAILURE() << "the program did not end";
    child.Kill();
    r.output = child.Out();
    return r;
  }

  shelltest::TempDir dir;
};

// The window system of the test display, as the programs' information dump names it.
const char* ThisWindowSystem() { return testsupport::OnWayland() ? "Wayland" : "X11"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number after `key` in the first line holding it, or -1.
int NumberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
}

uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

}  // namespace

TEST(ShellProgram, InfoPrintsBothDumps) {
  Program program;
  Result r = program.Run({"-info", "-qaf=0"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char* line : {"\nApp name: mox_shell_clearapp\n", "SDK version: 3.11.04.0172\n",
                           "Command-line: -info -qaf=0\n", "Power saving: On\n", "Quit after frame:   0\n",
                           "\nGL:\n  Vendor:   ", "\nEGL:\n  Vendor:   ", "  Context priority: ",
                           "Window Width:  320\nWindow Height: 240\nIs Rotated: No\n\nEGL Surface:\n",
                           "  Depth Buffer:   ", "  Surface type:   WINDOW ", "OPENGL_ES2 \n",
                           "  Sample buffer No.: 0\n  Samples per pixel: 0\n"})
    EXPECT_TRUE(Has(r.output, line)) << line << "\n---\n" << r.output;
  EXPECT_TRUE(Has(r.output, std::string("\nWindow system: ") + ThisWindowSystem() + "\n")) << r.output;
  EXPECT_LT(r.output.find("Quit after frame"), r.output.find("QORShell: EGL ")) << "the first dump comes before EGL";
  EXPECT_LT(r.output.find("Samples per pixel"), r.output.find("ClearApp: InitView")) << "the second before InitView";
}

TEST(ShellProgram, AntialiasingGetsAFourSampleConfigThatTheIdSelectsAgain) {
  Program program;
  Result aa = program.Run({"-aa=2", "-info", "-qaf=0"});
  ASSERT_EQ(aa.exitCode, 0) << aa.output;
  EXPECT_TRUE(Has(aa.output, "  Sample buffer No.: 1\n  Samples per pixel: 4\n")) << aa.output;
  EXPECT_TRUE(Has(aa.output, " fsaa 2\n")) << aa.output;
  const int id = NumberAfter(aa.output, " config ");
  ASSERT_GT(id, 0) << aa.output;

  Result byId = program.Run({"-config=" + std::to_string(id), "-info", "-qaf=0"});
  ASSERT_EQ(byId.exitCode, 0) << byId.output;
  EXPECT_EQ(NumberAfter(byId.output, " config "), id);
  EXPECT_TRUE(Has(byId.output, "  Samples per pixel: 4\n")) << byId.output;
}

TEST(ShellProgram, RangeCaptureWritesUprightFramesOfTheRightColour) {
  Program program;
  Result r = program.Run({"-c=2-4", "-qaf=6"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (int i = 0; i < 3; ++i) {
    char name[32];
    snprintf(name, sizeof name, "QORShell%04d.bmp", i);
    std::ifstream in(program.dir.File(name), std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), 54u + 320u * 3u * 240u) << name;
    EXPECT_EQ(U32(b, 18), 320u);
    EXPECT_EQ(U32(b, 22), 240u);
    // The first row in the file is the bottom of the frame: ClearApp's yellow band.
    EXPECT_EQ(b[54 + 0], 0);
    EXPECT_EQ(b[54 + 1], 255);
    EXPECT_EQ(b[54 + 2], 255);
    // The last row is the top: frame n's clear colour, red 32 + 16 n.
    const size_t top = 54 + 239u * 960u + 100u * 3u;
    const int frame = 2 + i;
    EXPECT_EQ(b[top + 0], 200) << name;
    EXPECT_EQ(b[top + 1], 128) << name;
    EXPECT_EQ(b[top + 2], 32 + 16 * frame) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(program.dir.File("QORShell0003.bmp")));
}

TEST(ShellProgram, OptionsFileBesideTheProgramIsRead) {
  Program program;
  std::ofstream(program.dir.File("QORShellCL.txt")) << "-width=200\n-qaf=0\n";
  Result r = program.Run({"-height=100"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Loaded command-line options from " + program.dir.File("QORShellCL.txt") + ".\n"));
  EXPECT_TRUE(Has(r.output, "ClearApp: InitView 200x100 ")) << r.output;
}

// X11 shows the exit message in a box that a key closes; Wayland has no message box: the
// message goes to standard error under the program's name.
TEST(ShellProgram, MissingConfigFailsWithTheExitMessage) {
  Program program;
  testsupport::MessageBoxAnswer box;
  Launch launch;
  if (!testsupport::OnWayland()) launch.whileRunning = [&](pid_t pid) { box = testsupport::AnswerMessageBox(pid); };
  Result r = program.Run({"-config=99999"}, launch);
  if (testsupport::OnWayland()) {
    EXPECT_TRUE(Has(r.output, "mox_shell_clearapp: QORShell: Unable to create a context\n")) << r.output;
  } else {
    ASSERT_TRUE(box.shown) << "no message box appeared\n" << r.output;
    EXPECT_EQ(box.title, "mox_shell_clearapp");
  }
  EXPECT_EQ(r.exitCode, 1) << "the run failed\n" << r.output;
  EXPECT_TRUE(Has(r.output, "Exit message has been set to: \"QORShell: Unable to create a context\n\".\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "InitAPI failed!\n"));
  EXPECT_FALSE(Has(r.output, "ClearApp: InitView")) << "no relaxation with a config id";
  EXPECT_FALSE(Has(r.output, "ClearApp: CloseView"));
  EXPECT_TRUE(Has(r.output, "ClearApp: StopApp after 0 frames"));
}

TEST(ShellProgram, WithoutADisplayTheMessageGoesToStandardError) {
  Program program;
  Launch launch;
  launch.display = false;
  Result r = program.Run({"-qaf=0"}, launch);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "InitOS failed!\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "mox_shell_clearapp: QORShell: No display: neither WAYLAND_DISPLAY nor DISPLAY is set\n"))
      << r.output;
}

// The window system: the one -platform names (from the command line or the options file) and
// no other; else Wayland when WAYLAND_DISPLAY is set, then X11. Displays that lead nowhere
// show what each choice tries.
TEST(ShellProgram, WindowSystemIsTheNamedOneElseWaylandThenX11) {
  const std::string nowhereWayland = "WAYLAND_DISPLAY=mox-nowhere";
  const std::string nowhereX = "DISPLAY=:4097";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool display;
    const char* expected;  // in the output
  } cases[] = {
      {"named Wayland, unreachable", {"-platform=wayland"}, {nowhereWayland}, true,
       "mox_shell_clearapp: QORShell: Unable to connect to the Wayland display mox-nowhere\n"},
      {"named X11, unreachable", {"-platform=X11"}, {nowhereX}, true,
       "mox_shell_clearapp: QORShell: Unable to open the X display\n"},
      {"both unreachable", {}, {nowhereWayland, nowhereX}, true,
       "mox_shell_clearapp: QORShell: Unable to open the Wayland display or the X display\n"},
      {"unknown name", {"-platform=mir"}, {}, false,
       "Ignoring -platform=mir: give x11 or wayland.\n"},
  };
  for (const Case& c : cases) {
    Program program;
    Launch launch;
    launch.display = c.display;
    launch.env = c.env;
    std::vector<std::string> args = c.args;
    args.push_back("-qaf=0");
    Result r = program.Run(args, launch);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.expected)) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "InitOS failed!\n")) << c.what << "\n" << r.output;
  }

  // The window system of this run, named in the options file.
  Program named;
  std::ofstream(named.dir.File("QORShellCL.txt")) << "-platform=" << ThisWindowSystem() << "\n";
  Result r = named.Run({"-info", "-qaf=0"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, std::string("\nWindow system: ") + ThisWindowSystem() + "\n")) << r.output;

  // Named, the other one is not replaced by this run's working one.
  Program other;
  Launch otherLaunch;
  otherLaunch.env = {testsupport::OnWayland() ? nowhereX : nowhereWayland};
  r = other.Run({testsupport::OnWayland() ? "-platform=x11" : "-platform=wayland", "-qaf=0"}, otherLaunch);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "InitOS failed!\n")) << r.output;
  EXPECT_FALSE(Has(r.output, "ClearApp: InitView")) << r.output;

  if (!testsupport::OnWayland()) {
    // Not named, with a compositor that cannot be reached: X11 takes over.
    Program fallback;
    Launch fallbackLaunch;
    fallbackLaunch.env = {nowhereWayland};
    r = fallback.Run({"-info", "-qaf=0"}, fallbackLaunch);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Unable to connect to the Wayland display mox-nowhere\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "QORShell: Trying X11 instead\nWindow system: X11\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "mox_shell_clearapp: QORShell:")) << "no exit message once X11 opened\n" << r.output;
  }
}

// A compositor that shows the window on no output sends no frame callbacks: the frames go on,
// each after a bounded wait, and the run ends when asked.
TEST(ShellProgram, FramesGoOnWhenTheCompositorSendsNoFrameCallbacks) {
  if (!testsupport::OnWayland()) GTEST_SKIP() << "a Wayland case: it runs in shell_program_test_wayland";
  Program program;
  Launch launch;
  launch.env = {"MOX_WESTON_ARGS=--no-outputs"};
  launch.launcher = {MOX_WITH_WESTON};
  Result r = program.Run({"-qaf=10"}, launch);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "ClearApp: DrawFrame 10\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "ClearApp: StopApp after 11 frames\n")) << r.output;
  EXPECT_FALSE(Has(r.output, "Exit message")) << r.output;
}

// A compositor that takes the connection and never answers: the program gives up after a
// bounded wait instead of hanging. (It needs no display: run once, in the X11 pass.)
TEST(ShellProgram, CompositorThatNeverAnswersEndsTheRunWithAMessage) {
  if (testsupport::OnWayland()) GTEST_SKIP() << "needs no display: it runs in shell_program_test";
  shelltest::TempDir runtime;
  const std::string path = runtime.File("mox-silent");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  ASSERT_EQ(listen(listener, 4), 0);  // connections wait in the backlog, never accepted
  Program program;
  Launch launch;
  launch.env = {"XDG_RUNTIME_DIR=" + runtime.path, "WAYLAND_DISPLAY=mox-silent"};
  Result r = program.Run({"-platform=wayland", "-qaf=0"}, launch);
  close(listener);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "mox_shell_clearapp: QORShell: The Wayland compositor does not answer\n")) << r.output;
}

