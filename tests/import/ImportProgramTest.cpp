// The mox-import program as a user runs it: exit status, one-line errors on standard error,
// usage and version, the clip list, the summary, and no output left behind on failure.
#include "GltfFixture.h"
#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <vector>

using namespace ImportTest;

namespace {

// What one run leaves behind: how the program ended and all it printed on each stream. The status
// stays -1 when the program did not exit by itself, say when a signal ended it, so that case
// cannot pass for status 0 or 1.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun RunProgram(const std::vector<std::string>& args, const TempDir& dir) {
  ProgramRun r;
  // Both streams go to files, not pipes: the parent waits for the exit before it reads, and a
  // program blocked on a full pipe would then never end.
  const std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    // The pointers refer into the strings of args, which live until execv has replaced the
    // process. The first entry is the program's own path and the null pointer ends the list, as
    // execv requires.
    std::vector<char*> argv{const_cast<char*>(MOX_IMPORT_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MOX_IMPORT_PROGRAM, argv.data());
    // Reached only when execv failed. _exit leaves the copied test process without running its
    // exit handlers or flushing its buffers a second time, and 127 differs from the 0 and 1 the
    // tests expect.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> out = ReadBytes(outPath), err = ReadBytes(errPath);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  // Removed before returning, since the tests compare the folder's whole listing with the files
  // the import should leave.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

// Counts line ends, so a last line without its newline is not counted: a result of 1 also proves
// that the message was ended properly.
int Lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// A quad with a missing texture and a one-second clip.
void SceneFile(const std::string& path) {
  GltfFixture g;
  // Three positions and no index list make one triangle, the "1 triangles" of the summary test.
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", true);
  // Two keys, at 0 and 1 second: the clip lasts 1 second, which is 11 frames at 10 fps when both
  // ends are counted.
  const int t = g.Floats({0, 1}, "SCALAR", true), moves = g.Floats({0, 0, 0, 1, 0, 0}, "VEC3");
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "},\"material\":0}]}");
  g.materials.push_back(R"({"name":"Skin","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
  g.textures.push_back(R"({"source":0})");
  // No test writes gone.png. An import of this scene therefore warns, and with --strict it fails.
  g.images.push_back(R"({"uri":"gone.png"})");
  g.animations.push_back("{\"name\":\"Wave\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}],"
                         "\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(moves) + "}]}");
  g.nodes.push_back(R"({"name":"tri","mesh":0})");
  g.roots = {0};
  g.Write(path);
}

TEST(ImportProgram, AnswersHelpAndVersionWithoutReadingAnything) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    // The flag stands alone, without the input file other runs need, so status 0 shows that it is
    // answered before the arguments are checked.
    const ProgramRun r = RunProgram({flag}, dir);
    EXPECT_EQ(r.status, 0) << flag;
    // rfind with position 0 can match only at the start of the text, which makes this a test for a
    // prefix.
    EXPECT_EQ(r.out.rfind("Usage: mox-import IN OUT.MOX", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("metallic"), std::string::npos) << "the material mapping is in the usage text";
    EXPECT_TRUE(r.err.empty());
  }
  const ProgramRun v = RunProgram({"--version"}, dir);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("mox-import (MoxPlayer) ", 0), 0u);
  EXPECT_EQ(Lines(v.out), 1);
}

