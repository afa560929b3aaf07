// ShellPlatform: the shell's records and the two small interfaces behind which the window
// system and the graphics context live.
//
// Purpose: QORShell's core (preferences, run state machine, options, capture) knows nothing of
// X11, Wayland or EGL. It talks to a ShellWindowLayer (window, input, pixmap, message box,
// frame pacing) and a ShellGraphicsLayer (context, surface, swap, information dump) through the
// interfaces below. The window layers (shell/x11, shell/wayland) share the one EGL layer
// (shell/egl), which asks the window layer which window system its native handles belong to;
// tests provide recording stand-ins.
//
// Use: a layer reads and writes the ShellPrefs fields directly (the setters' acceptance rules
// are for applications and options) and reports input through the ShellInput* functions, which
// hold the key map and pointer rules so that every window system behaves alike.
//
// Does not: own the layers (whoever creates the platform does) or run anything by itself.
#pragma once

#include <cstdint>

#include "shell/QORShell.h"
#include "shell/ShellRecording.h"

// Every preference field, defaults written by ShellPrefsDefaults (width and height by the
// platform's start-up).
struct ShellPrefs {
  char* appName;           // malloc'd or null
  char* exitMessage;       // malloc'd or null
  int32_t width;
  int32_t height;
  int32_t posX;
  int32_t posY;
  bool fullscreen;
  bool pbufferRequested;
  bool zbufferRequested;
  bool stencilRequested;
  bool usePixmaps;
  bool pixmapNoCopy;
  bool unassignedFlag;
  bool softwareRendering;
  bool openVGRequested;
  bool alphaPremultiplied;
  bool powerSaving;
  bool printInfo;
  bool skipShellSwap;
  bool verbose;
  int32_t swapInterval;
  int32_t initRepeats;
  int32_t quitAfterFrame;
  float quitAfterTime;
  int32_t fsaaMode;
  int32_t colourBits;
  int32_t captureFirst;
  int32_t captureLast;
  int32_t priority;
  bool defaultPlacement;
  int32_t frameCounter;
};

void ShellPrefsDefaults(ShellPrefs& prefs);

// One parsed option: pointers into the split copy; value is null without '='.
struct ShellOption {
  const char* name;
  const char* value;
};

// The option text and its parsed form.
struct ShellCommandLine {
  char* text;          // whole option text, malloc'd or null
  char* split;         // same size as text: zero-terminated names and values
  ShellOption* list;   // count entries, room for capacity
  int32_t count;
  int32_t capacity;
};

enum class RunState : int {
  Start = 0,
  BringUp = 1,
  Running = 2,
  DropView = 3,
  DropApi = 4,
  DropOs = 5,
  StopApp = 6,
  Finish = 7,
};

// Physical keys a window layer reports; the core turns them into ShellKeys.
enum class HostKey : int {
  Other = 0,
  Escape, Space, F11, F23,
  ArrowLeft, ArrowUp, ArrowRight, ArrowDown,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
};

// Size of the pixmap of the pixmap mode.
constexpr int kShellPixmapWidth = 640;
constexpr int kShellPixmapHeight = 480;

// Pointer buttons as bits of the button state.
enum : int { kPointerLeft = 1, kPointerRight = 2, kPointerMiddle = 4 };

// The window system a window layer's native handles belong to; the graphics layer opens its
// display on that system's platform. None: no particular system (the graphics layer's default).
enum class ShellWindowSystem : int { None = 0, X11, Wayland };

class ShellWindowLayer;
class ShellGraphicsLayer;

