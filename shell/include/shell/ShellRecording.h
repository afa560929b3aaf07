// ShellRecording: the shell's recording mode. Given "-record=NAME", a shell program draws every
// frame offscreen at an exact time, frame n at n / fps seconds, and hands each picture to a
// recorder that writes the video file; the application's time comes from that fixed step and
// no wall clock is read for it.
//
// Options (read at Start, before StartApp, from the command line and the options file):
//   -record=NAME  the video file or folder to record to (see media/MediaWriter.h)
//   -fps=N        frames per second, 1 to 1000 (default 60)
//   -crf=N        quality of the video encoder, lower is better (default: the encoder's)
// The picture size is the application's or -width/-height; antialiasing is what it asks for.
//
// In the run state machine: Start reads the options and prepares the recorder, so that a bad
// name, a missing encoder or a path that cannot be written ends the run before StartApp with
// one line on standard error and exit status 1; the process's offscreen layer pair then takes
// the place of the window layers. After the first InitView the recorder begins with the
// surface's size and the sound the application gave (QORShell::SetRecordingSound). After each
// DrawFrame the picture is read back and recorded and the clock steps to the next frame. On
// every way out (the application ends, -qaf or -qat, Ctrl-C or SIGTERM, a failure) the
// recorder finishes its file, so what was recorded plays. A progress line (frame, share, frames
// per second, time left) goes to standard error, and the closing line splits the time between
// drawing (with reading back) and the recorder; they are the only users of the wall clock here.
//
// Use: the process entry gives ShellRunProcess a ShellRecordingKit; tests give a stand-in
// recorder. Does not: record more than one output, or record sound the application does not
// hand over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/QORShell.h"

class ShellWindowLayer;
class ShellGraphicsLayer;
struct ShellPlatform;
struct ShellCommandLine;

constexpr int32_t kShellRecordDefaultFps = 60;

// What the options ask for.
struct ShellRecordRequest {
  const char* path;   // -record's value (null: no recording)
  int32_t fps;
  int32_t crf;        // -1: the encoder's default
};

// Writes the recording (the media writer, or a stand-in in tests). Each call that can fail
// returns false with one line in `why`.
class ShellRecorder {
 public:
  virtual ~ShellRecorder() = default;
  // Before StartApp: checks the request and opens the output.
  virtual bool Prepare(const ShellRecordRequest& request, std::string* why) = 0;
  // After the first InitView: the picture's size and the sound (null: none).
  virtual bool Begin(int width, int height, const ShellSound* sound, std::string* why) = 0;
  // One picture, RGBA rows with the bottom row first.
  virtual bool Frame(const unsigned char* rgba, std::string* why) = 0;
  // Completes the file (or removes it when nothing began). Called once on every way out.
  virtual bool Finish(std::string* why) = 0;
  // What is being written ("H.264 and AAC in MP4"), once begun.
  virtual const char* Describe() = 0;
};

// What a process offers for recording: the offscreen layer pair and the recorder.
struct ShellRecordingKit {
  ShellWindowLayer* window;
  ShellGraphicsLayer* graphics;
  ShellRecorder* recorder;
};

// The recording's state in the platform record (all zero while live).
struct ShellRecordState {
  bool active;               // recording: the fixed-step clock runs
  bool begun;                // the recorder has begun
  bool failed;               // a step failed and was reported: no closing report follows
  bool hasSound;
  ShellRecordRequest request;
  ShellFixedStep step;       // the frame being drawn
  ShellSound sound;
  double lengthSeconds;      // expected length, 0 when unknown
  int32_t width;             // the recorded picture
  int32_t height;
  unsigned char* pixels;     // read-back buffer (malloc'd)
  uint32_t wallStart;        // for the progress line and the closing report only
  uint32_t lastProgress;
  bool progressShown;        // a progress line is on the terminal, not yet ended
  uint64_t markUs;           // wall clock (us) when the last frame was handed over
  uint64_t drawUs;           // wall time in drawing and reading back
  uint64_t encodeUs;         // wall time in the recorder (encoding, writing)
};

// Reads -record, -fps and -crf from the option list (the last of each wins). False, with the
// reason, for a value that is not a whole number in range or a -record without a name.
bool ShellRecordParse(const ShellCommandLine& cl, ShellRecordRequest& out, std::string* why);

// The progress line: "frame 120 of 600 (20.0 %), 41.7 frames/s, 0:12 left". `total` <= 0 when
// unknown (no share, no time left). Returns the length written (cut to `size`).
int ShellRecordProgressText(char* out, size_t size, int64_t frame, int64_t total, int32_t fps,
                            double framesPerSecond);

// The state machine's steps (shell/src/ShellRecording.cpp). Each returns false when the run
// must end; the failure is then reported and the platform marked failed.
bool ShellRecordStart(QORShell& shell, ShellPlatform& platform);   // Start, after the split
bool ShellRecordBegin(QORShell& shell, ShellPlatform& platform);   // after InitView
bool ShellRecordFrame(QORShell& shell, ShellPlatform& platform);   // after a drawn frame
void ShellRecordFinish(QORShell& shell, ShellPlatform& platform);  // Finish, every way out
// True once SIGINT or SIGTERM arrived during a recording.
bool ShellRecordInterrupted();