TEST(ImportProgram, RefusesWrongUseWithOneLineAndStatusOne) {
  TempDir dir;
  SceneFile(dir.Path("s.gltf"));
  // The scene file is valid and present, so each case fails for the one thing its text names. The
  // --clip case asks for Jump where the file holds only Wave, and the --strict case meets the
  // missing picture.
  const struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{}, "needs an input file"},
      {{dir.Path("s.gltf")}, "needs an input file"},
      {{dir.Path("s.gltf"), dir.Path("a.MOX"), dir.Path("b.MOX")}, "too many"},
      {{"--bogus", dir.Path("s.gltf"), dir.Path("a.MOX")}, "unknown option '--bogus'"},
      {{"--textures=dxt5", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--textures"},
      {{"--fps=0", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--fps"},
      {{"--scale=-2", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--scale must be a positive number"},
      {{"--scale=inf", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--scale must be a positive number"},
      {{"--fps=1001", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--fps must be above 0 and at most 1000"},
      {{"--fps=ten", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--fps needs a number, not 'ten'"},
      {{"--max-texture=0", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--max-texture must be a whole number from 1"},
      {{"--max-texture=2.5", dir.Path("s.gltf"), dir.Path("a.MOX")}, "--max-texture needs a whole number"},
      {{dir.Path("absent.gltf"), dir.Path("a.MOX")}, "cannot read"},
      {{dir.Path("s.gltf"), dir.Path("no/such/folder/a.MOX")}, "does not exist"},
      {{"--clip=Jump", dir.Path("s.gltf"), dir.Path("a.MOX")}, "no animation clip Jump"},
      {{"--strict", dir.Path("s.gltf"), dir.Path("a.MOX")}, "gone.png not found"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = RunProgram(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("mox-import: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // s.bin is the buffer the fixture writes beside s.gltf. An a.MOX here, whole or partial, would
  // fail the test.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"s.gltf", "s.bin"})) << "nothing written";
}

TEST(ImportProgram, ImportsWithAWarningLineAndASummary) {
  TempDir dir;
  SceneFile(dir.Path("s.gltf"));
  const ProgramRun r = RunProgram({dir.Path("s.gltf"), dir.Path("s.MOX"), "--fps=10"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of standard error is compared, so a second warning or a changed word fails here; the
  // summary has to go to standard output.
  EXPECT_EQ(r.err, "mox-import: warning: material Skin: texture gone.png not found, the material keeps its colour\n");
  EXPECT_NE(r.out.find("11 frames at 10 fps (clip Wave)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 triangles"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warnings   1"), std::string::npos) << r.out;
  // No texture file is expected beside s.MOX, since the only picture the scene names does not
  // exist.
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"s.gltf", "s.bin", "s.MOX"}));
}

TEST(ImportProgram, ListsTheClips) {
  TempDir dir;
  SceneFile(dir.Path("s.gltf"));
  // Listing needs no output path, and the option may follow the input file.
  const ProgramRun r = RunProgram({dir.Path("s.gltf"), "--list"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0  Wave  1.000 s  1 channels  plays\n");
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"s.gltf", "s.bin"}));
}

// A textured triangle of side `size`, with its buffer in s.bin and its picture in wood.png.
void WatchedScene(const TempDir& dir, float size) {
  GltfFixture g;
  // The size is the largest X and Y of the triangle. FirstVertexX reads it back from the written
  // file, which tells an import of the new geometry from one of the old.
  const int pos = g.Floats({0, 0, 0, size, 0, 0, 0, size, 0}, "VEC3", true);
  const int uv = g.Floats({0, 0, 1, 0, 0, 1}, "VEC2");
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" +
                     std::to_string(uv) + "},\"material\":0}]}");
  g.materials.push_back(R"({"name":"Wood","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
  g.textures.push_back(R"({"source":0})");
  g.images.push_back(R"({"uri":"wood.png"})");
  g.nodes.push_back(R"({"name":"tri","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("s.gltf"));
}

// Lines of a running program's standard output, read as they come.
class LineReader {
 public:
  // The descriptor is borrowed: the caller closes it once the reader is done.
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or "" when none came within the (generous) bound or the program ended.
  std::string Next() {
    // One read may bring several lines or part of one. Whole lines are handed out of the buffer
    // first, and what follows a newline stays there for the next call.
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      // The bound is 60 seconds for each wait, so a program that hangs fails the test instead of
      // blocking it.
      if (poll(&p, 1, 60000) <= 0) return "";
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      // 0 is the end of the stream, reached when the program has closed its output. Text without a
      // newline is not returned.
      if (n <= 0) return "";
      buffer_.append(chunk, size_t(n));
    }
  }
  // Lines up to and including the first that starts with `start`; "" when it never came.
  std::string Until(const std::string& start) {
    // Lines before the match are dropped, so callers must ask for lines in the order in which the
    // program prints them.
    for (std::string line = Next(); !line.empty(); line = Next())
      if (line.rfind(start, 0) == 0) return line;
    return "";
  }

 private:
  int fd_;
  std::string buffer_;
};

// Gives the largest X in the first mesh, which does not depend on the order the importer puts the
// vertices in. The result is -1 when the file does not load or has no mesh.
float FirstVertexX(const std::string& mox) {
  const std::vector<uint8_t> bytes = ReadBytes(mox);
  SceneModel m;
  if (m.LoadFromMemory(bytes.data(), uint32_t(bytes.size())) != 0 || m.numMeshes < 1) return -1;
  float most = 0;
  for (int v = 0; v < m.meshes[0].numVertices; ++v) most = std::max(most, float(Attribute(m.meshes[0], m.meshes[0].positions, v).x));
  return most;
}

TEST(ImportProgram, WatchImportsAgainWhenTheBufferOrTheTextureIsSavedAndStopsOnTerm) {
  TempDir dir;
  WatchedScene(dir, 1.0f);
  ASSERT_TRUE(WritePng(dir.Path("wood.png"), Rgba(8, 8, 0x806040FFu)));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(MOX_IMPORT_PROGRAM, MOX_IMPORT_PROGRAM, "--watch", dir.Path("s.gltf").c_str(), dir.Path("s.MOX").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must give up its own writing end. While it is open, read would not report the end
  // of the stream after the program has ended.
  close(out[1]);
  LineReader lines(out[0]);
  EXPECT_NE(lines.Until("mox-import: wrote"), "");
  // Waiting for this line before touching a file matters: the first import is then complete, s.MOX
  // can be read, and the next save is a change to files already watched.
  EXPECT_EQ(lines.Until("mox-import: watching"), "mox-import: watching 3 files") << "s.gltf, s.bin, wood.png";
  EXPECT_FLOAT_EQ(FirstVertexX(dir.Path("s.MOX")), 1.0f);

  WatchedScene(dir, 2.0f);  // new geometry in s.bin (and s.gltf, its bounds)
  EXPECT_NE(lines.Until("mox-import: wrote"), "");
  EXPECT_NE(lines.Until("mox-import: watching"), "");
  EXPECT_FLOAT_EQ(FirstVertexX(dir.Path("s.MOX")), 2.0f);

  ASSERT_TRUE(WritePng(dir.Path("wood.png"), Rgba(16, 16, 0x204080FFu)));
  EXPECT_NE(lines.Until("mox-import: wrote"), "");
  EXPECT_NE(lines.Until("mox-import: watching"), "");
  // The first picture was 8 wide and this one is 16, so the width alone shows that the texture was
  // made again.
  EXPECT_EQ(ReadQor(dir.Path("wood.qor")).width, 16u) << "the new picture";

  // The program has to catch the signal and exit with 0. If SIGTERM simply killed it, WIFEXITED
  // would be false below.
  kill(pid, SIGTERM);
  int status = -1;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
