// The run state machine, the platform half's start-up, the process entry and the first
// information dump.
//
//   Start -> BringUp -> Running -> DropView -> DropApi -> DropOs -> (BringUp | StopApp) -> Finish
//
// Failures on the way up skip the release stages that have nothing to release: a failed InitOS
// goes to StopApp, a failed InitAPI to DropOs, a failed InitView to DropApi.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/QORShell.h"
#include "shell/ShellOptions.h"
#include "shell/ShellPlatform.h"
#include "program/ProgramInfo.h"

namespace {

// One byte is kept for the terminator, so the longest program path accepted is 10239 bytes.
constexpr size_t kMaxExePath = 10240;
const char kOptionsFile[] = "QORShellCL.txt";

// Joins two non-null strings into a malloc'd buffer the caller frees, or returns null when memory
// runs out. The second copy takes lb + 1 bytes and so brings the terminator along.
char* Concat(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  char* out = static_cast<char*>(malloc(la + lb + 1));
  if (!out) return nullptr;
  memcpy(out, a, la);
  memcpy(out + la, b, lb + 1);
  return out;
}

// Loads "QORShellCL.txt" from the read path, else from the write path.
void LoadOptionsFile(QORShell& shell, ShellPlatform& platform) {
  // The order is the priority: the first file that loads ends the search, so a file on the write
  // path counts only when the read path gave none. A null folder becomes "", which looks in the
  // current folder.
  const char* dirs[2] = {platform.readPath, platform.writePath};
  for (const char* dir : dirs) {
    char* path = Concat(dir ? dir : "", kOptionsFile);
    if (!path) continue;
    bool loaded = ShellOptionsLoadFile(platform.commandLine, path);
    if (loaded) shell.DebugOutput("Loaded command-line options from %s.\n", path);
    free(path);
    if (loaded) return;
  }
}

// The current folder with a trailing '/', malloc'd; "./" when it cannot be named.
char* CurrentFolder() {
  // With a null buffer and size 0, glibc allocates the result to fit, which is why it is freed
  // here. On failure it is null, which free accepts.
  char* cwd = getcwd(nullptr, 0);
  char* folder = Concat(cwd ? cwd : ".", "/");
  free(cwd);
  return folder;
}

}  // namespace

// The caller owns the result. Joining with "" merely copies programFolder, so both branches return
// malloc'd memory that ShellPlatformFree can release the same way. A null programFolder selects
// the current folder.
char* ShellChooseWritePath(const char* programFolder) {
  // Files are written beside the program when it runs from where it was built, as a program
  // kept with its data does; an installed program (its folder is not the user's) or one whose
  // folder cannot be written writes into the current folder instead.
  if (programFolder && !MoxProgram::RunsInstalled(programFolder) && access(programFolder, W_OK) == 0)
    return Concat(programFolder, "");
  return CurrentFolder();
}

// The platform must arrive zeroed or with malloc'd paths, because the old readPath and writePath
// are freed before new ones are stored. ShellProcessOpen clears it first.
void ShellPlatformInit(ShellPlatform& platform, QORShell* shell) {
  platform.shell = shell;
  shell->BindPlatform(&platform);
  platform.startTime = ShellTicks();
  platform.arrowMap[0] = ShellKey::Left;
  platform.arrowMap[1] = ShellKey::Up;
  platform.arrowMap[2] = ShellKey::Right;
  platform.arrowMap[3] = ShellKey::Down;
  platform.lastKey = ShellKey::None;
  shell->Prefs()->width = 640;
  shell->Prefs()->height = 480;
  platform.pointerValid = false;
  platform.buttons = 0;
  platform.wheelSteps = 0;

  char* exe = static_cast<char*>(malloc(kMaxExePath));
  if (exe) {
    // readlink adds no terminator and cuts a long path silently. A length equal to the buffer size
    // may therefore be a cut path and is rejected, which also keeps the write at exe[len] inside
    // the buffer.
    ssize_t len = readlink("/proc/self/exe", exe, kMaxExePath);
    if (len > 0 && static_cast<size_t>(len) < kMaxExePath) {
      exe[len] = 0;
      char* slash = strrchr(exe, '/');
      shell->SetText(TextPref::AppName, slash ? slash + 1 : exe);
      // The folder keeps its trailing slash so that file names can be appended directly. For
      // "/opt/demo/run" the slash is at index 9, dirLen is 10, the folder is "/opt/demo/" and the
      // application name is "run".
      size_t dirLen = slash ? static_cast<size_t>(slash - exe) + 1 : 0;
      free(platform.readPath);
      free(platform.writePath);
      platform.readPath = static_cast<char*>(malloc(dirLen + 1));
      if (platform.readPath) {
        memcpy(platform.readPath, exe, dirLen);
        platform.readPath[dirLen] = 0;
        platform.writePath = ShellChooseWritePath(platform.readPath);
      }
    }
    free(exe);
  }
  platform.quit = false;
  platform.state = RunState::Start;
}

