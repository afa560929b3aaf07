// A run of the shell in the test's own process with a real window layer and the real EGL layer:
// an application whose frames and InitView call a test's hooks, and the platform around it with
// paths in a folder of its own. The X11 and the Wayland layer tests build on it.
#pragma once

#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "ShellTestKit.h"
#include "egl/EglContext.h"

namespace shelltest {

// An application whose frames clear to `clear` and run a test's hook.
class HookApp : public QORShell {
 public:
  std::function<void(HookApp&, int frame)> onFrame;
  std::function<void(HookApp&)> onInitView;
  float clear[3] = {0.0f, 0.0f, 0.0f};
  int frames = 0;
  int initViews = 0;

  bool InitView() override {
    ++initViews;
    if (onInitView) onInitView(*this);
    return true;
  }
  bool DrawFrame() override {
    glClearColor(clear[0], clear[1], clear[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (onFrame) onFrame(*this, frames);
    ++frames;
    return frames < 2000;  // a safety net: every test ends long before
  }
};

template <class WindowLayer>
struct RealRun {
  WindowLayer window;
  EglGraphicsLayer graphics;
  HookApp app;
  ShellPlatform platform;
  TempDir dir;

  explicit RealRun(const char* options) {
    memset(&platform, 0, sizeof platform);
    platform.window = &window;
    platform.graphics = &graphics;
    ShellPlatformInit(platform, &app);
    free(platform.readPath);
    free(platform.writePath);
    platform.readPath = strdup(dir.path.c_str());
    platform.writePath = strdup(dir.path.c_str());
    ShellOptionsSetText(platform.commandLine, options);
  }
  ~RealRun() { ShellPlatformFree(platform); }
  void Go() {
    while (app.RunStep()) {
    }
  }
};

}  // namespace shelltest
