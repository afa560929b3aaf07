// The recording mode's options, its steps in the run state machine, the progress line and the
// signal that ends a recording early.
#include "shell/ShellRecording.h"

#include <signal.h>
#include <strings.h>  // strcasecmp: option names in any letter case
#include <unistd.h>   // isatty: the progress line rewrites itself only on a terminal

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/FrameRate.h"
#include "shell/ShellOptions.h"
#include "shell/ShellPlatform.h"

namespace {

constexpr uint32_t kProgressTerminalMs = 250;   // a terminal's line is rewritten this often
constexpr uint32_t kProgressLogMs = 5000;       // elsewhere (a log) a line is added this often

// The one thing the signal handler touches; volatile sig_atomic_t is the type that C and C++ let a
// handler write while the normal code reads it.
volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_oldInt, g_oldTerm;
// Keeps RestoreHandlers from putting back actions that were never saved.
bool g_handlersInstalled = false;

void OnSignal(int) { g_interrupted = 1; }

// Microseconds on the monotonic clock, so setting the system time during a recording does not
// distort the measured durations. Only differences between two readings mean anything.
uint64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// The first signal ends the recording in order; the handler resets itself, so a second one
// stops the process at once.
void InstallHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // Cleared before the handlers go in, so a signal that arrives right after them is not wiped out.
  g_interrupted = 0;
  sigaction(SIGINT, &action, &g_oldInt);
  sigaction(SIGTERM, &action, &g_oldTerm);
  g_handlersInstalled = true;
}

// Gives the signals back and forgets whether one came: a later live run is not ended by it.
void RestoreHandlers() {
  if (!g_handlersInstalled) return;
  sigaction(SIGINT, &g_oldInt, nullptr);
  sigaction(SIGTERM, &g_oldTerm, nullptr);
  g_handlersInstalled = false;
  g_interrupted = 0;
}

// A whole number from `lo` to `hi`; false otherwise.
bool ReadWhole(const char* text, int32_t lo, int32_t hi, int32_t& out) {
  // An option written without '=' arrives here as null.
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  const long v = strtol(text, &end, 10);
  // "30x" is refused because reading stopped at the x. `out` is written only on success.
  if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = int32_t(v);
  return true;
}

const char* AppName(const QORShell& shell) {
  const char* name = shell.GetText(TextPref::AppName);
  return name && *name ? name : "QORShell";
}

// Ends a terminal's progress line before other text follows it.
void EndProgressLine(ShellRecordState& r) {
  if (!r.progressShown) return;
  fputc('\n', stderr);
  r.progressShown = false;
}

// Closes an open progress line first, so that the message does not land at its end.
void Report(const QORShell& shell, ShellRecordState& r, const char* what, const std::string& why) {
  EndProgressLine(r);
  fprintf(stderr, "%s: %s: %s\n", AppName(shell), what, why.c_str());
  fflush(stderr);
}

// Gives 0 when no length is set or the count would be too large to convert;
// ShellRecordProgressText takes 0 as an unknown total.
int64_t TotalFrames(const ShellRecordState& r) {
  if (!(r.lengthSeconds > 0)) return 0;
  const double frames = r.lengthSeconds * r.step.fps;
  // Rounds up to whole frames but forgives tiny floating-point excess: 1.01 s at 30 frames/s is
  // 30.3 and gives 31, while 2.5 s gives exactly 75.
  return frames < 9.0e15 ? int64_t(frames + 0.999999) : 0;
}

void ShowProgress(const ShellRecordState& r, bool terminal, double framesPerSecond) {
  char line[160];
  ShellRecordProgressText(line, sizeof line, r.step.frame, TotalFrames(r), r.step.fps, framesPerSecond);
  if (terminal) {
    // The carriage return goes back to the start of the line and the escape sequence erases what a
    // longer earlier text left behind. No newline is written, which is why EndProgressLine exists.
    fprintf(stderr, "\r%s\033[K", line);
  } else {
    fprintf(stderr, "%s\n", line);
  }
  fflush(stderr);
}

}  // namespace

