// Animation clock: time played (not while paused) to a looping frame.
#include "viewer/AnimationClock.h"

#include <cmath>

namespace Viewer {

float AnimationClock::Advance(uint32_t nowMs, int32_t numFrames, float fps) {
  // The difference of two readings is right across the 32-bit counter's wrap.
  if (m_started && !m_paused) m_playedMs += double(uint32_t(nowMs - m_lastMs));
  m_lastMs = nowMs;
  m_started = true;
  return FrameAt(m_playedMs, numFrames, fps);
}

namespace {
double Rate(float fps) { return fps > 0.0f ? double(fps) : double(kDefaultFramesPerSecond); }
}  // namespace

float AnimationClock::FrameAt(double playedMs, int32_t numFrames, float fps) {
  if (numFrames <= 1) return 0.0f;
  return float(std::fmod(playedMs * 0.001 * Rate(fps), double(numFrames - 1)));
}

double LoopSeconds(int32_t numFrames, float fps) {
  return numFrames <= 1 ? 0.0 : double(numFrames - 1) / Rate(fps);
}

}  // namespace Viewer
