// Viewer options from the shell's option list.
#include "viewer/ViewerOptions.h"

#include <strings.h>  // strcasecmp: option names match in any letter case

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Viewer {

namespace {

constexpr float kMaxFrame = 1e7f;
constexpr float kMaxFps = 1000.0f;
constexpr size_t kMaxArgumentBytes = size_t(1) << 21;  // the kernel's own limit is smaller

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A whole finite number in [low, high].
bool ParseNumber(const char* text, float low, float high, float& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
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
    if (end == p || errno != 0 || !std::isfinite(v[n])) return false;
    ++n;
    if (*end == '\0') break;
    if (*end != ',' || n == 6) return false;
    p = end + 1;
  }
  if ((n != 3 && n != 6) || !(v[2] > 0.0f)) return false;
  for (int i = 0; i < n; ++i) out.orbit[i] = v[i];
  out.orbitGiven = true;
  out.orbitTarget = n == 6;
  return true;
}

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

bool ReadViewerOptions(const ShellOption* options, int count, const std::vector<std::string>& arguments,
                       ViewerOptions& out, std::string* why) {
  bool optionsEnded = false;
  for (const std::string& a : arguments) {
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
    } else if (strcasecmp(o.name, "-fps") == 0) {
      if (!ParseNumber(o.value, 0.001f, kMaxFps, out.fps))
        return Fail(why, Shown(o) + ": give the frame rate, a number above 0 and at most 1000");
    }
  }
  if (out.file.empty()) return Fail(why, "no scene file given: mox-view FILE.MOX");
  return true;
}

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> out;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (!f) return out;
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < kMaxArgumentBytes)
    bytes.append(buffer, n);
  std::fclose(f);
  // Zero-terminated arguments; the first is the program's name.
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    if (!first) out.emplace_back(bytes, start, i - start);
    first = false;
    start = i + 1;
  }
  return out;
}

}  // namespace Viewer
