// QORShell: the application shell, the frame around every MoxPlayer program.
//
// Purpose: owns process start-up, the preferences that describe the window and the graphics
// context, the run state machine (bring-up, one frame per step, teardown), the quit conditions,
// the exit message and the services an application calls.
//
// Use: derive one class from QORShell, override the five callbacks, and supply
//     QORShell* CreateApplication() { return new MyApp; }
// Link the program with mox_shell_main (it holds `main`) and mox_shell. In StartApp set what
// the application wants (SetInt(IntPref::Width, 1024), SetBool(BoolPref::Fullscreen, true),
// ...); options on the command line and in "QORShellCL.txt" are applied afterwards and win.
// See examples/clearapp/ClearApp.cpp for a complete small application.
//
// Callbacks (each returns false to end the run; the base versions return true):
//   StartApp   once, before any window or graphics context exists
//   InitView   after each successful graphics set-up (again after a lost context)
//   DrawFrame  once per frame, before the buffer swap
//   CloseView  while the context still exists, once per InitView that succeeded
//   StopApp    once, after the window and context are gone (not when StartApp failed)
//
// Exit status: the process returns 1 when the run failed (StartApp returned false, the window,
// the graphics context or InitView could not be brought up, or an exit message was set: report
// a failure in DrawFrame by setting one and returning false) and 0 otherwise.
//
// --help, -h and --version on the command line are answered on standard output before anything
// else runs (no window, no graphics, no StartApp), with status 0. The help shows the
// application's Usage (override it to describe the program and its own options) and then the
// options of every shell program. Keep the constructor cheap: it runs for these answers too.
//
// Does not: run more than one window, run callbacks on other threads, or throw.
#pragma once

#include <cstdint>

struct ShellPrefs;
struct ShellPlatform;

// Boolean preferences (SetBool / GetBool).
enum class BoolPref : int {
  Fullscreen = 0,          // window covers the monitor
  Rotated = 1,             // read-only: width < height
  PbufferRequested = 2,    // config must support pbuffers (relaxed first)
  UsePixmaps = 3,          // draw into a 640 x 480 pixmap copied to the window
  PixmapNoCopy = 4,        // with pixmaps, skip the copy to the window
  ZBufferRequested = 5,    // config must have a 16-bit depth buffer
  UnassignedFlag = 6,      // stored only
  SoftwareRendering = 7,   // stored, shown in the information dump
  StencilRequested = 8,    // config must have an 8-bit stencil buffer (relaxed second)
  OpenVGRequested = 9,     // graphics set-up fails: OpenVG is not built in
  AlphaPremultiplied = 10, // surface with premultiplied alpha format
  PowerSaving = 11,        // stored, shown in the information dump
  PrintInfo = 12,          // print the two information dumps at bring-up
  SkipShellSwap = 13,      // the shell never swaps; the application presents frames itself
  Verbose = 14,            // print progress messages too ("-v"); set before StartApp
};

// Integer preferences (SetInt / GetInt; GetInt gives -1 for an unknown index).
enum class IntPref : int {
  EglMajor = 0,        // read-only, EGL version after graphics set-up
  EglMinor = 1,        // read-only
  Width = 2,           // accepted when >= 1
  Height = 3,          // accepted when >= 1
  PosX = 4,            // any value; clears default placement
  PosY = 5,            // any value; clears default placement
  QuitAfterFrame = 6,  // -1 off; N draws N + 1 frames
  SwapInterval = 7,
  InitRepeats = 8,     // extra bring-ups after a run that was not quit
  FsaaMode = 9,        // 0, 1 (2 samples) or 2 (4 samples)
  OptionCount = 10,    // read-only: entries in the option list
  ColourBits = 11,     // >= 0, 0 means any
  KeyRotation = 12,    // set only, 0 to 3: rotates what the arrow keys report
  PointerButtons = 13, // read-only: bit 0 left, bit 1 right, bit 2 middle
  CaptureFirst = 14,   // frames CaptureFirst..CaptureLast are saved as BMP files
  CaptureLast = 15,
  Priority = 16,       // context priority: 0 low, 1 medium, other high
  ConfigId = 17,       // set: > 0 picks the EGL config by id; get: the config in use
};

// Float preferences.
enum class FloatPref : int {
  QuitAfterTime = 0,   // seconds; -1 off
};

// Text preferences (GetText gives the shell's own copy or null).
enum class TextPref : int {
  AppName = 0,      // settable; defaults to the executable's file name
  ReadPath = 1,     // read-only: the executable's folder, with a trailing '/'
  WritePath = 2,    // read-only: same folder
  CommandLine = 3,  // read-only: options file text, a space, then the command line
  OptionList = 4,   // read-only: the parsed list (a ShellOption array, OptionCount entries)
  ExitMessage = 5,  // settable: shown in a box when the run ends
  Version = 6,      // read-only: "3.11.04.0172"
};

// Handle preferences (get only).
enum class HandlePref : int {
  DisplayHandle = 1,   // the EGL display
  InstanceHandle = 3,  // the platform's application instance (the X display connection here)
  WindowHandle = 4,    // the window (an X Window id cast to a pointer)
  PointerPosition = 6, // const float[2]: x, y in window units 0..1, null while outside
};