// Fills in the defaults first, so the request is complete even with no options; a crf of -1 means
// none was given. -fps and -crf are checked without -record too, so a bad value also stops a live
// run. On failure `why` is written and must not be null.
bool ShellRecordParse(const ShellCommandLine& cl, ShellRecordRequest& out, std::string* why) {
  out.path = nullptr;
  out.fps = kShellRecordDefaultFps;
  out.crf = -1;
  for (int32_t i = 0; i < cl.count; ++i) {
    const ShellOption& o = cl.list[i];
    if (!o.name) continue;
    if (strcasecmp(o.name, "-record") == 0) {
      if (!o.value || !*o.value) {
        *why = "-record needs the name of a file or folder (-record=demo.mp4)";
        return false;
      }
      // Points into the command line's split buffer, which must therefore outlive the recording.
      out.path = o.value;
    } else if (strcasecmp(o.name, "-fps") == 0) {
      if (!ReadWhole(o.value, 1, kMaxFramesPerSecond, out.fps)) {
        *why = std::string("-fps=") + (o.value ? o.value : "") + ": give whole frames per second, 1 to " +
               std::to_string(kMaxFramesPerSecond);
        return false;
      }
    } else if (strcasecmp(o.name, "-crf") == 0) {
      if (!ReadWhole(o.value, 0, 63, out.crf)) {
        *why = std::string("-crf=") + (o.value ? o.value : "") + ": give the quality as a whole number, 0 (best) to 63";
        return false;
      }
    }
  }
  return true;
}

// Returns the number of characters actually in `out`, without the terminator, even when the text
// was cut. Frame 150 of 600 at 50 frames/s gives 25.0 % and, with 450 frames to go, "0:09 left".
int ShellRecordProgressText(char* out, size_t size, int64_t frame, int64_t total, int32_t fps,
                            double framesPerSecond) {
  const double seconds = fps > 0 ? double(frame) / fps : 0.0;
  int n;
  if (total > 0) {
    const double share = frame >= total ? 100.0 : 100.0 * double(frame) / double(total);
    n = snprintf(out, size, "frame %lld of %lld (%.1f %%), %.1f frames/s", static_cast<long long>(frame),
                 static_cast<long long>(total), share, framesPerSecond);
    // The remaining time is added only when the first part fitted; otherwise `out + n` would lie
    // past the buffer.
    if (framesPerSecond > 0 && frame < total && n >= 0 && size_t(n) < size) {
      const long long left = static_cast<long long>(double(total - frame) / framesPerSecond + 0.5);
      n += snprintf(out + n, size - size_t(n), ", %lld:%02lld left", left / 60, left % 60);
    }
  } else {
    n = snprintf(out, size, "frame %lld (%.2f s), %.1f frames/s", static_cast<long long>(frame), seconds,
                 framesPerSecond);
  }
  if (n < 0) return 0;
  return size_t(n) < size ? n : int(size ? size - 1 : 0);
}

bool ShellRecordInterrupted() { return g_handlersInstalled && g_interrupted != 0; }

// True with r.active still false means a live run, for which the other recording steps do nothing.
// On refusal pl.failed is set and the window and graphics stay as they were.
bool ShellRecordStart(QORShell& shell, ShellPlatform& pl) {
  ShellRecordState& r = pl.record;
  std::string why;
  ShellRecordRequest request;
  if (!ShellRecordParse(pl.commandLine, request, &why)) {
    Report(shell, r, "cannot record", why);
    pl.failed = true;
    return false;
  }
  if (!request.path) return true;  // live
  const ShellRecordingKit& kit = pl.recordingKit;
  if (!kit.recorder || !kit.window || !kit.graphics) {
    Report(shell, r, "cannot record", "this program is built without recording");
    pl.failed = true;
    return false;
  }
  if (!kit.recorder->Prepare(request, &why)) {
    Report(shell, r, "cannot record", why);
    pl.failed = true;
    return false;
  }
  r.active = true;
  r.request = request;
  r.step.fps = request.fps;
  r.step.frame = 0;
  // From here on the platform uses the kit's window and graphics, so ShellRecordFrame reads its
  // pixels from the latter.
  pl.window = kit.window;
  pl.graphics = kit.graphics;
  InstallHandlers();
  return true;
}

// Does its work once; after a success, further calls return at once.
bool ShellRecordBegin(QORShell& shell, ShellPlatform& pl) {
  ShellRecordState& r = pl.record;
  if (!r.active || r.begun) return true;
  const ShellPrefs& p = *shell.Prefs();
  std::string why;
  // The size is fixed here for the whole recording: ShellRecordFrame reads back with these
  // numbers, so the picture keeps matching the buffer allocated below.
  r.width = p.width;
  r.height = p.height;
  // Four bytes per pixel, so 1920 x 1080 takes 8294400 bytes. ShellRecordFinish frees it, also
  // when starting the recorder fails below, because r.active is still set.
  r.pixels = static_cast<unsigned char*>(malloc(size_t(p.width) * size_t(p.height) * 4));
  if (!r.pixels) {
    Report(shell, r, "recording failed", "no memory for a " + std::to_string(p.width) + " x " +
                                             std::to_string(p.height) + " picture");
    pl.failed = true;
    return false;
  }
  if (!pl.recordingKit.recorder->Begin(p.width, p.height, r.hasSound ? &r.sound : nullptr, &why)) {
    Report(shell, r, "recording failed", why);
    pl.failed = true;
    return false;
  }
  r.begun = true;
  fprintf(stderr, "%s: recording %d x %d at %d frames/s to '%s' (%s); Ctrl-C stops it\n", AppName(shell), p.width,
          p.height, r.step.fps, r.request.path, pl.recordingKit.recorder->Describe());
  fflush(stderr);
  r.wallStart = ShellTicks();
  r.lastProgress = r.wallStart;
  r.markUs = NowUs();
  return true;
}

