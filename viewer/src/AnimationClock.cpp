// Animation clock: time played (not while paused) to a looping frame.
#include "viewer/AnimationClock.h"

#include <cmath>

namespace Viewer {

float AnimationClock::Advance(uint32_t nowMs, int32_t numFrames, float fps) {
  // The difference of two readings is right across the 32-bit counter's wrap.
  if (m_started && !m_paused) m_playedMs += double(uint32_t(nowMs - m_lastMs));
  m_lastMs = nowMs;
  m_started = true;
  if (numFrames <= 1) return 0.0f;
  const double rate = fps > 0.0f ? double(fps) : double(kDefaultFramesPerSecond);
  return float(std::fmod(m_playedMs * 0.001 * rate, double(numFrames - 1)));
}

}  // namespace Viewer
