// RunStats: what a long run of the demo is like, one line per period ("-stats=SECONDS"): the
// frames drawn, the frame time's median and 99th percentile, the resident memory, the GL
// errors and the live reloads (and how many failed) in that period. For watching a player
// that runs for hours, e.g. scripts/soak.
//
// Use: Start(period, out) once; Frame(nowMs, glErrors, sound) after every frame; Reloaded(ok)
// after every reload. A line is written when a frame ends a period, with the sound output in
// use then:
//   stats: 60 s: 3581 frames, frame time p50 16.7 ms p99 18.0 ms, resident 84212 KB, GL errors 0, reloads 6 (0 failed), sound pulse
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace Demo {

class RunStats {
 public:
  // Writes a line every `periodSeconds` (0: never) to `out`.
  void Start(double periodSeconds, std::FILE* out);
  bool On() const { return periodMs_ > 0; }
  // A frame ended at monotonic `nowMs`; `glErrors` errors were reported while it was drawn;
  // the sound plays on the output named `sound`.
  void Frame(double nowMs, uint32_t glErrors, const char* sound);
  void Reloaded(bool ok);

 private:
  void Write(double nowMs, const char* sound);

  double periodMs_ = 0;
  std::FILE* out_ = nullptr;
  double periodStart_ = -1;     // monotonic ms; < 0: before the first frame
  double lastFrame_ = -1;
  std::vector<float> frameMs_;  // the period's frame times (its room kept)
  uint32_t glErrors_ = 0, reloads_ = 0, failedReloads_ = 0;
  double elapsedS_ = 0;         // since the first frame, at the end of the last period
};

// The process's resident memory in KB (0 when it cannot be read).
uint64_t ResidentKb();

}  // namespace Demo
