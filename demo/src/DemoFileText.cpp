// The demo file writer: a time line as the TOML text the demo file reader takes back.
//
// Every value is written so that reading it gives the same bits: numbers in the shortest form
// that reads back exactly, and the per-second rates of spin and slide, which
// the reader divides by 1000, as the number whose thousandth is the rate.
#include "demo/DemoFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Demo {

namespace {

// The fewest significant digits that read back as the same double; 17 always do. (printf rather
// than std::to_chars, which the browser build's C++ library has only for integers.)
std::string Number(double v) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

// A number per second for a rate per millisecond: the one the reader turns back into `rate`.
std::string PerSecond(double rate) {
  double v = rate * 1000.0;
  for (int step = 0; step < 8 && v / 1000.0 != rate; ++step)
    v = std::nextafter(v, v / 1000.0 < rate ? INFINITY : -INFINITY);
  return Number(v);
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A table key: bare when TOML allows it, else quoted.
std::string Key(const std::string& name) {
  bool bare = !name.empty();
  for (const char c : name)
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  return bare ? name : Quoted(name);
}

std::string List(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + Quoted(names[i]);
  return out + "]";
}

std::string TrackNamed(const Timeline& t, int track) {
  return track >= 0 && size_t(track) < t.trackNames.size() ? Quoted(t.trackNames[size_t(track)]) : "\"\"";
}

void Shots(const Timeline& t, std::string& out) {
  out += "shots = [\n";
  int64_t previousEnd = 0;
  for (const Shot& s : t.shots) {
    out += "  { camera = " + (s.cameraName.empty() ? std::to_string(s.camera) : Quoted(s.cameraName));
    if (s.start != previousEnd) out += ", start = " + std::to_string(s.start);
    out += ", length = " + std::to_string(s.length);
    if (!s.wholeAnimation) out += ", frames = [" + Number(s.firstFrame) + ", " + Number(s.lastFrame) + "]";
    if (s.fps > 0) out += ", fps = " + Number(s.fps);
    if (s.loop) out += ", loop = true";
    out += " },\n";
    previousEnd = int64_t(s.start) + s.length;
  }
  out += "]\n";
}

void Tracks(const Timeline& t, std::string& out) {
  if (t.tracks.empty()) return;
  out += "\n[tracks]\n";
  for (size_t i = 0; i < t.tracks.size() && i < t.trackNames.size(); ++i) {
    const KeyTrack& track = t.tracks[i];
    out += Key(t.trackNames[i]) + (track.interpolate ? " = { linear = [" : " = { step = [");
    for (size_t k = 0; k < track.keys.size(); ++k)
      out += (k ? ", [" : "[") + std::to_string(track.keys[k].time) + ", " + Number(track.keys[k].value) + "]";
    out += "] }\n";
  }
}

void Effects(const Timeline& t, std::string& out) {
  for (const Effect& e : t.effects) {
    out += "\n[[effects]]" + (e.note.empty() ? std::string() : "   # " + e.note) + "\n";
    out += "nodes = " + List(e.nodes) + "\n";
    switch (e.kind) {
      case EffectKind::Show: out += "show = " + TrackNamed(t, e.track) + "\n"; break;
      case EffectKind::Nod: out += "nod = " + Number(e.amount) + "\nperiod = " + Number(e.rate) + "\n"; break;
      case EffectKind::Scale: out += "scale = " + (e.track >= 0 ? TrackNamed(t, e.track) : Number(e.amount)) + "\n"; break;
      case EffectKind::Spin: out += "spin = " + PerSecond(e.rate) + "\n"; break;
      case EffectKind::Slide: out += "slide = " + PerSecond(e.rate) + "\n"; break;
    }
    const bool moves = e.kind == EffectKind::Nod || e.kind == EffectKind::Spin || e.kind == EffectKind::Slide;
    const Axis usual = e.kind == EffectKind::Slide ? Axis::Z : Axis::X;
    if (moves && e.axis != usual) {
      static const char* const kNames[] = {"\"x\"", "\"y\"", "\"z\""};
      out += "axis = " + (e.axis == Axis::Other ? "[" + Number(e.axisVector[0]) + ", " + Number(e.axisVector[1]) + ", " +
                                                      Number(e.axisVector[2]) + "]"
                                                : std::string(kNames[int(e.axis)])) + "\n";
    }
    if (e.kind == EffectKind::Slide && e.wrap != 0) out += "wrap = " + Number(e.wrap) + "\n";
    if (moves && e.clock != Clock::Music) out += std::string("clock = ") + (e.clock == Clock::Shot ? "\"shot\"" : "\"wall\"") + "\n";
    if (e.whileTrack >= 0) out += "while = " + TrackNamed(t, e.whileTrack) + "\n";
  }
}

}  // namespace

std::string DemoFileText(const Timeline& t, const std::string& heading) {
  std::string out;
  size_t at = 0;
  while (at < heading.size()) {
    const size_t end = std::min(heading.find('\n', at), heading.size());
    out += end > at ? "# " + heading.substr(at, end - at) + "\n" : "#\n";
    at = end + 1;
  }
  if (!out.empty()) out += "\n";
  out += "scene = " + Quoted(t.scenePath) + "\n";
  if (!t.overridesOptional) out += "overrides = " + Quoted(t.overridesPath) + "\n";
  out += "music = " + Quoted(t.musicPath) + "\n";
  out += "lead_in = " + Number(t.leadIn) + "   # ms of music before the time line starts\n";
  if (t.tempo > 0) out += "tempo = " + Number(t.tempo) + "   # beats per minute\n";
  out += "end = " + std::to_string(t.end) + "   # ms of music time: the time line ends\n";
  out += "wall_clock_limit = " + std::to_string(t.wallClockLimit) + "   # ms after the first frame\n\n";
  Shots(t, out);
  Tracks(t, out);
  Effects(t, out);
  return out;
}

}  // namespace Demo
