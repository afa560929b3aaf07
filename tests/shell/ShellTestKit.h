// Recording stand-ins for the shell's window and graphics layers, a recording application and
// a run harness, for tests of the state machine and services without a display.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/QORShell.h"
#include "shell/ShellOptions.h"
#include "shell/ShellPlatform.h"

namespace shelltest {

using Log = std::vector<std::string>;

// A fresh folder under the temporary directory, removed with the object.
struct TempDir {
  std::string path;  // with a trailing '/'
  TempDir() {
    char tmpl[] = "/tmp/mox-shell-XXXXXX";
    char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path = std::string(made ? made : "/tmp") + "/";
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + name; }
};

class FakeWindow : public ShellWindowLayer {
 public:
  explicit FakeWindow(Log& log) : m_log(log) {}
  bool initResult = true;
  // Keys delivered by the pump of frame i (index = number of pumps so far).
  std::vector<std::vector<HostKey>> keysPerPump;
  int closePump = -1;
  int pumps = 0;
  bool cursorShown = true;

  bool InitOS(ShellPlatform&) override { m_log.push_back("InitOS"); return initResult; }
  void ShutOS(ShellPlatform&) override { m_log.push_back("ShutOS"); }
  void PumpEvents(ShellPlatform& platform) override {
    if (pumps < static_cast<int>(keysPerPump.size()))
      for (HostKey k : keysPerPump[static_cast<size_t>(pumps)]) ShellInputKey(platform, k);
    if (pumps == closePump) platform.quit = true;
    ++pumps;
  }
  bool CreatePixmap(ShellPlatform&) override { return true; }
  void SelectPixmap(ShellPlatform&) override {}
  bool CopyPixmapToWindow(ShellPlatform&) override { return true; }
  void FillPixmap(const unsigned char*) override {}
  void ReleasePixmap(ShellPlatform&) override {}
  void BringToForeground(ShellPlatform&) override { m_log.push_back("Foreground"); }
  void ShowExitMessage(const char* text, const char* caption) override {
    m_log.push_back(std::string("Box:") + text + "|" + caption);
  }
  void ShowCursor(bool show) override { cursorShown = show; }
  void* NativeDisplay() override { return nullptr; }
  void* NativeWindow() override { return nullptr; }
  void* NativePixmap() override { return nullptr; }
  void* InstanceHandle() override { return nullptr; }

 private:
  Log& m_log;
};

class FakeGraphics : public ShellGraphicsLayer {
 public:
  explicit FakeGraphics(Log& log) : m_log(log) {}
  bool setUpResult = true;
  std::vector<SwapResult> swapResults;  // by swap number; Presented past the end
  bool readResult = true;
  int swaps = 0;
  // Pixel source for ReadPixels: RGBA of pixel (x, y) with y counted from the bottom.
  unsigned char (*pixel)(int x, int y, int channel) = nullptr;

  bool SetUp(ShellPlatform&) override { m_log.push_back("SetUp"); return setUpResult; }
  SwapResult Swap(ShellPlatform&) override {
    SwapResult r = swaps < static_cast<int>(swapResults.size()) ? swapResults[static_cast<size_t>(swaps)]
                                                               : SwapResult::Presented;
    ++swaps;
    m_log.push_back("Swap");
    return r;
  }
  void ShutAPI(ShellPlatform&) override { m_log.push_back("ShutAPI"); }
  void PrintContextInfo(ShellPlatform&) override { m_log.push_back("ContextInfo"); }
  bool ReadPixels(int width, int height, unsigned char* rgba) override {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
          rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] =
              pixel ? pixel(x, y, c) : 0;
    return readResult;
  }
  void* DisplayHandle() override { return nullptr; }
  int ConfigId() override { return 7; }
  int Major() override { return 1; }
  int Minor() override { return 4; }

 private:
  Log& m_log;
};

// Records its callbacks; each can be told to fail.
class RecordingApp : public QORShell {
 public:
  explicit RecordingApp(Log& log) : m_log(log) {}
  bool startResult = true;
  bool initViewResult = true;
  int drawFalseFrom = -1;       // DrawFrame returns false from this call on (-1 never)
  const char* drawFailMessage = nullptr;  // exit message set when DrawFrame returns false
  int frames = 0;
  void (*onStart)(RecordingApp&) = nullptr;

  bool StartApp() override {
    m_log.push_back("StartApp");
    if (onStart) onStart(*this);
    return startResult;
  }
  bool StopApp() override { m_log.push_back("StopApp"); return true; }
  bool InitView() override { m_log.push_back("InitView"); return initViewResult; }
  bool CloseView() override { m_log.push_back("CloseView"); return true; }
  bool DrawFrame() override {
    m_log.push_back("DrawFrame");
    bool ok = drawFalseFrom < 0 || frames < drawFalseFrom;
    if (!ok && drawFailMessage) SetText(TextPref::ExitMessage, drawFailMessage);
    ++frames;
    return ok;
  }

 private:
  Log& m_log;
};

// One shell run over the recording layers, with its read and write paths in a folder of its own.
struct ShellRunner {
  Log log;
  FakeWindow window{log};
  FakeGraphics graphics{log};
  RecordingApp app{log};
  ShellPlatform platform;
  TempDir dir;

  explicit ShellRunner(const char* commandLine = "") {
    memset(&platform, 0, sizeof platform);
    platform.window = &window;
    platform.graphics = &graphics;
    ShellPlatformInit(platform, &app);
    SetDir(dir.path, dir.path);
    ShellOptionsSetText(platform.commandLine, commandLine);
  }
  ~ShellRunner() { ShellPlatformFree(platform); }

  void SetDir(const std::string& read, const std::string& write) {
    free(platform.readPath);
    free(platform.writePath);
    platform.readPath = strdup(read.c_str());
    platform.writePath = strdup(write.c_str());
  }

  // Steps until RunStep returns false (at most `limit` steps); returns the number of steps.
  int Go(int limit = 100000) {
    int steps = 0;
    while (steps < limit && app.RunStep()) ++steps;
    EXPECT_LT(steps, limit) << "the run did not finish";
    return steps;
  }

  int Count(const std::string& entry) const {
    int n = 0;
    for (const auto& e : log) n += e == entry;
    return n;
  }
};

}  // namespace shelltest
