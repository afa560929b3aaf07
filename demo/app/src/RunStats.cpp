/*
 * Gathers frame intervals, GL errors and reload counts until a frame finds the period over, then
 * prints them as one line and clears them. Start discards earlier counts. No timer runs, so a late
 * frame lengthens its period.
 */
#include "demo/RunStats.h"

#include <unistd.h>  // sysconf: the page size

#include <algorithm>

namespace Demo {

uint64_t ResidentKb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  // The second statm field counts pages: 21053 pages of 4096 bytes give 84212 KB.
  return read && page > 0 ? resident * uint64_t(page) / 1024 : 0;
}

void RunStats::Start(double periodSeconds, std::FILE* out) {
  *this = RunStats();
  periodMs_ = periodSeconds > 0 ? periodSeconds * 1000 : 0;
  out_ = out;
  frameMs_.reserve(size_t(std::min(periodSeconds, 3600.0) * 240));
}

void RunStats::Frame(double nowMs, uint32_t glErrors, const char* sound) {
  if (!On()) return;
  glErrors_ += glErrors;
  // The first frame after Start has no predecessor, so it adds no interval. lastFrame_ outlives
  // Write, so later periods include the interval across their boundary.
  if (lastFrame_ >= 0) frameMs_.push_back(float(nowMs - lastFrame_));
  if (periodStart_ < 0) periodStart_ = nowMs;
  lastFrame_ = nowMs;
  if (nowMs - periodStart_ >= periodMs_) Write(nowMs, sound);
}

void RunStats::Reloaded(bool ok) {
  ++reloads_;
  if (!ok) ++failedReloads_;
}

void RunStats::Write(double nowMs, const char* sound) {
  auto percentile = [&](double share) {
    if (frameMs_.empty()) return 0.0;
    // With 3581 intervals, 0.99 gives index 3545; the min keeps the index inside the vector.
    const size_t k = std::min(frameMs_.size() - 1, size_t(share * double(frameMs_.size())));
    // Reorders frameMs_, harmless because only its values and size matter until the clear.
    std::nth_element(frameMs_.begin(), frameMs_.begin() + long(k), frameMs_.end());
    return double(frameMs_[k]);
  };
  const double p50 = percentile(0.50);
  const double p99 = percentile(0.99);
  elapsedS_ += (nowMs - periodStart_) / 1000;
  std::fprintf(out_, "stats: %.0f s: %zu frames, frame time p50 %.1f ms p99 %.1f ms, resident %llu KB, "
               "GL errors %u, reloads %u (%u failed), sound %s\n", elapsedS_, frameMs_.size(), p50, p99,
               static_cast<unsigned long long>(ResidentKb()), glErrors_, reloads_, failedReloads_,
               sound && *sound ? sound : "none");
  std::fflush(out_);
  frameMs_.clear();
  glErrors_ = reloads_ = failedReloads_ = 0;
  periodStart_ = nowMs;
}

}  // namespace Demo
