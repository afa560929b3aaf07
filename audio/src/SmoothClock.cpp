// The clock keeps one number: its offset from the monotonic clock. The heard position gives a
// second one, the heard offset (heard position minus monotonic time), which is constant while
// the sound plays evenly and moves when it does not. Each frame the clock's offset is steered
// toward the smoothed heard offset; the clock's time is monotonic time plus its offset, held
// within the lead limit and never let go back, and the offset follows what was shown.
#include "audio/SmoothClock.h"

#include <algorithm>
#include <cmath>

namespace Audio {

double SmoothClock::Update(double nowMs, double heardMs) {
  if (std::isnan(heardMs) || std::isnan(nowMs)) return NAN;
  const double heardOffset = heardMs - nowMs;
  const bool jumpedBack = started_ && heardMs < time_ - kLead - kJump;
  const bool jumpedAhead = started_ && heardOffset > offset_ + kJump;
  if (!started_ || jumpedBack || jumpedAhead) {
    started_ = true;
    lastNow_ = nowMs;
    time_ = heardMs;
    offset_ = smoothed_ = heardOffset;
    return time_;
  }
  const double elapsed = std::max(0.0, nowMs - lastNow_);  // a clock going back stands still
  lastNow_ = std::max(lastNow_, nowMs);

  smoothed_ += (heardOffset - smoothed_) * (1.0 - std::exp(-elapsed / kSmoothMs));
  const double error = smoothed_ - offset_;
  const double rate = std::abs(error) > kLead ? kCatchUpRate : kSteerRate;
  offset_ += std::clamp(error / kSteerMs, -rate, rate) * elapsed;

  double time = lastNow_ + offset_;
  time = std::min(time, heardMs + kLead);  // the sound stalls: wait for it
  time = std::max(time, time_);            // never back
  offset_ = time - lastNow_;
  time_ = time;
  return time_;
}

}  // namespace Audio
