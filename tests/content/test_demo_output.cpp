// What the demo program prints while it plays the generated content: nothing but what its user
// needs (here: nothing at all, or the line naming a screenshot that was asked for), unless -v
// asks for the progress messages of the shell and the engine.
#include "DemoRunFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

const char kHeld[] = "-hold=30000 -qaf=5 -fullscreen=0 -width=160 -height=120";

TEST(DemoOutput, QuietWithoutVerboseSaysOnlyWhatWasAskedFor) {
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER_NOAA, "mox-quiet");
  const std::string shot = (dir / "QORShell0000.bmp").string();
  const struct {
    std::string options;
    std::string expected;  // the whole output
  } cases[] = {
      {kHeld, ""},
      {std::string(kHeld) + " -c=3", "QORShell: Saved screenshot " + shot + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove(shot);
    const demorun::RunResult r = demorun::Run(MOX_PLAYER_NOAA, dir, c.options);
    EXPECT_EQ(r.exitCode, 0) << c.options << "\n" << r.output;
    EXPECT_EQ(r.output, c.expected) << c.options;
  }
  EXPECT_TRUE(fs::exists(shot));
  fs::remove_all(dir);
}

// -v on the command line or in the options file beside the program: the shell's EGL line, and
// the engine's line for every texture of the scene it loaded and its shader builds.
TEST(DemoOutput, VerboseBringsBackTheProgressMessages) {
  const fs::path dir = demorun::PrepareFolder(MOX_PLAYER_NOAA, "mox-verbose");
  for (const bool fromFile : {false, true}) {
    if (fromFile) std::ofstream(dir / "QORShellCL.txt") << "-verbose\n";
    const demorun::RunResult r = demorun::Run(MOX_PLAYER_NOAA, dir, std::string(kHeld) + (fromFile ? "" : " -v"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "QORShell: EGL ")) << fromFile;
    EXPECT_TRUE(Has(r.output, "[ KEEL ] MESSAGE : Compiling vertex shader with flags")) << fromFile;
    EXPECT_TRUE(Has(r.output, "[ KEEL ] MESSAGE : Linked shader.")) << fromFile;
    int textures = 0;
    for (const auto& e : fs::directory_iterator(dir / "skellington")) {
      if (e.path().extension() != ".qor") continue;
      ++textures;
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(Has(r.output, "[ KEEL ] MESSAGE : Loaded texture '" + name + "'.")) << name << " " << fromFile;
    }
    EXPECT_GT(textures, 0);
    EXPECT_GT(CountLines(r.output), 4 * textures) << fromFile;
  }
  fs::remove_all(dir);
}

}  // namespace