struct ShellPlatform {
  QORShell* shell;
  ShellCommandLine commandLine;
  // The process's arguments after the program's name, as the process got them (not owned:
  // they live as long as the process; a platform without a command line leaves them empty).
  int argumentCount;
  const char* const* arguments;
  bool quit;
  // The run failed: StartApp or a bring-up step failed, or an exit message was set by the end.
  // The process then returns 1.
  bool failed;
  RunState state;
  ShellKey lastKey;
  ShellKey arrowMap[4];    // what the left, up, right and down arrows produce
  char* readPath;          // malloc'd, ends with '/'
  char* writePath;
  uint32_t startTime;
  // The quit-after-time timer: started at the first successful bring-up, never reset.
  bool quitTimerStarted;
  uint32_t quitTimerStart;
  // Pointer state, kept by the ShellInput* functions.
  float pointer[2];
  bool pointerValid;
  int32_t buttons;
  // Wheel notches turned and not yet taken by the application (positive: away from the user).
  int32_t wheelSteps;
  // The requested EGL config id (IntPref::ConfigId set); > 0 selects by id.
  int32_t requestedConfigId;
  // The layers (not owned).
  ShellWindowLayer* window;
  ShellGraphicsLayer* graphics;
  // Recording: what the process offers (all null: recording is not built in) and the state.
  ShellRecordingKit recordingKit;
  ShellRecordState record;
};

// The window system half.
class ShellWindowLayer {
 public:
  virtual ~ShellWindowLayer() = default;
  // Creates and shows the window from the preferences; false when it cannot be created.
  virtual bool InitOS(ShellPlatform& platform) = 0;
  virtual void ShutOS(ShellPlatform& platform) = 0;
  // Handles every pending event of the window without waiting.
  virtual void PumpEvents(ShellPlatform& platform) = 0;
  // Pixmap mode: create before the surface, select after it, copy each frame, release.
  virtual bool CreatePixmap(ShellPlatform& platform) = 0;
  virtual void SelectPixmap(ShellPlatform& platform) = 0;
  virtual bool CopyPixmapToWindow(ShellPlatform& platform) = 0;
  // Puts a frame read back from GL (RGBA, bottom row first, the pixmap's size) into the
  // pixmap, for drivers that do not write pixmap surfaces back to the native pixmap.
  virtual void FillPixmap(const unsigned char* rgba) = 0;
  virtual void ReleasePixmap(ShellPlatform& platform) = 0;
  virtual void BringToForeground(ShellPlatform& platform) = 0;
  // Modal box with `text` and the caption; returns when the user closed it.
  virtual void ShowExitMessage(const char* text, const char* caption) = 0;
  virtual void ShowCursor(bool show) = 0;
  // Native handles for the graphics layer and HandlePref (null when there is none).
  virtual void* NativeDisplay() = 0;
  virtual void* NativeWindow() = 0;
  virtual void* NativePixmap() = 0;
  virtual void* InstanceHandle() = 0;
  virtual ShellWindowSystem WindowSystem() { return ShellWindowSystem::None; }
  // Frame pacing by the window system. A layer that paces (true) is told of every frame the
  // graphics layer presented and returns from FramePresented when the window system is ready
  // for the next one (a compositor's frame callback, a display's page flip), never waiting
  // without bound; the graphics layer then does not wait in its own swap.
  virtual bool PacesFrames() { return false; }
  virtual void FramePresented(ShellPlatform& platform) { (void)platform; }
  // A layer that keeps screenshots its own way (the browser's download of a PNG file) takes
  // them here: `bgr` is what QORShell::GrabFrame gives (rows bottom first, each padded to 4
  // bytes) and `prefix` what the file name starts with. True when it took it; otherwise the
  // shell writes a BMP file into the write path.
  virtual bool SaveScreenshot(const char* prefix, const unsigned char* bgr, int width, int height) {
    (void)prefix, (void)bgr, (void)width, (void)height;
    return false;
  }
};

// What presenting one frame gave.
enum class SwapResult : int { Presented = 0, ContextLost = 1, Failed = 2 };

