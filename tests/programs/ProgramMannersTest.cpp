// Every program of the project, run as a user or a script runs it: --help, -h and --version
// answered on standard output with status 0 and nothing else (no window, no sound device:
// they run without a display and print nothing on standard error); a bad option or file ends
// with status 1 and a line naming the program; a normal run ends with status 0.
//
// The programs come from the build's list (every mox_add_program and the shell's example), so
// a new program is asked the general questions without an edit here. The cases of one program
// (its files, a normal run) are rows of the second table. Each row checked is printed as a line
// of a table: program, arguments, status, first line of output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/ChildProgram.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  std::string name;
  bool shell = false;  // a program on the application shell
  std::string path;
};

std::vector<Program> Programs() {
  std::vector<Program> out;
  std::ifstream in(MOX_PROGRAM_LIST);
  std::string name, kind, path;
  while (in >> name >> kind >> path) out.push_back({name, kind == "shell", path});
  return out;
}

const Program* Find(const std::vector<Program>& programs, const std::string& name) {
  for (const Program& p : programs)
    if (p.name == name) return &p;
  return nullptr;
}

struct Outcome {
  int status = -1;  // -1: ended by a signal or did not end
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs `program` with `args` from a fresh folder; `display` false removes every display
// variable from its environment. The silent sound driver is asked for, as on a server, unless
// `env` ("NAME=value" entries, replacing the test's own) says otherwise.
Outcome Start(const Program& program, const std::vector<std::string>& args, bool display,
              const std::vector<std::string>& env = {}) {
  char tmpl[] = "/tmp/mox-manners-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  Outcome r;
  if (!dir) {
    ADD_FAILURE() << "no temporary folder";
    return r;
  }
  // The environment: the test's own, then the silent sound driver and no session bus (as the
  // demo's own tests: libdbus would otherwise start one), then `env`.
  testsupport::ChildOptions options;
  options.display = display;
  options.separateErr = true;
  options.env = {"SDL_AUDIODRIVER=dummy", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  for (const std::string& entry : env) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (std::string& e : options.env)
      if (e.compare(0, name.size(), name) == 0) e.clear();
    options.env.push_back(entry);
  }
  options.env.erase(std::remove(options.env.begin(), options.env.end(), std::string()), options.env.end());
  {
    testsupport::ChildProgram child(dir);
    if (!child.Start(program.path, args, options)) {
      ADD_FAILURE() << child.Why();
    } else {
      // No case may hang: a minute is far beyond any of them.
      r.status = child.Wait(60);
      if (child.Running()) ADD_FAILURE() << program.name << " " << Joined(args) << ": did not end";
      child.Kill();
      r.out = child.Out();
      r.err = child.Err();
    }
  }
  fs::remove_all(dir);
  return r;
}

// One line of the printed table: the first line of standard output, or the last of standard
// error when there is no output.
void Report(const std::string& name, const std::vector<std::string>& args, const Outcome& r) {
  std::string shown = Joined(args);
  for (size_t at; (at = shown.find(MOX_CONTENT_DIR "/")) != std::string::npos;)
    shown.erase(at, sizeof MOX_CONTENT_DIR);
  const std::string line = r.out.empty() ? "(stderr) " + LastLine(r.err) : FirstLine(r.out);
  printf("| %s | %s | %d | %s |\n", name.c_str(), shown.c_str(), r.status, line.c_str());
}

TEST(ProgramManners, EveryProgramIsListed) {
  const std::vector<Program> programs = Programs();
  for (const char* name : {"MoxPlayer", "MoxPlayer-noaa", "mox_shell_clearapp", "mox-content", "mox-bmp2png",
                           "qor-info", "mox-info", "mox-import", "mox-view"})
    EXPECT_NE(Find(programs, name), nullptr) << name;
}

// --help, -h and --version of every program, without any display.
TEST(ProgramManners, HelpAndVersionOnStandardOutputWithStatusZero) {
  const std::string version = std::string(" (MoxPlayer) ") + MOX_VERSION + "\n";
  for (const Program& p : Programs()) {
    const Outcome help = Start(p, {"--help"}, false);
    Report(p.name, {"--help"}, help);
    EXPECT_EQ(help.status, 0) << p.name << "\n" << help.err;
    EXPECT_EQ(FirstLine(help.out).rfind("Usage: " + p.name, 0), 0u) << p.name << "\n" << help.out;
    EXPECT_EQ(help.err, "") << p.name << ": nothing on standard error, no window, no sound device";
    EXPECT_NE(help.out.find("--version"), std::string::npos) << p.name << "\n" << help.out;
    if (p.shell) {
      // The shell's options, after the program's own part.
      for (const char* option : {"-width=N", "-qaf=N", "-c=F[-L]", "-info", "QORShellCL.txt"})
        EXPECT_NE(help.out.find(option), std::string::npos) << p.name << ": " << option << "\n" << help.out;
    }

    const Outcome h = Start(p, {"-h"}, false);
    Report(p.name, {"-h"}, h);
    EXPECT_EQ(h.status, 0) << p.name;
    EXPECT_EQ(h.out, help.out) << p.name << ": -h is --help";
    EXPECT_EQ(h.err, "") << p.name;

    const Outcome v = Start(p, {"--version"}, false);
    Report(p.name, {"--version"}, v);
    EXPECT_EQ(v.status, 0) << p.name;
    EXPECT_EQ(v.out, p.name + version) << p.name;
    EXPECT_EQ(v.err, "") << p.name;
  }
}

// A plain program refuses an option it does not know; a shell program ignores unknown options
// (its options file may hold options for others) but fails without any display.
TEST(ProgramManners, BadUseEndsWithStatusOneAndALineNamingTheProgram) {
  for (const Program& p : Programs()) {
    if (p.shell) {
      const Outcome r = Start(p, {"-qaf=0"}, false);
      Report(p.name, {"-qaf=0", "(no display)"}, r);
      EXPECT_EQ(r.status, 1) << p.name << "\n" << r.err;
      EXPECT_EQ(LastLine(r.err).rfind(p.name + ": ", 0), 0u) << p.name << "\n" << r.err;
    } else {
      const Outcome r = Start(p, {"--no-such-option"}, false);
      Report(p.name, {"--no-such-option"}, r);
      EXPECT_EQ(r.status, 1) << p.name;
      EXPECT_EQ(r.out, "") << p.name;
      EXPECT_EQ(r.err, p.name + ": unknown option '--no-such-option' (see " + p.name + " --help)\n") << p.name;
    }
  }
}

// A machine without a sound card: the sound library's own complaints stay quiet, the player
// says so in one line of its own and plays silently. ALSA is given a configuration without any
// card, so that this holds on machines that have one.
TEST(ProgramManners, NoSoundCardGivesOneWarningLineAndNoLibraryNoise) {
  const std::vector<Program> programs = Programs();
  const Program* player = Find(programs, "MoxPlayer-noaa");
  ASSERT_NE(player, nullptr);
  char tmpl[] = "/tmp/mox-nocard-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const Outcome r = Start(*player, {"-qaf=0"}, false, {"SDL_AUDIODRIVER=alsa", std::string("ALSA_CONFIG_PATH=") + tmpl});
  unlink(tmpl);
  Report(player->name, {"-qaf=0", "(no display, no sound card)"}, r);
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
  const size_t warning = r.err.find("audio: WARNING: ");
  EXPECT_NE(warning, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("audio: ", warning + 1), std::string::npos) << "one line\n" << r.err;
  EXPECT_NE(r.err.find("playing silently\n", warning), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1) << "no display\n" << r.err;
}

// Files and normal runs, one row each.
TEST(ProgramManners, FilesAndNormalRuns) {
  const std::string content = std::string(MOX_CONTENT_DIR) + "/";
  const std::string scene = content + "skellington/skellington.MOX";
  const std::string texture = content + "skellington/road.qor";
  const std::vector<std::string> heldMoment = {"-hold=57500", "-qaf=0", "-fullscreen=0", "-width=64", "-height=48"};
  struct Case {
    const char* program;
    std::vector<std::string> args;
    bool display;
    int status;
    bool onStdout;     // true: the first line of standard output starts with `line`;
    std::string line;  // false: the last line of standard error does; "": a clean run (below)
  } cases[] = {
      {"mox-info", {scene}, false, 0, true, scene},
      {"mox-info", {"/nonexistent/a.MOX"}, false, 1, false, "mox-info: /nonexistent/a.MOX: refused: "},
      {"mox-info", {scene, scene}, false, 1, false, "mox-info: expected one FILE (see mox-info --help)"},
      {"qor-info", {texture}, false, 0, true, "file:        " + texture},
      {"qor-info", {"/nonexistent/a.qor"}, false, 1, false, "qor-info: cannot read /nonexistent/a.qor"},
      {"qor-info", {texture, "--png"}, false, 1, false, "qor-info: --png needs a file name"},
      {"mox-bmp2png", {"/nonexistent/a.bmp"}, false, 1, false, "mox-bmp2png: /nonexistent/a.bmp: "},
      {"mox-bmp2png", {}, false, 1, false, "mox-bmp2png: no FILE.bmp given"},
      {"mox-content", {"/proc/no/such/folder"}, false, 1, false, "mox-content: "},
      {"mox-content", {}, false, 1, false, "mox-content: expected one OUTPUT_FOLDER"},
      {"mox-import", {"/nonexistent/a.gltf", "/tmp/mox-manners-import.MOX"}, false, 1, false,
       "mox-import: cannot read /nonexistent/a.gltf"},
      {"mox-import", {"/nonexistent/a.gltf"}, false, 1, false, "mox-import: needs an input file and an output"},
      {"mox_shell_clearapp", {"-qaf=0"}, true, 0, false, "ClearApp: StopApp after 1 frames"},
      {"MoxPlayer-noaa", heldMoment, true, 0, true, ""},
      {"MoxPlayer", heldMoment, true, 0, true, ""},
      {"MoxPlayer-noaa", {"-demo=" + content + "night-ride.toml", "-hold=5000", "-qaf=0"}, true, 0, true, ""},
      {"MoxPlayer-noaa", {"-demo=/nonexistent/a.toml"}, false, 1, false,
       "MoxPlayer-noaa: cannot open /nonexistent/a.toml: No such file or directory"},
      {"mox-view", {scene, "-hold=40", "-qaf=0", "-width=64", "-height=48"}, true, 0, true, "mox-view: " + scene + ": "},
      {"mox-view", {"/nonexistent/a.MOX"}, true, 1, false, "mox-view: /nonexistent/a.MOX: No such file or directory"},
      {"MoxPlayer", {"-record=demo.avi"}, false, 1, false, "MoxPlayer: cannot record: unknown extension '.avi'"},
  };
  const std::vector<Program> programs = Programs();
  for (const Case& c : cases) {
    const Program* p = Find(programs, c.program);
    ASSERT_NE(p, nullptr) << c.program;
    const Outcome r = Start(*p, c.args, c.display);
    Report(p->name, c.args, r);
    const std::string what = std::string(c.program) + " " + Joined(c.args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    if (c.line.empty()) {
      // A clean run: no error logged, no line of the program's own on standard error (its
      // exit message or a warning), no exit message set.
      const std::string all = r.out + r.err;
      EXPECT_EQ(all.find("ERROR"), std::string::npos) << what << "\n" << all;
      EXPECT_EQ(all.find("Exit message"), std::string::npos) << what << "\n" << all;
      EXPECT_EQ(("\n" + r.err).find("\n" + std::string(c.program) + ": "), std::string::npos) << what << "\n" << r.err;
      continue;
    }
    const std::string line = c.onStdout ? FirstLine(r.out) : LastLine(r.err);
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << what << "\n" << r.out << r.err;
  }
}

// A file name with spaces reaches MoxPlayer (-demo=) and mox-view (the scene) whole, taken
// from the process's arguments as they came: both run under strace, which lists every file
// they open, and they open a process's command line in /proc no more often than the same
// program asked for --version does (a sanitizer's runtime reads it at start; the programs
// themselves never). Leak checking cannot run under strace and is off there.
TEST(ProgramManners, FileNamesWithSpacesReachThePlayerAndTheViewerWhole) {
  const std::string content = std::string(MOX_CONTENT_DIR) + "/";
  char tmpl[] = "/tmp/mox spaces XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  fs::create_directory(dir + "my demos");
  fs::create_directory_symlink(content + "skellington", dir + "my demos/skellington");
  fs::create_symlink(content + "soundtrack.mp3", dir + "my demos/soundtrack.mp3");
  fs::copy_file(content + "night-ride.toml", dir + "my demos/night ride.toml");
  const std::string demo = dir + "my demos/night ride.toml";
  const std::string scene = dir + "my demos/skellington/skellington.MOX";
  const std::string trace = dir + "opened.txt";

  const Program strace = {"strace", false, "/usr/bin/strace"};
  const std::vector<Program> programs = Programs();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string firstLine;  // how standard output begins; "": a quiet run prints nothing there
  } cases[] = {
      {"MoxPlayer-noaa", {"-demo=" + demo, "-hold=5000", "-qaf=0", "-fullscreen=0", "-width=64", "-height=48"}, ""},
      {"mox-view", {scene, "-hold=40", "-qaf=0", "-width=64", "-height=48"}, "mox-view: " + scene + ": "},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
  // The files a run opened, as strace lists them.
  auto traced = [&](const Program& p, const std::vector<std::string>& programArgs, Outcome& r) {
    std::vector<std::string> args = {"-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace, p.path};
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    r = Start(strace, args, true, env);
    std::ifstream in(trace);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto commandLineReads = [](const std::string& opened) {
    size_t n = 0;
    for (size_t at = opened.find("/cmdline"); at != std::string::npos; at = opened.find("/cmdline", at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    const Program* p = Find(programs, c.program);
    ASSERT_NE(p, nullptr) << c.program;
    Outcome version;
    const size_t atStart = commandLineReads(traced(*p, {"--version"}, version));
    Outcome r;
    const std::string opened = traced(*p, c.args, r);
    Report(p->name, c.args, r);
    EXPECT_EQ(r.status, 0) << c.program << "\n" << r.out << r.err;
    if (c.firstLine.empty())
      EXPECT_EQ(r.out, "") << c.program;
    else
      EXPECT_EQ(FirstLine(r.out).rfind(c.firstLine, 0), 0u) << c.program << "\n" << r.out;
    EXPECT_NE(opened.find(c.program == std::string("mox-view") ? scene : demo), std::string::npos)
        << c.program << ": the file was not opened under its whole name\n" << opened;
    EXPECT_EQ(commandLineReads(opened), atStart) << c.program << " read a command line from /proc";
  }
  fs::remove_all(dir);
}

}  // namespace
