// ClearApp: the smallest complete shell application, and the program the shell's integration
// tests run.
//
// It asks for a 320 x 240 window, clears the screen to a colour that changes every frame (red
// steps by 16 per frame; green 128, blue 200) with a yellow band over the bottom quarter, and
// reports each callback on standard error ("ClearApp: DrawFrame 3") so a test can follow the
// run. Space (Extra1) prints "ClearApp: Extra1"; --help describes it. Copy it to start an
// application of your own: override the callbacks you need, keep CreateApplication, and link
// mox_shell_main and mox_shell.
#include <GLES2/gl2.h>

#include "shell/QORShell.h"

class ClearApp : public QORShell {
 public:
  // What --help says about the program before the shell's options.
  ShellUsage Usage() const override {
    ShellUsage usage;
    usage.about = "Clears a 320 x 240 window to a colour that changes every frame.\n";
    return usage;
  }

  bool StartApp() override {
    // Requests of the application; command-line options are applied afterwards and win.
    SetInt(IntPref::Width, 320);
    SetInt(IntPref::Height, 240);
    DebugOutput("ClearApp: StartApp\n");
    return true;
  }

  bool InitView() override {
    ShowCursor(false);
    DebugOutput("ClearApp: InitView %dx%d at %d,%d config %d fsaa %d\n", GetInt(IntPref::Width),
                GetInt(IntPref::Height), GetInt(IntPref::PosX), GetInt(IntPref::PosY),
                GetInt(IntPref::ConfigId), GetInt(IntPref::FsaaMode));
    return true;
  }

  bool DrawFrame() override {
    const int width = GetInt(IntPref::Width);
    const int height = GetInt(IntPref::Height);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(static_cast<float>((32 + 16 * m_frames) % 256) / 255.0f, 128.0f / 255.0f,
                 200.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, width, height / 4);
    glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    DebugOutput("ClearApp: DrawFrame %d\n", m_frames);
    if (ConsumeKey(ShellKey::Extra1)) DebugOutput("ClearApp: Extra1\n");
    ++m_frames;
    return true;
  }

  bool CloseView() override {
    ShowCursor(true);
    DebugOutput("ClearApp: CloseView\n");
    return true;
  }

  bool StopApp() override {
    DebugOutput("ClearApp: StopApp after %d frames\n", m_frames);
    return true;
  }

 private:
  int m_frames = 0;
};

QORShell* CreateApplication() { return new ClearApp; }
