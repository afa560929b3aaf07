// The silent output: no device, a clock that consumes sound in real time from the output index
// it starts at. Also the byte count of a stretch of sound, which every output uses.
#include "Output.h"

#include <chrono>

namespace Audio {
namespace {

using Clock = std::chrono::steady_clock;

class SilentOutput final : public Output {
 public:
  SilentOutput(uint32_t frequency, uint64_t startIndex)
      : frequency_(frequency), startIndex_(startIndex), start_(Clock::now()) {}

  const char* Name() const override { return "silent"; }
  bool Pulls() const override { return false; }
  uint64_t Heard() override {
    return startIndex_ + BytesForSeconds(std::chrono::duration<double>(Clock::now() - start_).count(), frequency_);
  }

 private:
  uint32_t frequency_;
  uint64_t startIndex_;
  Clock::time_point start_;
};

}  // namespace

uint64_t BytesForSeconds(double seconds, uint32_t frequency) {
  const double frames = seconds * double(frequency);
  if (!(frames > 0)) return 0;  // negative or NaN
  if (frames >= 4.0e18) return ~uint64_t(kFrameBytes - 1);
  return uint64_t(frames) * kFrameBytes;
}

std::unique_ptr<Output> OpenSilentOutput(uint32_t frequency, uint64_t startIndex) {
  return std::make_unique<SilentOutput>(frequency, startIndex);
}

}  // namespace Audio
