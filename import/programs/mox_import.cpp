// mox-import IN OUT.MOX [options]: converts a 3D scene file into a MOX scene with QOR textures.
// mox-import IN --list prints the file's animation clips. See MoxImport::UsageText().
//
// The library runs in a confined child (import/ConfinedChild.h): Open Asset Import Library
// crashes on some damaged files, and a file from anywhere must not make it write, connect or
// start anything. This process writes the result.
#include "foundation/FileWatch.h"
#include "foundation/Files.h"
#include "import/ConfinedChild.h"
#include "import/ImportCache.h"
#include "import/MoxImport.h"
#include "program/ProgramInfo.h"

#include <unistd.h>  // usleep between looks at the watched files

#include <csignal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Turns a command line into one scene import, a listing of animation clips, or an import repeated
// at each save of its inputs. main checks the arguments before any work starts, then either lists
// clips in a confined child and returns, or calls ImportOnce. With --watch, Watch takes over from
// there and calls ImportOnce again whenever a watched file changes. The list of files an import
// read is the thread between the two: ImportOnce fills it on success and Watch uses it to decide
// what to observe. A signal handler ends the watching through the flag gStop.
constexpr const char* kProgram = "mox-import";

// Returns 1 so that a caller can print the reason and leave with the failure status in one
// statement.
int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  return 1;
}

int UsageError(const std::string& why) { return MoxProgram::UsageError(kProgram, "%s", why.c_str()); }

// Accepts the text only if strtod consumes all of it: "2.5" passes, while "30fps" stops at the f
// and is refused. Words strtod knows, such as "nan" and "inf", pass too, so callers must check the
// range themselves. On false, *out may already have been overwritten.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

// --watch: until SIGINT or SIGTERM, the input and the files it led to are watched and the scene
// imported again when one of them is saved. A failed import keeps the last good files.
volatile std::sig_atomic_t gStop = 0;

// Only stores the flag, since little else is permitted in a signal handler; the loop in Watch acts
// on it.
void Stop(int) { gStop = 1; }

void PrintSummary(const std::string& out, const MoxImport::ImportSummary& s);

// One import; prints the summary or the error line. The files it read come back in *read.
bool ImportOnce(const std::string& in, const std::string& out, const MoxImport::ImportOptions& options,
                const MoxImport::ChildLimits& limits, std::vector<std::string>* read) {
  MoxImport::ImportSummary summary;
  std::string why;
  auto warn = [](const std::string& line) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, line.c_str()); };
  const bool ok = MoxImport::ImportSceneConfined(in, out, options, limits, warn, &summary, &why);
  if (ok) PrintSummary(out, summary);
  if (ok && !options.textureCache.empty())
    MoxImport::PruneCache(Files::ContainingFolder(options.textureCache), MoxImport::kDefaultCacheBytes);
  else Fail(why);
  // Set on success only, so after a failed import the caller's list is unchanged.
  if (ok) *read = summary.filesRead;
  // Output to a pipe or file is buffered, and under --watch the process lives on, so without the
  // flush a reader would see the summary late.
  std::fflush(stdout);
  std::fflush(stderr);
  return ok;
}

// Returns 0 once a signal asks it to stop, whatever the last import's outcome, and 1 if watching
// cannot be set up. A signal that arrives during an import takes effect after that import returns.
int Watch(const std::string& in, const std::string& out, const MoxImport::ImportOptions& options,
          const MoxImport::ChildLimits& limits, std::vector<std::string> read) {
  struct sigaction stop = {};
  stop.sa_handler = Stop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  FileWatch watch;
  if (!watch.Ready()) return Fail("cannot watch " + in + ": " + watch.InitError());
  // An empty list means the first import failed; watching the input alone lets a corrected save
  // start the next attempt.
  if (read.empty()) read.push_back(in);
  for (;;) {
    // The watches are rebuilt on every round because a new import may have read other files than
    // the one before.
    watch.Clear();
    std::string why;
    for (const std::string& f : read)
      if (watch.Add(f, &why) < 0) std::fprintf(stderr, "%s: warning: %s\n", kProgram, why.c_str());
    std::printf("%s: watching %zu files\n", kProgram, read.size());
    std::fflush(stdout);
    bool changed = false;
    while (!gStop && !changed) {
      // 20000 microseconds, so the files and the stop flag are looked at up to about 50 times a
      // second without keeping a processor busy.
      usleep(20000);
      changed = watch.Poll();
    }
    if (gStop) return 0;
    std::vector<std::string> now;
    // After a failure the previous list stays in use, so saving any of those files triggers
    // another try.
    if (ImportOnce(in, out, options, limits, &now)) read = now;
  }
}

