// DemoFile: reads a demo's time line from a TOML file (see the README, "Make your own demo").
//
//     scene = "skellington/skellington.MOX"   # paths are relative to the demo file
//     music = "soundtrack.mp3"
//     tempo = 85                              # beats per minute, for times in beats
//     shots = [ { camera = "Camera01", length = "16 beats" },
//               { camera = 3, length = 5647, frames = [0, 50], fps = 25, loop = true } ]
//     [tracks]
//     flash = { step = [[0, 0], ["32 beats", 1]] }
//     [[effects]]
//     nodes = ["syphus"]
//     show = "flash"
//
// Top-level keys: scene, music (required), overrides (default: the scene's name with ".aug"
// when that file exists; "" for none), lead_in, tempo, end (default: the end of the last
// shot), wall_clock_limit (default: lead-in + end + 4 s), shots, tracks, effects.
// A time is a number of milliseconds or a string "N ms", "N s" or "N beats" (with tempo);
// music times are rounded to whole milliseconds.
//
// Use: ReadDemoFile(path, timeline, &error) reads and checks a file; ParseDemoText does the
// same for text in memory (`path` then only names it in messages and places its relative
// paths). Then BindToScene (demo/Timeline.h) checks the names against the scene. Every error
// is one line "FILE:LINE:COLUMN: what was wrong and what was expected".
// DemoFileText writes a time line out as such a file: read back, it plans every frame as the
// time line does, bit for bit (the build writes the built-in demo out this way).
//
// Does not: open the scene, the music or the override file (it only makes their paths), or
// keep anything of the text. The writer keeps no comment of a file it read, writes paths as
// the time line holds them (relative to where the file will be) and an axis of an effect's
// own as its unit vector, which may read back a last bit apart.
#pragma once

#include <string>
#include <string_view>

#include "demo/Timeline.h"

namespace Demo {

constexpr size_t kMaxDemoFileBytes = 1u << 20;

bool ParseDemoText(std::string_view text, const std::string& path, Timeline& out, std::string* error);
bool ReadDemoFile(const std::string& path, Timeline& out, std::string* error);

// The demo file of a time line, `heading` its first comment lines ("": none).
std::string DemoFileText(const Timeline& t, const std::string& heading);

}  // namespace Demo
