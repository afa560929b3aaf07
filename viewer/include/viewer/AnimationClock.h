// AnimationClock: which animation frame to show, from a clock in milliseconds.
//
// Use:  clock.Advance(nowMs, numFrames, fps) every frame gives the frame to show; Space calls
//       SetPaused(!clock.Paused()). The time played only grows while not paused, so pausing
//       holds the picture and playing on continues from it.
// The animation loops: frames 0 .. numFrames - 1 are keys at 1/fps apart, and the last key
// leads back to the first (the loop lasts (numFrames - 1) / fps seconds). A scene with one
// frame or none shows frame 0.
//
// Does not: read any clock itself (the caller passes its time source), or allocate.
#pragma once

#include <cstdint>

namespace Viewer {

// The rate an animation plays at when its file states none.
constexpr float kDefaultFramesPerSecond = 30.0f;

class AnimationClock {
 public:
  float Advance(uint32_t nowMs, int32_t numFrames, float fps);
  void SetPaused(bool paused) { m_paused = paused; }
  bool Paused() const { return m_paused; }
  double PlayedMs() const { return m_playedMs; }

 private:
  double m_playedMs = 0.0;
  uint32_t m_lastMs = 0;
  bool m_started = false;
  bool m_paused = false;
};

}  // namespace Viewer
