// The confined child of the importer: what the work in it may and may not do (the work here is
// the test's own, standing in for the library reading a hostile file), how a runaway ends, and
// an import through it giving what the same import in this process gives.
#include "GltfFixture.h"
#include "ImportTestSupport.h"

#include "import/ConfinedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

extern char** environ;

using namespace ImportTest;

namespace {

std::string RunWork(const MoxImport::ChildLimits& limits, const std::function<std::string()>& work, bool* ok,
                    std::string* why) {
  std::vector<uint8_t> result;
  *ok = MoxImport::RunConfined(limits, "cannot read test.gltf", [&](std::vector<uint8_t>* out, std::string*) {
    const std::string said = work();
    out->assign(said.begin(), said.end());
    return true;
  }, &result, why);
  return std::string(result.begin(), result.end());
}

// The same work in a kept child, as its second request (the first one only answers), so that
// what the work meets is the kept child after it served a request.
std::string RunKeptWork(const MoxImport::ChildLimits& limits, const std::function<std::string()>& work, bool* ok,
                        std::string* why) {
  MoxImport::KeptChild child(limits, [&](const std::vector<uint8_t>& request, std::vector<MoxImport::ChildResultPart>* out,
                                         std::string*) {
    out->emplace_back();
    const std::string said = request.empty() ? work() : "ready";
    out->back().own.assign(said.begin(), said.end());
    return true;
  });
  std::vector<uint8_t> result;
  if (!child.Run({1}, "cannot read test.gltf", &result, why) || std::string(result.begin(), result.end()) != "ready") {
    *ok = false;
    return "the first request failed";
  }
  *ok = child.Run({}, "cannot read test.gltf", &result, why);
  EXPECT_EQ(child.ChildrenStarted(), 1);
  return std::string(result.begin(), result.end());
}

using Runner = std::string (*)(const MoxImport::ChildLimits&, const std::function<std::string()>&, bool*, std::string*);
const std::pair<const char*, Runner> kRunners[] = {{"fresh child", RunWork}, {"kept child", RunKeptWork}};

const char* Outcome(bool refused) { return refused ? "refused" : "ALLOWED"; }

TEST(ConfinedChild, ReadsButCannotWriteConnectOrStartPrograms) {
  for (const auto& runner : kRunners) {
  SCOPED_TRACE(runner.first);
  TempDir dir;
  const std::string kept = dir.Path("kept.txt");
  WriteText(kept, "hello");
  // What the program holds open when it imports, as a viewer holds its display server's
  // connection: a file open for writing and a connected socket, both handed on to a child.
  const int openFile = open(dir.Path("open.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(openFile, 0);
  int connection[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, connection), 0);
  bool ok = false;
  std::string why;
  const std::string said = runner.second(MoxImport::ChildLimits(), [&] {
    std::string s;
    const std::vector<uint8_t> read = ReadBytes(kept);
    s += std::string("read ") + (std::string(read.begin(), read.end()) == "hello" ? "ok" : "FAILED") + "\n";
    const int fd = open(dir.Path("new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    s += std::string("create ") + Outcome(fd < 0) + "\n";
    FILE* f = std::fopen(kept.c_str(), "a");
    s += std::string("append ") + Outcome(f == nullptr) + "\n";
    s += std::string("truncate ") + Outcome(open(kept.c_str(), O_RDONLY | O_TRUNC) < 0) + "\n";
    s += std::string("rename ") + Outcome(std::rename(kept.c_str(), dir.Path("moved.txt").c_str()) != 0) + "\n";
    s += std::string("remove ") + Outcome(unlink(kept.c_str()) != 0) + "\n";
    s += std::string("folder ") + Outcome(mkdir(dir.Path("sub").c_str(), 0755) != 0) + "\n";
    s += std::string("tcp socket ") + Outcome(socket(AF_INET, SOCK_STREAM, 0) < 0) + "\n";
    s += std::string("unix socket ") + Outcome(socket(AF_UNIX, SOCK_STREAM, 0) < 0) + "\n";
    s += std::string("inherited file ") + Outcome(write(openFile, "x", 1) != 1) + "\n";
    s += std::string("inherited socket ") + Outcome(write(connection[1], "x", 1) != 1) + "\n";
    const pid_t child = fork();
    if (child == 0) _exit(0);
    s += std::string("fork ") + Outcome(child < 0) + "\n";
    pid_t spawned = -1;
    const char* argv[] = {"/bin/sh", "-c", "exit 0", nullptr};
    const int spawn = posix_spawn(&spawned, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    s += std::string("spawn ") + Outcome(spawn != 0) + "\n";
    execv("/bin/sh", const_cast<char**>(argv));  // returns only when refused
    s += "exec refused\n";
    bool threaded = false;
    std::thread([&] { threaded = true; }).join();
    s += std::string("thread ") + (threaded ? "ok" : "FAILED") + "\n";
    return s;
  }, &ok, &why);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(said,
            "read ok\ncreate refused\nappend refused\ntruncate refused\nrename refused\nremove refused\n"
            "folder refused\ntcp socket refused\nunix socket refused\ninherited file refused\n"
            "inherited socket refused\nfork refused\nspawn refused\nexec refused\nthread ok\n");
  EXPECT_EQ(dir.Files(), (std::set<std::string>{"kept.txt", "open.txt"}));
  struct stat openStat {};
  ASSERT_EQ(fstat(openFile, &openStat), 0);
  EXPECT_EQ(openStat.st_size, 0);
  char got = 0;
  EXPECT_EQ(recv(connection[0], &got, 1, MSG_DONTWAIT), -1) << "the child wrote to the program's connection";
  close(openFile);
  close(connection[0]);
  close(connection[1]);
  const std::vector<uint8_t> after = ReadBytes(kept);
  EXPECT_EQ(std::string(after.begin(), after.end()), "hello");
  }
  std::printf("confinement on this machine: %s\n", MoxImport::ConfinementInUse().c_str());
}

TEST(ConfinedChild, ALargeResultComesBackWhole) {
  // Several megabytes: many reads of the pipe, none of them at a round boundary. The first and
  // the last byte show a result cut or shifted by the message's head.
  std::string sent(3 * (size_t(1) << 20) + 12345, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = char((i * 131 + i / 4099) & 0xff);
  bool ok = false;
  std::string why;
  const std::string got = RunWork(MoxImport::ChildLimits(), [&] { return sent; }, &ok, &why);
  ASSERT_TRUE(ok) << why;
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(ConfinedChild, ARunawayOrACrashEndsWithOneLine) {
  struct Case {
    const char* what;
    MoxImport::ChildLimits limits;
    std::function<std::string()> work;
    const char* says;
  };
  MoxImport::ChildLimits oneSecond;
  oneSecond.cpuSeconds = 1;
  MoxImport::ChildLimits small;
  small.memoryBytes = uint64_t(2) << 30;
  std::vector<Case> cases = {
      {"endless loop", oneSecond,
       [] {
         for (volatile uint64_t i = 0;; i = i + 1) {
         }
         return std::string();
       },
       "cannot read test.gltf: the import used more than its CPU time limit of 1 s"},
      {"crash", MoxImport::ChildLimits(),
       [] {
         std::abort();
         return std::string();
       },
       "cannot read test.gltf: the import library crashed on it (Aborted); the file may be damaged"},
  };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory rules out an address-space limit
  cases.push_back({"growing without end", small,
                   [] {
                     std::list<std::unique_ptr<char[]>> blocks;  // 64 MiB at a time, never touched
                     for (;;) blocks.emplace_back(new char[size_t(64) << 20]);
                     return std::string();
                   },
                   "cannot read test.gltf: the import ran out of memory (limit 2048 MiB)"});
#endif
  for (const auto& runner : kRunners)
    for (const Case& c : cases) {
      bool ok = true;
      std::string why;
      runner.second(c.limits, c.work, &ok, &why);
      EXPECT_FALSE(ok) << runner.first << ": " << c.what;
      EXPECT_EQ(why, c.says) << runner.first << ": " << c.what;
    }
}

// The work of the kept-child tests: "crash" crashes, "spin" runs until its CPU time limit, "fail"
// fails; any other request is answered "REQUEST from PID".
bool KeptTestWork(const std::vector<uint8_t>& request, std::vector<MoxImport::ChildResultPart>* out,
                  std::string* why) {
  const std::string asked(request.begin(), request.end());
  if (asked == "crash") std::abort();
  if (asked == "spin")
    for (volatile uint64_t i = 0;; i = i + 1) {
    }
  if (asked == "fail") return *why = "cannot read test.gltf: no such thing", false;
  out->emplace_back();
  const std::string said = asked + " from " + std::to_string(getpid());
  out->back().own.assign(said.begin(), said.end());
  return true;
}

// Asks `child`: true with the work's answer, false with the line that says why not.
bool Ask(MoxImport::KeptChild& child, const std::string& asked, std::string* answer) {
  std::vector<uint8_t> result;
  std::string why;
  const bool ok = child.Run(std::vector<uint8_t>(asked.begin(), asked.end()), "cannot read test.gltf", &result, &why);
  *answer = ok ? std::string(result.begin(), result.end()) : why;
  return ok;
}

// A kept child serves one request after another; one that ends it (a crash, a runaway, its
// work's failure) is reported in its line, and the next request gets a fresh child.
TEST(ConfinedChild, AKeptChildServesRequestsUntilOneEndsIt) {
  MoxImport::ChildLimits oneSecond;
  oneSecond.cpuSeconds = 1;
  MoxImport::KeptChild child(oneSecond, KeptTestWork);
  std::string first, second, answer;
  ASSERT_TRUE(Ask(child, "a", &first)) << first;
  ASSERT_TRUE(Ask(child, "b", &second)) << second;
  EXPECT_EQ(first.substr(first.find(" from ")), second.substr(second.find(" from "))) << "the same process";
  EXPECT_EQ(child.ChildrenStarted(), 1);

  const std::pair<const char*, const char*> enders[] = {
      {"crash", "cannot read test.gltf: the import library crashed on it (Aborted); the file may be damaged"},
      {"spin", "cannot read test.gltf: the import used more than its CPU time limit of 1 s"},
      {"fail", "cannot read test.gltf: no such thing"},
  };
  int started = 1;
  for (const auto& ender : enders) {
    EXPECT_FALSE(Ask(child, ender.first, &answer)) << ender.first;
    EXPECT_EQ(answer, ender.second);
    ASSERT_TRUE(Ask(child, "c", &answer)) << ender.first << ": " << answer;
    EXPECT_EQ(child.ChildrenStarted(), ++started) << "a fresh child after " << ender.first;
    EXPECT_NE(answer.substr(answer.find(" from ")), first.substr(first.find(" from ")));
  }
}

// Stop, from another thread, ends a request under way (here one that would spin until its CPU
// time limit) and fails every later one at once: a program that quits does not wait for an
// import. The stop comes once the child is seen spending processor time on the request.
TEST(ConfinedChild, AStoppedKeptChildEndsTheRequestUnderWay) {
  MoxImport::ChildLimits limits;
  limits.cpuSeconds = 60;  // were the stop not to work, the request would end with this limit's line
  MoxImport::KeptChild child(limits, KeptTestWork);
  std::string said;
  ASSERT_TRUE(Ask(child, "pid", &said)) << said;
  const std::string pid = said.substr(said.find(" from ") + 6);
  // The child's user and system time in clock ticks (/proc/PID/stat, fields 14 and 15).
  auto ticks = [&pid]() -> long {
    std::FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!f) return -1;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const char* after = std::strrchr(line, ')');  // past the program's name, which may hold spaces
    long user = 0, system = 0;
    if (n == 0 || !after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system) != 2)
      return -1;
    return user + system;
  };
  const long before = ticks();
  ASSERT_GE(before, 0);
  std::thread stopper([&] {
    while (ticks() >= 0 && ticks() <= before + 2) std::this_thread::yield();  // until it spins
    child.Stop();
  });
  std::string answer;
  EXPECT_FALSE(Ask(child, "spin", &answer));
  stopper.join();
  EXPECT_EQ(answer, "cannot read test.gltf: stopped");
  EXPECT_LT(ticks(), 0) << "the child is ended";
  EXPECT_FALSE(Ask(child, "pid", &answer)) << "a request after the stop";
  EXPECT_EQ(answer, "cannot read test.gltf: stopped");
  EXPECT_EQ(child.ChildrenStarted(), 1) << "no child started after the stop";
}

// The import through the child gives the files, summary and warnings of the same import in this
// process.
TEST(ConfinedChild, ImportGivesWhatTheImportInProcessGives) {
  TempDir dir;
  GltfFixture g;
  const int pos = g.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", true);
  const int uv = g.Floats({0, 0, 1, 0, 0, 1}, "VEC2");
  g.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" +
                     std::to_string(uv) + "},\"material\":0}]}");
  g.materials.push_back(R"({"name":"Two","pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)"
                        R"("emissiveTexture":{"index":1}})");
  g.textures.push_back(R"({"source":0})");
  g.textures.push_back(R"({"source":1})");
  g.images.push_back(R"({"uri":"wood.png"})");
  g.images.push_back(R"({"uri":"gone.png"})");
  g.nodes.push_back(R"({"name":"tri","mesh":0})");
  g.roots = {0};
  g.Write(dir.Path("s.gltf"));
  ASSERT_TRUE(WritePng(dir.Path("wood.png"), Rgba(8, 8, 0x806040FFu)));

  Imported here = RunImport(dir.Path("s.gltf"), dir.Path("here.MOX"));
  ASSERT_TRUE(here.ok) << here.error;
  const std::vector<uint8_t> hereScene = ReadBytes(dir.Path("here.MOX")), hereTexture = ReadBytes(dir.Path("wood.qor"));
  unlink(dir.Path("wood.qor").c_str());

  std::vector<std::string> warnings;
  MoxImport::ImportSummary summary;
  std::string why;
  ASSERT_TRUE(MoxImport::ImportSceneConfined(dir.Path("s.gltf"), dir.Path("there.MOX"), MoxImport::ImportOptions(),
                                             MoxImport::ChildLimits(),
                                             [&](const std::string& w) { warnings.push_back(w); }, &summary, &why))
      << why;
  EXPECT_EQ(ReadBytes(dir.Path("there.MOX")), hereScene);
  EXPECT_EQ(ReadBytes(dir.Path("wood.qor")), hereTexture);
  EXPECT_EQ(warnings, here.warnings);
  EXPECT_EQ(warnings.size(), 1u) << Joined(warnings);
  EXPECT_EQ(summary.warnings, here.summary.warnings);
  EXPECT_EQ(summary.triangles, 1);
  ASSERT_EQ(summary.textures.size(), 1u);
  EXPECT_EQ(summary.textures[0].file, "wood.qor");
  EXPECT_EQ(summary.textures[0].width, 8u);
  EXPECT_GT(summary.totalSeconds, 0.0);

  // A failure in the child: its reason, nothing written.
  unlink(dir.Path("wood.png").c_str());
  MoxImport::ImportOptions strict;
  strict.strict = true;
  EXPECT_FALSE(MoxImport::ImportSceneConfined(dir.Path("s.gltf"), dir.Path("strict.MOX"), strict,
                                              MoxImport::ChildLimits(), nullptr, &summary, &why));
  EXPECT_NE(why.find("wood.png not found"), std::string::npos) << why;
  EXPECT_EQ(dir.Files().count("strict.MOX"), 0u);

  // The same in a kept child, twice in one child; its failure gives the reason and the
  // warnings before it, and ends that child.
  ASSERT_TRUE(WritePng(dir.Path("wood.png"), Rgba(8, 8, 0x806040FFu)));
  MoxImport::KeptImporter kept{MoxImport::ChildLimits()};
  for (const char* name : {"kept1.MOX", "kept2.MOX"}) {
    warnings.clear();
    unlink(dir.Path("wood.qor").c_str());
    ASSERT_TRUE(kept.Import(dir.Path("s.gltf"), dir.Path(name), MoxImport::ImportOptions(),
                            [&](const std::string& w) { warnings.push_back(w); }, &summary, &why))
        << why;
    EXPECT_EQ(ReadBytes(dir.Path(name)), hereScene) << name;
    EXPECT_EQ(ReadBytes(dir.Path("wood.qor")), hereTexture) << name;
    EXPECT_EQ(warnings, here.warnings) << name;
    EXPECT_EQ(summary.triangles, 1) << name;
  }
  EXPECT_EQ(kept.ChildrenStarted(), 1);
  // Strict, with lines left out (a warning) and a picture missing (the failure).
  GltfFixture w;
  const int wpos = w.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", true);
  const int wuv = w.Floats({0, 0, 1, 0, 0, 1}, "VEC2");
  w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(wpos) + ",\"TEXCOORD_0\":" +
                     std::to_string(wuv) + "},\"material\":0},{\"attributes\":{\"POSITION\":" + std::to_string(wpos) +
                     "},\"mode\":1}]}");
  w.materials.push_back(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})");
  w.textures.push_back(R"({"source":0})");
  w.images.push_back(R"({"uri":"absent.png"})");
  w.nodes.push_back(R"({"name":"tri","mesh":0})");
  w.roots = {0};
  w.Write(dir.Path("w.gltf"));
  std::string freshWhy;
  EXPECT_FALSE(MoxImport::ImportSceneConfined(dir.Path("w.gltf"), dir.Path("strict.MOX"), strict, MoxImport::ChildLimits(),
                                              nullptr, &summary, &freshWhy));
  warnings.clear();
  EXPECT_FALSE(kept.Import(dir.Path("w.gltf"), dir.Path("strict.MOX"), strict, [&](const std::string& line) { warnings.push_back(line); },
                           &summary, &why));
  EXPECT_NE(why.find("absent.png not found"), std::string::npos) << why;
  EXPECT_EQ(why, freshWhy);
  // Here, not in the child: a kept child's warnings come back with its failure.
  EXPECT_EQ(warnings, std::vector<std::string>{"mesh meshes[0]-1: 1 points or lines left out"});
  EXPECT_EQ(dir.Files().count("strict.MOX"), 0u);
  ASSERT_TRUE(WritePng(dir.Path("wood.png"), Rgba(8, 8, 0x806040FFu)));
  ASSERT_TRUE(kept.Import(dir.Path("s.gltf"), dir.Path("again.MOX"), MoxImport::ImportOptions(), nullptr, &summary, &why))
      << why;
  EXPECT_EQ(kept.ChildrenStarted(), 2);
}

}  // namespace