// Leaves platform.failed alone, since ShellProcessClose reads it for the exit code after this
// call.
void ShellPlatformFree(ShellPlatform& platform) {
  ShellOptionsFree(platform.commandLine);
  free(platform.record.pixels);
  platform.record.pixels = nullptr;
  free(platform.readPath);
  free(platform.writePath);
  platform.readPath = nullptr;
  platform.writePath = nullptr;
}

void ShellPrintRequestInfo(QORShell& s) {
  const ShellPrefs& p = *s.Prefs();
  auto yn = [](bool b) { return b ? "Yes" : "No"; };
  // Passing null to %s is undefined, so an unset text prints as an empty string.
  auto text = [](const char* t) { return t ? t : ""; };
  s.DebugOutput("\n");
  s.DebugOutput("App name: %s\n", text(s.GetText(TextPref::AppName)));
  s.DebugOutput("SDK version: %s\n", s.GetText(TextPref::Version));
  s.DebugOutput("\n");
  s.DebugOutput("Read path:  %s\n", text(s.GetText(TextPref::ReadPath)));
  s.DebugOutput("Write path: %s\n", text(s.GetText(TextPref::WritePath)));
  s.DebugOutput("\n");
  s.DebugOutput("Command-line: %s\n", text(s.GetText(TextPref::CommandLine)));
  s.DebugOutput("\n");
  s.DebugOutput("Power saving: %s\n", p.powerSaving ? "On" : "Off");
  s.DebugOutput("FSAAMode requested: %i\n", p.fsaaMode);
  s.DebugOutput("Fullscreen: %s\n", yn(p.fullscreen));
  s.DebugOutput("PBuffer requested: %s\n", yn(p.pbufferRequested));
  s.DebugOutput("ZBuffer requested: %s\n", yn(p.zbufferRequested));
  s.DebugOutput("Stencil buffer requested: %s\n", yn(p.stencilRequested));
  if (p.colourBits > 0) s.DebugOutput("Colour buffer size requested: %i\n", p.colourBits);
  s.DebugOutput("Software rendering requested: %s\n", yn(p.softwareRendering));
  s.DebugOutput("OpenVG requested: %s\n", yn(p.openVGRequested));
  s.DebugOutput("Swap Interval requested: %i\n", p.swapInterval);
  if (p.initRepeats > 0) s.DebugOutput("No of Init repeats: %i\n", p.initRepeats);
  // Here -1 stands for no limit, while 0 is a real limit and is printed.
  if (p.quitAfterFrame != -1) s.DebugOutput("Quit after frame:   %i\n", p.quitAfterFrame);
  if (p.quitAfterTime != -1.0f) s.DebugOutput("Quit after time:    %f\n", static_cast<double>(p.quitAfterTime));
}