bool ShellRecordFrame(QORShell& shell, ShellPlatform& pl) {
  ShellRecordState& r = pl.record;
  if (!r.begun) return true;
  std::string why;
  // Reading back waits for the drawing to finish: both count as drawing.
  const bool read = pl.graphics->ReadPixels(r.width, r.height, r.pixels);
  const uint64_t drawn = NowUs();
  r.drawUs += drawn - r.markUs;
  if (!read) {
    Report(shell, r, "recording failed", "cannot read frame " + std::to_string(r.step.frame) + " back");
    // r.failed keeps ShellRecordFinish from printing a summary after this message.
    pl.failed = r.failed = true;
    return false;
  }
  const bool recorded = pl.recordingKit.recorder->Frame(r.pixels, &why);
  // The next frame's drawing time starts here, so everything done between two calls counts as
  // drawing.
  r.markUs = NowUs();
  r.encodeUs += r.markUs - drawn;
  if (!recorded) {
    Report(shell, r, "recording failed", why);
    pl.failed = r.failed = true;
    return false;
  }
  // Counted only after the recorder took the picture, so the number equals the frames recorded.
  ++r.step.frame;
  const uint32_t now = ShellTicks();
  const bool terminal = isatty(STDERR_FILENO) == 1;
  if (now - r.lastProgress >= (terminal ? kProgressTerminalMs : kProgressLogMs)) {
    r.lastProgress = now;
    // The rate shown is the average since the recording began, not the current speed.
    const double elapsed = double(now - r.wallStart) / 1000.0;
    ShowProgress(r, terminal, elapsed > 0 ? double(r.step.frame) / elapsed : 0.0);
    r.progressShown = terminal;
  }
  return true;
}

void ShellRecordFinish(QORShell& shell, ShellPlatform& pl) {
  ShellRecordState& r = pl.record;
  if (!r.active) return;
  // Cleared first, so a second call returns at once and the recorder is finished only once.
  r.active = false;
  // Must be read before RestoreHandlers, which resets the flag.
  const bool interrupted = g_interrupted != 0;
  RestoreHandlers();
  std::string why;
  const uint64_t start = NowUs();
  // Called after a failed frame or a failed begin as well, because the recorder has been prepared
  // by then.
  const bool finished = pl.recordingKit.recorder->Finish(&why);
  r.encodeUs += NowUs() - start;  // the encoders' last frames and the trailer
  free(r.pixels);
  r.pixels = nullptr;
  if (!finished) {
    Report(shell, r, "recording failed", why);
    pl.failed = true;
    return;
  }
  if (!r.begun || r.failed) return;  // a failure has been told in its one line
  EndProgressLine(r);
  const double seconds = r.step.Seconds();
  const double wall = double(ShellTicks() - r.wallStart) / 1000.0;
  if (interrupted) {
    fprintf(stderr, "%s: recording stopped by a signal: '%s' holds the %lld frames (%.3f s) recorded so far\n",
            AppName(shell), r.request.path, static_cast<long long>(r.step.frame), seconds);
    // The frames so far are kept, yet a run stopped by a signal is still marked as failed.
    pl.failed = true;
  } else {
    // The shares are parts of the measured drawing and encoding time, not of the wall time: 3 s of
    // drawing and 1 s of encoding print as 75 % and 25 %.
    const double busy = double(r.drawUs + r.encodeUs);
    fprintf(stderr, "%s: recorded %lld frames (%.3f s) to '%s' in %.1f s (%.1f frames/s; drawing %.0f %%, "
            "encoding %.0f %%)\n", AppName(shell), static_cast<long long>(r.step.frame), seconds, r.request.path, wall,
            wall > 0 ? double(r.step.frame) / wall : 0.0, busy > 0 ? 100.0 * double(r.drawUs) / busy : 0.0,
            busy > 0 ? 100.0 * double(r.encodeUs) / busy : 0.0);
  }
  fflush(stderr);
}