// The graphics context half. The shell runs InitAPI as SetUp followed by bringing the window to
// the foreground, and handles a lost context after a swap itself (CloseView, ShutAPI, SetUp,
// InitView).
class ShellGraphicsLayer {
 public:
  virtual ~ShellGraphicsLayer() = default;
  // Creates the context and surface (with the pixmap steps). On failure it sets the exit
  // message, releases what it made and returns false.
  virtual bool SetUp(ShellPlatform& platform) = 0;
  // Presents the frame (or nothing at all when SkipShellSwap is set).
  virtual SwapResult Swap(ShellPlatform& platform) = 0;
  virtual void ShutAPI(ShellPlatform& platform) = 0;
  // Second information dump: what was obtained.
  virtual void PrintContextInfo(ShellPlatform& platform) = 0;
  // Reads (0, 0, w, h) of the current surface as RGBA 8-bit into `rgba`; true when no error.
  virtual bool ReadPixels(int width, int height, unsigned char* rgba) = 0;
  virtual void* DisplayHandle() = 0;
  virtual int ConfigId() = 0;
  virtual int Major() = 0;
  virtual int Minor() = 0;
};

// Start-up of the platform half with an application: binds the two, takes the start time,
// resets keys and pointer, writes the 640 x 480 defaults, the application name and paths.
void ShellPlatformInit(ShellPlatform& platform, QORShell* shell);
// The write path for a program in `programFolder` (ending in '/'): that folder when the program
// runs from a build tree and may write there, else the current folder (an installed program,
// or a folder it cannot write). Malloc'd, ending in '/'.
char* ShellChooseWritePath(const char* programFolder);
// Frees the platform's strings and lists (not the layers).
void ShellPlatformFree(ShellPlatform& platform);

// Input as the window layer sees it; coordinates are client-area pixels read as uint16.
void ShellInputKey(ShellPlatform& platform, HostKey key);
// Returns true when the pointer capture must be released.
bool ShellInputPointerMoved(ShellPlatform& platform, uint16_t x, uint16_t y, int clientWidth,
                            int clientHeight);
// The caller captures the pointer.
void ShellInputButtonPressed(ShellPlatform& platform, int buttonBit, uint16_t x, uint16_t y,
                             int clientWidth, int clientHeight);
// Returns true when the pointer capture must be released.
bool ShellInputButtonReleased(ShellPlatform& platform, int buttonBit);
// The wheel turned by `steps` notches: positive away from the user (up), negative towards.
void ShellInputWheel(ShellPlatform& platform, int steps);

// What a window layer without a message box does with the exit message: "caption: text" on
// standard error.
void ShellPrintExitMessage(const char* text, const char* caption);

// The first information dump (what was requested).
void ShellPrintRequestInfo(QORShell& shell);

// Milliseconds of the platform's monotonic tick counter.
uint32_t ShellTicks();

// Prints the answer to --help / -h or --version when the command line asks for one (the
// application's Usage, then the shell's options; or the version line) on standard output.
// True when it did: the process then ends with status 0 without starting the run.
bool ShellAnswerHelpOrVersion(QORShell& shell, int argc, const char* const* argv);

// The process entry with its pieces made explicit: `factory` makes the application, the two
// layers do the platform work, `recording` (optional) is what "-record" uses. Returns the
// process exit code: 1 when no application could be made or the run failed, else 0.
int ShellRunProcess(int argc, char** argv, QORShell* (*factory)(),
                    ShellWindowLayer* window, ShellGraphicsLayer* graphics,
                    const ShellRecordingKit* recording = nullptr);

// The same entry in pieces, for a process whose loop is not its own (a browser calls it once per
// animation frame): ShellProcessOpen makes the application and binds the platform; false when
// there is nothing to run (no application, or --help / --version answered), with exitCode set.
// The caller then calls process.app->RunStep() until it returns false, and ShellProcessClose,
// which frees everything and returns the exit code.
struct ShellProcess {
  ShellPlatform platform;
  ShellCommandLine arguments;   // the command line's own copy
  QORShell* app = nullptr;
  int exitCode = 0;
};
bool ShellProcessOpen(ShellProcess& process, int argc, char** argv, QORShell* (*factory)(),
                      ShellWindowLayer* window, ShellGraphicsLayer* graphics,
                      const ShellRecordingKit* recording = nullptr);
int ShellProcessClose(ShellProcess& process);
