// The example application run as a real program on the test display: the information dumps,
// antialiased configs and config ids, range captures, the exit message box and a run without
// a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "testsupport/ProgramWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

struct Result {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs a copy of the example program from a folder of its own (its read and write path).
// `whileRunning`, when given, is called once after the start and must return when the program
// can be waited for.
class Program {
 public:
  Program() {
    std::filesystem::copy_file(MOX_CLEARAPP, dir.File("mox_shell_clearapp"));
    std::filesystem::permissions(dir.File("mox_shell_clearapp"), std::filesystem::perms::owner_all);
  }

  Result Run(const std::vector<std::string>& args, bool withDisplay = true,
             const std::function<void(pid_t)>& whileRunning = nullptr) {
    std::vector<std::string> argStore = {dir.File("mox_shell_clearapp")};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (withDisplay || strncmp(*e, "DISPLAY=", 8) != 0) envp.push_back(*e);
    envp.push_back(nullptr);

    const std::string log = dir.File("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    Result r;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start the program: " << strerror(rc);
      return r;
    }
    if (whileRunning) whileRunning(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    r.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }

  shelltest::TempDir dir;
};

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

TEST(ShellProgram, MissingConfigFailsAndTheMessageBoxClosesOnAKey) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetErrorHandler(testsupport::IgnoreXErrors);
  Program program;
  Window box = 0;
  std::string title;
  Result r = program.Run({"-config=99999"}, true, [&](pid_t pid) {
    box = testsupport::FindWindowOfProcess(dpy, pid, true);
    if (!box) {
      kill(pid, SIGKILL);
      return;
    }
    char* name = nullptr;
    if (XFetchName(dpy, box, &name) && name) {
      title = name;
      XFree(name);
    }
    // The box takes the focus when it appears; a person presses Enter. Pressed again while
    // the box is still there, in case the first press came before it had the focus.
    for (int attempt = 0; attempt < 500 && !testsupport::ProcessEnded(pid); ++attempt) {
      KeyCode enter = XKeysymToKeycode(dpy, XK_Return);
      XTestFakeKeyEvent(dpy, enter, True, CurrentTime);
      XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
      XSync(dpy, False);
      usleep(20000);
    }
    if (!testsupport::ProcessEnded(pid)) kill(pid, SIGKILL);  // the key did not close the box: fail, do not hang
  });
  XCloseDisplay(dpy);
  ASSERT_NE(box, 0u) << "no message box appeared\n" << r.output;
  EXPECT_EQ(title, "mox_shell_clearapp");
  EXPECT_EQ(r.exitCode, 1) << "the run failed\n" << r.output;
  EXPECT_TRUE(Has(r.output, "Exit message has been set to: \"QORShell: Unable to create a context\n\".\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "InitAPI failed!\n"));
  EXPECT_FALSE(Has(r.output, "ClearApp: InitView")) << "no relaxation with a config id";
  EXPECT_FALSE(Has(r.output, "ClearApp: CloseView"));
  EXPECT_TRUE(Has(r.output, "ClearApp: StopApp after 0 frames"));
}

TEST(ShellProgram, WithoutADisplayTheMessageGoesToStandardError) {
  Program program;
  Result r = program.Run({"-qaf=0"}, false);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "InitOS failed!\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "mox_shell_clearapp: QORShell: Unable to open the X display\n")) << r.output;
}
