// Live reload, timed as a person sees it: MoxPlayer-noaa holds one moment of the demo with the
// generated content (-hold: the same picture every frame) in a small window on the display
// (run it under scripts/with-xvfb), and each iteration saves a file as an editor does (a new
// file renamed over the old one) and waits for the first picture in the window that differs.
// The time is from the save to that picture: the file watch's settle time (60 ms), the reload
// and the frame that shows it.
//
//   BM_ReloadDemoFile    the demo file changes (one shot's camera): a new time line
//   BM_ReloadWholeScene  the override file changes (the tyres' and the paint's options): the
//                        scene, its overrides, textures and engine objects are all loaded anew
//
// Run: scripts/with-xvfb build/bin/demo_reload_bench   (after building MoxPlayer-noaa and the
// content). The player's own "Reloaded ... in N ms" lines (the reload work alone) are counted
// in the output's counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 240;
const std::string kBin = MOX_BIN_DIR;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SaveAsAnEditorDoes(const std::string& path, const std::string& bytes) {
  { std::ofstream(path + ".new", std::ios::binary) << bytes; }
  fs::rename(path + ".new", path);
}

// The player in a folder of its own, holding the moment 20000 ms (shot 3, camera 3).
class Player {
 public:
  Player() {
    char tmpl[] = "/tmp/mox-reload-bench-XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
    fs::copy_file(kBin + "/MoxPlayer-noaa", dir + "MoxPlayer-noaa");
    fs::copy_file(kBin + "/soundtrack.mp3", dir + "soundtrack.mp3");
    fs::copy_file(kBin + "/introducing-mox.toml", dir + "demo.toml");
    fs::copy(kBin + "/skellington", dir + "skellington", fs::copy_options::recursive);
    // -v: the "Reloaded ..." lines counted below are progress messages.
    std::vector<std::string> args = {dir + "MoxPlayer-noaa", "-v", "-demo=" + dir + "demo.toml", "-hold=20000",
                                     "-fullscreen=0", "-posx=0", "-posy=0", "-width=" + std::to_string(kWidth),
                                     "-height=" + std::to_string(kHeight)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir + "output.txt";
    // The log writes each line to both streams: standard error alone is kept.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    dpy = XOpenDisplay(nullptr);
    for (int i = 0; dpy && pid > 0 && i < 3000 && !window; ++i) {
      FindWindow();
      if (!window) usleep(10000);
    }
  }
  ~Player() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
    }
    if (dpy) XCloseDisplay(dpy);
    fs::remove_all(dir);
  }
  bool Ready() const { return window != 0; }

  std::vector<unsigned char> Grab() {
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4, 0);
    XImage* image = XGetImage(dpy, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) return pixels;
    std::memcpy(pixels.data(), image->data, std::min(pixels.size(), size_t(image->bytes_per_line) * kHeight));
    XDestroyImage(image);
    return pixels;
  }

  // Saves `bytes` as `file` and returns the seconds until the window shows another picture
  // (-1: nothing changed within 20 s).
  double SaveAndWait(const std::string& file, const std::string& bytes) {
    const std::vector<unsigned char> before = StillPicture();
    const Clock::time_point start = Clock::now();
    SaveAsAnEditorDoes(dir + file, bytes);
    while (Clock::now() - start < std::chrono::seconds(20)) {
      if (Grab() != before) return std::chrono::duration<double>(Clock::now() - start).count();
    }
    return -1;
  }

  // The reload work the player reported ("in N ms"), summed, and how many reloads.
  void ReloadWork(double& ms, int& count) {
    const std::string out = ReadText(dir + "output.txt");
    ms = 0;
    count = 0;
    for (size_t at = out.find("Reloaded "); at != std::string::npos; at = out.find("Reloaded ", at + 1)) {
      const size_t in = out.find(" in ", at);
      if (in == std::string::npos) break;
      ms += std::atof(out.c_str() + in + 4);
      ++count;
    }
  }

  std::string dir;

 private:
  // The held picture: drawn (not black) and the same for a second.
  std::vector<unsigned char> StillPicture() {
    const std::vector<unsigned char> black(size_t(kWidth) * kHeight * 4, 0);
    std::vector<unsigned char> last = Grab();
    int same = 0;
    for (int i = 0; i < 240 && same < 4; ++i) {
      usleep(250000);
      std::vector<unsigned char> now = Grab();
      same = now == last && now != black ? same + 1 : 0;
      last.swap(now);
    }
    return last;
  }

  void FindWindow() {
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count && !window; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && a.width == kWidth && a.height == kHeight &&
          a.map_state == IsViewable)
        window = children[i];
    }
    if (children) XFree(children);
  }

  pid_t pid = -1;
  Display* dpy = nullptr;
  Window window = 0;
};

void Measure(benchmark::State& state, const std::string& file, const std::string& a, const std::string& b) {
  Player player;
  if (!player.Ready()) {
    state.SkipWithError("the player showed no window (run under scripts/with-xvfb)");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const double seconds = player.SaveAndWait(file, flip ? b : a);
    if (seconds < 0) {
      std::fprintf(stderr, "%s\n", ReadText(player.dir + "output.txt").c_str());
      state.SkipWithError("the change did not show within 20 s");
      return;
    }
    state.SetIterationTime(seconds);
  }
  double work = 0;
  int reloads = 0;
  player.ReloadWork(work, reloads);
  state.counters["reload_work_ms"] = reloads > 0 ? work / reloads : 0;
  state.counters["reloads"] = reloads;
}

void BM_ReloadDemoFile(benchmark::State& state) {
  const std::string demo = ReadText(kBin + "/introducing-mox.toml");
  std::string other = demo;
  const std::string shot3 = "{ camera = 3, length = 5647 }";
  other.replace(other.find(shot3), shot3.size(), "{ camera = 2, length = 5647 }");
  Measure(state, "demo.toml", demo, other);
}

void BM_ReloadWholeScene(benchmark::State& state) {
  const std::string aug = ReadText(kBin + "/skellington/skellington.aug");
  Measure(state, "skellington/skellington.aug", aug, aug + "\n+MATERIAL Tyre Rubber\nSPECULAR_LEVEL 1000\n+MATERIAL Truck Paint\nREFLECTION_CUBE_MAP\n");
}

BENCHMARK(BM_ReloadDemoFile)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadWholeScene)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