// Performs one step of the run and returns true while more remain, so the caller simply loops. It
// returns false once Finish has run, or at once when no platform is bound.
bool QORShell::RunStep() {
  ShellPlatform* pl = m_platform;
  if (!pl) return false;
  ShellPrefs& p = *m_prefs;
  switch (pl->state) {
    case RunState::Start:
      // The file is loaded before the split so that its options are split together with those of
      // the command line. Verbose is then looked up early, because StartApp runs before
      // ShellOptionsApply.
      LoadOptionsFile(*this, *pl);
      ShellOptionsSplit(pl->commandLine);
      if (ShellOptionsVerbose(pl->commandLine)) p.verbose = true;
      // Recording is decided before the application starts: it reads its time accordingly.
      if (!ShellRecordStart(*this, *pl)) {
        // StartApp has not run yet, so the run goes straight to Finish and StopApp is not called.
        pl->state = RunState::Finish;
        return true;
      }
      if (StartApp()) {
        pl->state = RunState::BringUp;
      } else {
        pl->failed = true;
        pl->state = RunState::Finish;
      }
      return true;

    case RunState::BringUp:
      // Repeated for each bring-up, and placed before InitOS because the window layer reads the
      // size and fullscreen preferences there.
      ShellOptionsApply(*this, pl->commandLine);
      if (p.printInfo) ShellPrintRequestInfo(*this);
      // A window layer that fails must clean up after itself, as ShutOS is skipped on this path.
      // The Wayland layer destroys its half-made window before returning false.
      if (!pl->window->InitOS(*pl)) {
        DebugOutput("InitOS failed!\n");
        pl->failed = true;
        pl->state = RunState::StopApp;
        return true;
      }
      if (!pl->graphics->SetUp(*pl)) {
        DebugOutput("InitAPI failed!\n");
        pl->failed = true;
        // DropOs starts another bring-up when repeats remain and quit is clear. Setting quit stops
        // a failed bring-up from being tried again.
        pl->quit = true;
        pl->state = RunState::DropOs;
        return true;
      }
      pl->window->BringToForeground(*pl);
      if (p.printInfo) pl->graphics->PrintContextInfo(*pl);
      if (!InitView()) {
        DebugOutput("InitView failed!\n");
        pl->failed = true;
        pl->quit = true;
        pl->state = RunState::DropApi;
        return true;
      }
      if (!ShellRecordBegin(*this, *pl)) {
        pl->quit = true;
        pl->state = RunState::DropView;
        return true;
      }
      // The timer starts once, after the first complete bring-up. Start-up time is thus not
      // counted against quitAfterTime, and repeated bring-ups share one clock.
      if (!pl->quitTimerStarted) {
        pl->quitTimerStarted = true;
        pl->quitTimerStart = ShellTicks();
      }
      pl->state = RunState::Running;
      return true;

    case RunState::Running: {
      // A false answer ends this view only: quit stays clear, so remaining repeats still run.
      if (!DrawFrame()) {
        pl->state = RunState::DropView;
        return true;
      }
      // Recorded before the swap, while the drawn buffer is still defined.
      if (!ShellRecordFrame(*this, *pl)) pl->quit = true;
      switch (pl->graphics->Swap(*pl)) {
        case SwapResult::Presented:
          break;
        case SwapResult::ContextLost:
          // Rebuild the context inside this frame; InitView's answer is not used here.
          CloseView();
          pl->graphics->ShutAPI(*pl);
          if (pl->graphics->SetUp(*pl)) InitView();
          break;
        case SwapResult::Failed:
          DebugOutput("eglSwapBuffers failed\n");
          break;
      }
      // Events are pumped before the key checks and the quit test below, so a key press or a
      // window close is acted on in this same frame.
      pl->window->PumpEvents(*pl);
      int32_t n = p.frameCounter;
      // The range includes both ends: captureFirst 2 and captureLast 4 grab frames 2, 3 and 4. The
      // key is tested first, so a press during a captured frame is used up by that one grab.
      if (ConsumeKey(ShellKey::Screenshot) || (p.captureFirst <= n && n <= p.captureLast)) {
        unsigned char* buffer = nullptr;
        // A failed screenshot is said at once (WriteBitmap names the file and the reason) and
        // fails the run's exit status, but the run goes on and ends without a message box: it
        // is no reason to stop, nor to keep the program waiting for a click at its end.
        if (!GrabFrame(p.width, p.height, &buffer)) {
          DebugOutput("QORShell: Screen capture failed.\n");
          pl->failed = true;
        } else if (WriteBitmap("QORShell", buffer) != 0) {
          pl->failed = true;
        }
        free(buffer);
      }
      if (ConsumeKey(ShellKey::Quit) || ShellRecordInterrupted()) pl->quit = true;
      // While recording, time is the next frame's fixed-step time.
      const float elapsed = pl->record.active
                                ? static_cast<float>(pl->record.step.Seconds())
                                : static_cast<float>(ShellTicks() - pl->quitTimerStart) * 0.001f;
      // The frame limit is tested after frame n is drawn, so counting from 0, a quitAfterFrame of
      // 2 draws frames 0, 1 and 2. Reaching a limit leaves quit clear, which lets DropOs repeat
      // the bring-up.
      if (pl->quit ||
          (p.quitAfterFrame >= 0 && n >= p.quitAfterFrame) ||
          (p.quitAfterTime >= 0.0f && p.quitAfterTime <= elapsed)) {
        pl->state = RunState::DropView;
        return true;
      }
      p.frameCounter = n + 1;
      return true;
    }

    // Release runs in reverse order of bring-up. Each stage falls into the next, so the state
    // chosen on entry decides how much is released, all within one call.
    case RunState::DropView:
      CloseView();
      [[fallthrough]];
    case RunState::DropApi:
      pl->graphics->ShutAPI(*pl);
      [[fallthrough]];
    case RunState::DropOs:
      pl->window->ShutOS(*pl);
      // Only a positive count repeats: a negative one would otherwise run for billions of
      // bring-ups.
      if (!pl->quit && p.initRepeats > 0) {
        // An initRepeats of 2 gives three bring-ups in all: the count goes from 2 to 1 to 0, and
        // the third release goes on to StopApp.
        --p.initRepeats;
        pl->state = RunState::BringUp;
        return true;
      }
      pl->state = RunState::StopApp;
      return true;

    case RunState::StopApp:
      StopApp();
      [[fallthrough]];
    case RunState::Finish:
      // StopApp falls through to here, so the state must be moved on, or a further RunStep would
      // call StopApp again.
      pl->state = RunState::Finish;
      ShellRecordFinish(*this, *pl);
      // Any exit message makes the exit status a failure, even when there is no application name
      // to show it with.
      if (p.exitMessage) pl->failed = true;
      if (p.exitMessage && p.appName) pl->window->ShowExitMessage(p.exitMessage, p.appName);
      free(p.exitMessage);
      free(p.appName);
      // Cleared after freeing so that entering Finish again cannot free the strings twice.
      p.exitMessage = nullptr;
      p.appName = nullptr;
      return false;
  }
  return false;
}