void PrintSummary(const std::string& out, const MoxImport::ImportSummary& s) {
  std::printf("%s: wrote %s\n", kProgram, out.c_str());
  std::printf("  nodes      %d (%d mesh nodes, %d lights, %d cameras)\n", s.nodes, s.meshNodes, s.lights, s.cameras);
  std::printf("  meshes     %d, %d triangles, %d vertices, %d materials\n", s.meshes, s.triangles, s.vertices,
              s.materials);
  std::printf("  skinning   %d bones in %d batches\n", s.bones, s.batches);
  std::string clips;
  for (const std::string& c : s.clips) clips += (clips.empty() ? "" : ", ") + c;
  if (s.frames > 0)
    std::printf("  animation  %d frames at %g fps (clip%s %s)\n", s.frames, s.fps, s.clips.size() > 1 ? "s" : "",
                clips.c_str());
  else std::printf("  animation  none\n");
  // Counts textures per pixel type name; the map's ordering makes the list come out sorted by
  // name. Three textures of two types give "3 (2 A, 1 B)", and none gives a plain "0".
  std::map<std::string, int> kinds;
  for (const auto& t : s.textures) ++kinds[MoxImport::PixelTypeName(t.pixelType)];
  std::string list;
  for (const auto& k : kinds) list += (list.empty() ? "" : ", ") + std::to_string(k.second) + " " + k.first;
  std::printf("  textures   %zu%s%s%s\n", s.textures.size(), list.empty() ? "" : " (", list.c_str(), list.empty() ? "" : ")");
  for (const auto& t : s.textures)
    std::printf("             %s  %ux%u %s  from %s\n", t.file.c_str(), t.width, t.height,
                MoxImport::PixelTypeName(t.pixelType), t.source.c_str());
  if (s.texturesFromCache > 0) std::printf("             %d from the texture cache\n", s.texturesFromCache);
  std::printf("  warnings   %d\n", s.warnings);
  std::printf("  time       %.2f s (%.2f s on textures)\n", s.totalSeconds, s.textureSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  switch (MoxProgram::FindHelpOrVersion(argc, argv)) {
    case MoxProgram::Answer::Help:
      std::fputs(MoxImport::UsageText().c_str(), stdout);
      return MoxProgram::kExitSuccess;
    case MoxProgram::Answer::Version:
      MoxProgram::PrintVersion(stdout, kProgram);
      return MoxProgram::kExitSuccess;
    case MoxProgram::Answer::None: break;
  }
  MoxProgram::TakeVerbose(argc, argv);  // accepted: the summary is printed anyway
  MoxImport::ImportOptions options;
  MoxImport::ChildLimits limits;
  std::vector<std::string> files;
  bool list = false, watch = false, cache = true;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The first "--" is dropped and everything after it is a file name, even if it begins with a
    // dash or is another "--".
    if (optionsEnded || a == "--") {
      if (optionsEnded) files.push_back(a);
      optionsEnded = true;
      continue;
    }
    const size_t eq = a.find('=');
    // Splits at the first '=' only, so "--clip=a=b" has the value "a=b". Without '=', the key is
    // the whole argument and the value is empty, which the options needing a value then refuse.
    const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    double number = 0;
    if (a == "--list") {
      list = true;
    } else if (a == "--watch") {
      watch = true;
    } else if (a == "--no-cache") {
      cache = false;
    } else if (a == "--strict") {
      options.strict = true;
    } else if (key == "--textures") {
      if (!MoxImport::ParseTextureMode(value, &options.textures))
        return UsageError("--textures must be etc1, qortc4, qortc2 or rgba, not '" + value + "'");
    } else if (key == "--fps" || key == "--scale" || key == "--max-texture") {
      // The ranges are checked with the other options below, by the library's rules.
      if (!ParseNumber(value, &number)) return UsageError(key + " needs a number, not '" + value + "'");
      if (key == "--fps") options.fps = number;
      else if (key == "--scale") options.scale = number;
      else if (number != std::floor(number) || !(number >= 0 && number <= 1e9))
        return UsageError("--max-texture needs a whole number, not '" + value + "'");
      else options.maxTextureSize = static_cast<uint32_t>(number);
    } else if (key == "--max-memory" || key == "--max-cpu") {
      if (!ParseNumber(value, &number) || number != std::floor(number) || !(number >= 1 && number <= 1e7))
        return UsageError(key + " needs a whole number from 1 to 10000000, not '" + value + "'");
      // The number is in MiB: 4096 shifted by 20 bits is 4294967296 bytes. The upper limit of
      // 10000000 checked above keeps the shift within 64 bits and the seconds within an int.
      if (key == "--max-memory") limits.memoryBytes = uint64_t(number) << 20;
      else limits.cpuSeconds = int(number);
    } else if (key == "--clip") {
      if (value.empty()) return UsageError("--clip needs a name or an index");
      options.clip = value;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not an option and falls through to the file names.
      return UsageError("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  std::string why;
  if (!MoxImport::CheckOptions(options, &why)) return UsageError(why);
  if (list && watch) return UsageError("--list and --watch do not go together");
  if (list) {
    if (files.size() != 1) return UsageError("--list takes one input file");
    std::vector<uint8_t> nothing;
    // The clips are printed inside the child because its variables are not shared with this
    // process; only the result bytes, unused here, and the reason for a failure come back.
    const bool listed = MoxImport::RunConfined(limits, "cannot read " + files[0], [&](std::vector<uint8_t>*, std::string* childWhy) {
      std::vector<MoxImport::ClipInfo> clips;
      if (!MoxImport::ListClips(files[0], &clips, childWhy)) return false;
      if (clips.empty()) std::printf("%s: no animation clips\n", files[0].c_str());
      for (size_t i = 0; i < clips.size(); ++i) {
        const int clash = clips[i].leftOutFor;
        // A value of -1 prints "plays"; 0 prints "left out: animates a node of clip 0", matching
        // the index at the start of each line.
        const std::string plays = clash < 0 ? "plays" : "left out: animates a node of clip " + std::to_string(clash);
        std::printf("%zu  %s  %.3f s  %d channels  %s\n", i, clips[i].name.c_str(), clips[i].seconds, clips[i].channels,
                    plays.c_str());
      }
      return true;
    }, &nothing, &why);
    return listed ? 0 : Fail(why);
  }
  if (files.size() != 2) return UsageError(files.size() < 2 ? "needs an input file and an output .MOX file" : "too many file names");
  if (cache) {
    const std::string root = MoxImport::CacheRoot();
    // Stays empty with --no-cache or when the folder cannot be made, and then every texture is
    // encoded.
    options.textureCache = MoxImport::TextureCacheIn(root);
  }
  std::vector<std::string> read;
  const bool ok = ImportOnce(files[0], files[1], options, limits, &read);
  // Without --watch the import's outcome is the exit status; with it, a failed first import still
  // goes on to watching.
  if (!watch) return ok ? 0 : 1;
  return Watch(files[0], files[1], options, limits, read);
}
