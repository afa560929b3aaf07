// mox-import IN OUT.MOX [options]: converts a 3D scene file into a MOX scene with QOR textures.
// mox-import IN --list prints the file's animation clips. See MoxImport::UsageText().
#include "foundation/Files.h"
#include "gltools/QORTTexture.h"
#include "import/MoxImport.h"
#include "program/ProgramInfo.h"

#include <dirent.h>    // removing a crashed child's temporary files
#include <sys/wait.h>  // waiting for the child that imports
#include <unistd.h>    // fork, unlink

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "mox-import";

int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  return 1;
}

int UsageError(const std::string& why) { return MoxProgram::UsageError(kProgram, "%s", why.c_str()); }

bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == '\0';
}

// Open Asset Import Library 5.2.5 crashes on some damaged files and even on some valid ones
// (a glTF skin without inverse bind matrices): the work runs in a child process, so that a
// crash becomes one clear line and status 1, and the child's temporary files (TemporaryName,
// in the output folder) are removed.
int Guarded(const std::string& in, const std::string& outDir, const std::function<int()>& work) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return work();  // no child to be had: run here
  if (pid == 0) {
    const int status = work();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (!outDir.empty()) {
    if (DIR* d = opendir(outDir.c_str())) {
      while (dirent* e = readdir(d))
        if (MoxImport::IsTemporaryOf(e->d_name, long(pid))) unlink((outDir + "/" + e->d_name).c_str());
      closedir(d);
    }
  }
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return Fail("cannot read " + in + ": the import library crashed on it (" + (sig ? strsignal(sig) : "stopped") +
              "); the file may be damaged");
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
  std::map<std::string, int> kinds;
  for (const auto& t : s.textures) ++kinds[MoxImport::PixelTypeName(t.pixelType)];
  std::string list;
  for (const auto& k : kinds) list += (list.empty() ? "" : ", ") + std::to_string(k.second) + " " + k.first;
  std::printf("  textures   %zu%s%s%s\n", s.textures.size(), list.empty() ? "" : " (", list.c_str(), list.empty() ? "" : ")");
  for (const auto& t : s.textures)
    std::printf("             %s  %ux%u %s  from %s\n", t.file.c_str(), t.width, t.height,
                MoxImport::PixelTypeName(t.pixelType), t.source.c_str());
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
  MoxImport::ImportOptions options;
  std::vector<std::string> files;
  bool list = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnded || a == "--") {
      if (optionsEnded) files.push_back(a);
      optionsEnded = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    double number = 0;
    if (a == "--list") {
      list = true;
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
    } else if (key == "--clip") {
      if (value.empty()) return UsageError("--clip needs a name or an index");
      options.clip = value;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  std::string why;
  if (!MoxImport::CheckOptions(options, &why)) return UsageError(why);
  if (list) {
    if (files.size() != 1) return UsageError("--list takes one input file");
    return Guarded(files[0], std::string(), [&] {
      std::vector<MoxImport::ClipInfo> clips;
      std::string why;
      if (!MoxImport::ListClips(files[0], &clips, &why)) return Fail(why);
      if (clips.empty()) std::printf("%s: no animation clips\n", files[0].c_str());
      for (size_t i = 0; i < clips.size(); ++i) {
        const int clash = clips[i].leftOutFor;
        const std::string plays = clash < 0 ? "plays" : "left out: animates a node of clip " + std::to_string(clash);
        std::printf("%zu  %s  %.3f s  %d channels  %s\n", i, clips[i].name.c_str(), clips[i].seconds, clips[i].channels,
                    plays.c_str());
      }
      return 0;
    });
  }
  if (files.size() != 2) return UsageError(files.size() < 2 ? "needs an input file and an output .MOX file" : "too many file names");
  return Guarded(files[0], Files::ContainingFolder(files[1]), [&] {
    MoxImport::ImportSummary summary;
    std::string why;
    auto warn = [](const std::string& line) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, line.c_str()); };
    if (!MoxImport::ImportScene(files[0], files[1], options, warn, &summary, &why)) return Fail(why);
    PrintSummary(files[1], summary);
    return 0;
  });
}