// Returns true when the process is ready for RunStep, and the caller must then call
// ShellProcessClose. On false everything is already released and exitCode is set. The platform
// keeps a pointer into argv, which must outlive the run.
bool ShellProcessOpen(ShellProcess& process, int argc, char** argv, QORShell* (*factory)(),
                      ShellWindowLayer* window, ShellGraphicsLayer* graphics,
                      const ShellRecordingKit* recording) {
  ShellPlatform& platform = process.platform;
  memset(&platform, 0, sizeof platform);
  platform.window = window;
  platform.graphics = graphics;
  if (recording) platform.recordingKit = *recording;
  process.exitCode = 0;

  ShellCommandLine& copy = process.arguments;
  memset(&copy, 0, sizeof copy);
  // Skips the program name without stepping past the array: argc 3 passes 2 arguments from argv +
  // 1, argc 1 passes none, and argc 0 passes none from argv itself.
  ShellOptionsSetArgs(copy, argc > 1 ? argc - 1 : 0, argv + (argc > 1 ? 1 : argc));

  process.app = factory();
  if (!process.app) {
    const char* name = argc > 0 && argv[0] ? argv[0] : "program";
    const char* slash = strrchr(name, '/');
    fprintf(stderr, "%s: the application could not be created\n", slash ? slash + 1 : name);
    // Only the argument copy is freed, as ShellPlatformInit has not yet allocated the paths.
    ShellOptionsFree(copy);
    process.exitCode = 1;
    return false;
  }
  ShellPlatformInit(platform, process.app);
  ShellOptionsSetText(platform.commandLine, copy.text);
  platform.argumentCount = argc > 1 ? argc - 1 : 0;
  platform.arguments = argc > 1 ? argv + 1 : nullptr;
  // A help or version request ends here with exit code 0, before StartApp runs or a window is
  // opened.
  if (!ShellAnswerHelpOrVersion(*process.app, argc, argv)) return true;
  ShellProcessClose(process);
  return false;
}

// The null app pointer marks a closed process, so a second call just returns the stored exit code.
int ShellProcessClose(ShellProcess& process) {
  if (!process.app) return process.exitCode;
  // The application goes first, while the platform it is bound to still holds its data.
  delete process.app;
  process.app = nullptr;
  ShellOptionsFree(process.arguments);
  ShellPlatformFree(process.platform);
  process.exitCode = process.platform.failed ? 1 : 0;
  return process.exitCode;
}

int ShellRunProcess(int argc, char** argv, QORShell* (*factory)(), ShellWindowLayer* window,
                    ShellGraphicsLayer* graphics, const ShellRecordingKit* recording) {
  ShellProcess process;
  if (!ShellProcessOpen(process, argc, argv, factory, window, graphics, recording)) return process.exitCode;
  while (process.app->RunStep()) {
  }
  return ShellProcessClose(process);
}

// Returns true when it has printed an answer, which tells ShellProcessOpen to close instead of
// run. The name falls back to argv[0] when the program path could not be read.
bool ShellAnswerHelpOrVersion(QORShell& shell, int argc, const char* const* argv) {
  const char* name = shell.GetText(TextPref::AppName);
  if (!name) name = argc > 0 && argv[0] ? argv[0] : "program";
  switch (MoxProgram::FindHelpOrVersion(argc, argv)) {
    case MoxProgram::Answer::None:
      return false;
    case MoxProgram::Answer::Version:
      MoxProgram::PrintVersion(stdout, name);
      break;
    case MoxProgram::Answer::Help: {
      const ShellUsage usage = shell.Usage();
      printf("Usage: %s [OPTION]...\n", name);
      if (usage.about) fputs(usage.about, stdout);
      if (usage.options) printf("\nOptions of %s:\n%s", name, usage.options);
      printf("\nOptions of every shell program, also read from %s beside the program:\n",
             kOptionsFile);
      ShellOptionsPrintHelp(stdout);
      MoxProgram::PrintStandardOptions(stdout);
      break;
    }
  }
  fflush(stdout);
  return true;
}
