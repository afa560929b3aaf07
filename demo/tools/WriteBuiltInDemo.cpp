// Writes the built-in demo out as a demo file, for the build: the file beside the programs is
// made from the tables the player plays without -demo, so the two cannot drift apart.
//
// Usage: mox-write-builtin-demo FILE   (exit status 0, or 1 with the reason on standard error)
#include <cstdio>
#include <string>

#include "demo/DemoFile.h"
#include "demo/Timeline.h"

namespace {

const char* const kHeading =
    "Introducing MOX: the demo MoxPlayer plays when it is given no demo file, written out in full\n"
    "by the build from the player's own tables.\n"
    "\n"
    "Times are milliseconds of music time (0 is where the lead-in ends) unless written as\n"
    "\"N s\" or \"N beats\". Paths are relative to this file. See \"Make your own demo\" in the README.\n"
    "Each shot plays the scene's whole animation over its length; step tracks hold each key's value\n"
    "until the next key, linear ones blend; effects apply in this order in each node's own space.";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "mox-write-builtin-demo");
    return 1;
  }
  const std::string text = Demo::DemoFileText(Demo::BuiltInTimeline(), kHeading);
  std::FILE* f = std::fopen(argv[1], "wb");
  const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = f && std::fclose(f) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "mox-write-builtin-demo: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