// Keys the shell reports through ConsumeKey.
enum class ShellKey : int {
  None = 0,
  Quit = 1,       // Escape
  Extra1 = 2,     // Space, 8, F23
  Extra2 = 3,     // 1, 4
  Extra3 = 4,     // 2, 6
  Up = 5,         // arrows and 5 / 7 / 9 / 0, subject to KeyRotation
  Down = 6,
  Left = 7,
  Right = 8,
  Screenshot = 9, // F11
};

// The clock of a recording: frame n is drawn at exactly n / fps seconds.
struct ShellFixedStep {
  int32_t fps;     // frames per second
  int64_t frame;   // the frame being drawn, from 0
  double Seconds() const { return double(frame) / double(fps); }
  // Exact whenever n * 1000 / fps is a whole number.
  double Milliseconds() const { return double(frame) * 1000.0 / double(fps); }
};

// Sound for a recording: `frames` sample frames of `channels` (1 or 2) interleaved 16-bit
// samples at `rate` per second, heard from the recording's time 0.
struct ShellSound {
  const int16_t* samples;
  uint64_t frames;
  int32_t rate;
  int32_t channels;
};

// What --help says about the application; the shell adds its own options after it.
struct ShellUsage {
  const char* about = nullptr;    // what the program does: lines, each ending in '\n'
  const char* options = nullptr;  // its own options, one per line: "  -t=MS   start at MS\n"
};

class QORShell {
 public:
  QORShell();
  virtual ~QORShell();

  // Application callbacks, in slot order.
  virtual bool StartApp() { return true; }
  virtual bool StopApp() { return true; }
  virtual bool InitView() { return true; }
  virtual bool CloseView() { return true; }
  virtual bool DrawFrame() { return true; }

  // The application's part of --help. Asked on the object just made, before the shell starts.
  virtual ShellUsage Usage() const { return ShellUsage(); }

  // Preferences: setters return true when the index is known and the value accepted.
  bool SetBool(BoolPref pref, bool value);
  bool GetBool(BoolPref pref) const;
  bool SetInt(IntPref pref, int value);
  int GetInt(IntPref pref) const;
  bool SetFloat(FloatPref pref, float value);
  float GetFloat(FloatPref pref) const;
  bool SetText(TextPref pref, const char* text);
  const char* GetText(TextPref pref) const;
  void* GetHandle(HandlePref pref) const;
  bool SetHandle(HandlePref pref, const void* value);

  // The process's arguments after the program's name, each whole as the process got it: an
  // argument with spaces in it (a file name) is one argument here, where the option list
  // (TextPref::OptionList), split from the joined command line, has it in pieces.
  int ArgumentCount() const;
  // Argument `index` (0 .. ArgumentCount() - 1); null outside.
  const char* Argument(int index) const;

  // Milliseconds since the platform half started (wraps with the 32-bit tick counter); while
  // recording, the whole milliseconds of the frame's fixed-step time instead.
  uint32_t GetTime() const;

  // Recording ("-record=NAME", see shell/ShellRecording.h): the shell draws frame n at exactly
  // n / fps seconds and reads no wall clock for it. FixedStep gives that time (null while the
  // program runs live); it is set before StartApp, so every callback can ask.
  const ShellFixedStep* FixedStep() const;
  // Recording: the sound to put beside the pictures; its samples must stay valid until the run
  // ends. False while live or once the recording has begun (after the first InitView).
  bool SetRecordingSound(const ShellSound& sound);
  // Recording: the expected length in seconds, for the progress line's share and time left.
  void SetRecordingLength(double seconds);
  // True when `key` is the last key pressed; clears it so each press is reported once.
  bool ConsumeKey(ShellKey key);
  // Notches the mouse wheel turned since the last call (positive: away from the user, the
  // usual "scroll up"); clears them so each turn is reported once.
  int ConsumeWheel();
  // Shows or hides the mouse pointer over the window.
  void ShowCursor(bool show);

  // Reads the current surface's (0, 0, width, height) into a new malloc'd buffer of
  // blue-green-red rows, bottom row first (room for the padded BMP stride). The buffer is
  // allocated even when reading fails; the caller frees it. True when it holds the frame.
  bool GrabFrame(int width, int height, unsigned char** buffer);
  // Writes `buffer` (Width x Height of the preferences) as the next free
  // "<write path><prefix>NNNN.bmp". Returns 0 on success. `pathOut`, when given, receives the
  // file name and must hold the write path's length + 200 bytes.
  int WriteBitmap(const char* prefix, const unsigned char* buffer, char* pathOut = nullptr);

  // printf-style text to the debug output (standard error), cut to 1023 characters.
  void DebugOutput(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Runs one step of the state machine; false once the run has finished.
  bool RunStep();

  // Internal: the shell's records (used by the platform layers and tests).
  ShellPrefs* Prefs() const { return m_prefs; }
  ShellPlatform* Platform() const { return m_platform; }
  void BindPlatform(ShellPlatform* platform) { m_platform = platform; }

 private:
  QORShell(const QORShell&) = delete;
  QORShell& operator=(const QORShell&) = delete;

  ShellPrefs* m_prefs;
  ShellPlatform* m_platform;
};

// Supplied by the application: returns a new application object, or null (exit code 1).
QORShell* CreateApplication();
