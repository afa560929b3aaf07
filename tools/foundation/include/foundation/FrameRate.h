// FrameRate: the highest number of frames per second anything in the project takes: the rate
// an animation was sampled at or is played at, and the frame rate of a recording.
//
// The time line counts whole milliseconds, so a frame shorter than one millisecond could not
// be given a time of its own.
#ifndef FOUNDATION_FRAMERATE_H
#define FOUNDATION_FRAMERATE_H

constexpr int kMaxFramesPerSecond = 1000;

#endif  // FOUNDATION_FRAMERATE_H
