// The process entry of a shell program in a web page: the browser window and graphics layers
// and the application from CreateApplication. main prepares the run and returns; the browser
// then calls one step of the run state machine per animation frame, so that nothing blocks the
// page. At the end the page hears the exit status (Module.moxPage.finished).
//
// The page's files are at the root of the file system (the page fills it before main), which
// is the read and the write path.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WebGraphics.h"
#include "WebWindow.h"
#include "shell/ShellPlatform.h"

namespace {

WebWindowLayer g_window;
WebGraphicsLayer g_graphics;
ShellProcess g_process;
// The arguments, kept: the run goes on after main returned, and the platform holds them.
std::vector<std::string> g_argumentText;
std::vector<char*> g_arguments;

EM_JS(void, mox_web_finished, (int status), { Module.moxPage.finished(status); });

void SetPath(char*& path, const char* value) {
  free(path);
  path = strdup(value);
}

void Step(void*) {
  if (g_process.app->RunStep()) return;
  emscripten_cancel_main_loop();
  mox_web_finished(ShellProcessClose(g_process));
}

}  // namespace

int main(int argc, char** argv) {
  g_argumentText.assign(argv, argv + argc);
  for (std::string& text : g_argumentText) g_arguments.push_back(text.data());
  g_arguments.push_back(nullptr);
  argv = g_arguments.data();
  if (!ShellProcessOpen(g_process, argc, argv, &CreateApplication, &g_window, &g_graphics)) {
    mox_web_finished(g_process.exitCode);
    return g_process.exitCode;
  }
  ShellPlatform& platform = g_process.platform;
  SetPath(platform.readPath, "/");
  SetPath(platform.writePath, "/");
  if (!g_process.app->GetText(TextPref::AppName) && argc > 0 && argv[0]) {
    const char* slash = strrchr(argv[0], '/');
    g_process.app->SetText(TextPref::AppName, slash ? slash + 1 : argv[0]);
  }
  // 0 frames per second: the browser's animation frames.
  emscripten_set_main_loop_arg(Step, nullptr, 0, 0);
  return 0;
}
