// SmoothClock: the time of live frames. Frames want a time that advances evenly; the music
// wants that time to be what is heard. The heard position alone moves in steps (a device
// refills in blocks, a server's timing comes in updates) and stands still when the sound
// stalls; the monotonic clock alone drifts away from the sound and knows nothing of seeks.
// This clock runs on the monotonic clock and is steered gently toward the heard position.
//
// Use: once per frame, t = clock.Update(monotonicMs, heardMs), both in milliseconds; t is the
// frame's time on the heard position's scale.
//
// Rules:
//   - The first reading starts the clock at the heard position.
//   - From frame to frame it advances by the monotonic time that passed, corrected toward the
//     heard position (smoothed over about kSmoothMs) at no more than kSteerRate of the time
//     that passed: a third of a millisecond per frame at 60 frames a second. Further than
//     kLead away it catches up at up to kCatchUpRate.
//   - It never leads the heard position by more than kLead: when the sound stalls it stands
//     still kLead ahead, and goes on when the sound does.
//   - It never goes back, except when the heard position goes back by more than kJump (a
//     restart, a seek back): it lands on it. A heard position more than kJump ahead of the
//     clock's course (a seek forward, a jump of either clock) is landed on at once as well.
//   - A reading without a heard position (NaN) gives NaN and changes nothing.
//
// The limits follow the production limits for sound against picture (sound at most 5 ms
// ahead, at most 15 ms behind): the clock may lead the sound by kLead = 15 ms, and once
// settled it stays within a few milliseconds of it.
//
// Does not: read a clock itself, allocate, or know anything of streams or devices.
#pragma once

namespace Audio {

class SmoothClock {
 public:
  static constexpr double kLead = 15.0;          // ms the clock may lead the heard position
  static constexpr double kJump = 50.0;          // ms of change taken as a seek or a jump
  static constexpr double kSmoothMs = 100.0;     // time constant of the smoothed heard offset
  static constexpr double kSteerMs = 250.0;      // an offset error is corrected over about this
  static constexpr double kSteerRate = 0.02;     // largest correction per ms that passed
  static constexpr double kCatchUpRate = 0.10;   // the same beyond kLead of error

  // The frame's time for monotonic time `nowMs` and heard position `heardMs`.
  double Update(double nowMs, double heardMs);

  // Forgets everything: the next reading starts the clock again.
  void Reset() { *this = SmoothClock(); }

 private:
  bool started_ = false;
  double lastNow_ = 0;     // monotonic time of the last reading
  double time_ = 0;        // the clock's last time
  double offset_ = 0;      // the clock's time minus monotonic time
  double smoothed_ = 0;    // heard position minus monotonic time, smoothed
};

}  // namespace Audio
