// Viewer options from the shell's option list.
#include "viewer/ViewerOptions.h"

#include <strings.h>  // strcasecmp: option names match in any letter case

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "foundation/FrameRate.h"

namespace Viewer {

namespace {

constexpr float kMaxFrame = 1e7f;
// Whole numbers up to this limit are exact in a float, and the later cast to int cannot overflow.
constexpr float kMaxLoops = 100000.0f;
constexpr float kMaxSeconds = 86400.0f;  // a day of frames is already far more than anyone records

// Returns false so that a caller can set the message and fail in one statement; a null why drops
// the text.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A whole finite number in [low, high].
bool ParseNumber(const char* text, float low, float high, float& out) {
  // An empty string has to stop here: strtof would return 0 with end on the terminator, which
  // looks like a valid 0.
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  // strtof accepts "inf" and "nan" without setting errno, hence the separate finite check. The
  // output is written only after every test passes.
  if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) return false;
  out = v;
  return true;
}

// "YAW,PITCH,DISTANCE" or "YAW,PITCH,DISTANCE,X,Y,Z", finite numbers, the distance above 0.
bool ParseOrbit(const char* text, ViewerOptions& out) {
  if (!text) return false;
  float v[6];
  int n = 0;
  const char* p = text;
  for (;;) {
    char* end = nullptr;
    errno = 0;
    v[n] = std::strtof(p, &end);
    // No progress means an empty field, as in "30,,5" or after a trailing comma.
    if (end == p || errno != 0 || !std::isfinite(v[n])) return false;
    ++n;
    if (*end == '\0') break;
    // n already counts the value just read, so a comma after the sixth is refused before v[6]
    // could be written.
    if (*end != ',' || n == 6) return false;
    p = end + 1;
  }
  // Four or five values are refused, as a target needs X, Y and Z together. Only past this point
  // is the output touched; with three values, orbit[3] to orbit[5] keep what they held.
  if ((n != 3 && n != 6) || !(v[2] > 0.0f)) return false;
  for (int i = 0; i < n; ++i) out.orbit[i] = v[i];
  out.orbitGiven = true;
  out.orbitTarget = n == 6;
  return true;
}

// Both forms set camera and orbitFirst together, so when the option is repeated the last one wins:
// "orbit" then "2" ends with camera 2 and orbitFirst false.
bool ParseCamera(const char* text, ViewerOptions& out) {
  if (text && strcasecmp(text, "orbit") == 0) {
    out.orbitFirst = true;
    out.camera = -1;
    return true;
  }
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || n < 0 || n > 1000000) return false;
  out.camera = int(n);
  out.orbitFirst = false;
  return true;
}

std::string Shown(const ShellOption& o) {
  return std::string(o.name) + (o.value ? std::string("=") + o.value : std::string());
}

}  // namespace

// Takes the file name from the arguments first, then the settings from the options, where unknown
// names are skipped. The first bad value ends the reading, and settings stored before it stay in
// the output, so use that only when this returns true.
bool ReadViewerOptions(const ShellOption* options, int count, const std::vector<std::string>& arguments,
                       ViewerOptions& out, std::string* why) {
  bool optionsEnded = false;
  for (const std::string& a : arguments) {
    // Only the first "--" is a separator. After it a leading dash no longer hides an argument, so
    // "-- -a.mox" opens "-a.mox".
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a.empty() || (!optionsEnded && a[0] == '-')) continue;
    if (!out.file.empty())
      return Fail(why, "one scene file at a time: '" + out.file + "' and '" + a + "' given");
    out.file = a;
  }
  for (int i = 0; options && i < count; ++i) {
    const ShellOption& o = options[i];
    if (!o.name || o.name[0] != '-') continue;
    if (strcasecmp(o.name, "-hold") == 0) {
      if (!ParseNumber(o.value, 0.0f, kMaxFrame, out.holdFrame))
        return Fail(why, Shown(o) + ": give the animation frame to hold, a number from 0");
      out.hold = true;
    } else if (strcasecmp(o.name, "-camera") == 0) {
      if (!ParseCamera(o.value, out))
        return Fail(why, Shown(o) + ": give a camera number from 0, or 'orbit'");
    } else if (strcasecmp(o.name, "-orbit") == 0) {
      if (!ParseOrbit(o.value, out))
        return Fail(why, Shown(o) + ": give YAW,PITCH,DISTANCE or YAW,PITCH,DISTANCE,X,Y,Z (degrees, a distance above 0)");
    } else if (strcasecmp(o.name, "-rate") == 0) {
      if (!ParseNumber(o.value, 0.001f, float(kMaxFramesPerSecond), out.fps))
        return Fail(why, Shown(o) + ": give the animation's frame rate, a number above 0 and at most 1000");
    } else if (strcasecmp(o.name, "-loops") == 0) {
      float loops = 0.0f;
      // Comparing with the floor refuses fractions: 2.5 fails, 3 and 3.0 pass.
      if (!ParseNumber(o.value, 1.0f, kMaxLoops, loops) || loops != std::floor(loops))
        return Fail(why, Shown(o) + ": give how many loops to record, a whole number from 1");
      out.loops = int(loops);
    } else if (strcasecmp(o.name, "-seconds") == 0) {
      float seconds = 0.0f;
      if (!ParseNumber(o.value, 0.001f, kMaxSeconds, seconds))
        return Fail(why, Shown(o) + ": give how many seconds to record, a number above 0 and at most 86400");
      out.seconds = seconds;
    }
  }
  // Checked last, so a bad option value is reported ahead of a missing file.
  if (out.file.empty()) return Fail(why, "no scene file given: mox-view FILE.MOX");
  return true;
}

}  // namespace Viewer
