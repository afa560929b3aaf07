// Timeline: the demo's clock. Turns the music position (and, for two things, the wall clock)
// into the plan of one frame: clear only, draw, or end; the camera shot, its time and camera;
// the scene's animation frame; the projection's aspect; and the effects on named nodes.
//
// Use: keep one TimelineState for the run and one DemoTracks filled by FillDemoTracks; each
// frame fill a FrameInput and call PlanFrame. The drawing code then asks EffectsFor(plan,
// node name) for each non-skinned mesh node and ShotProjection for the camera.
//
// Time line: the music time is the position in milliseconds minus a lead-in of about
// 2832 ms; before it, frames only clear. Eight shots follow, 62116 ms in all; each plays the
// scene's whole animation stretched over its duration. The run ends after the last shot or
// 66000 ms of wall-clock time after the first frame, whichever comes first. Shots only move
// forward: when the music goes back (a restart), the current shot stays and its time is held
// at 0 until the music reaches the shot again. A scene with fewer cameras than the shot table
// names uses camera number modulo the camera count.
//
// Does not: read the music or the clock itself, touch the scene or GL, or allocate (PlanFrame
// and EffectsFor run every frame).
#pragma once

#include <cstdint>
#include <vector>

namespace Demo {

// A timed value: keys at ascending music times (ms), stepped or linearly interpolated.
struct TrackKey {
  uint32_t time;
  float value;
};

struct KeyTrack {
  bool interpolate = true;      // false: hold the earlier key's value
  std::vector<TrackKey> keys;   // ascending times
};

// Value of the track at music time t: 0 without keys, the first value before the first key,
// the last value at or after the last key.
float Evaluate(const KeyTrack& track, uint32_t t);

// The five tracks that time the named-node effects.
struct DemoTracks {
  KeyTrack syphusVisibility;
  KeyTrack parcelVisibility;
  KeyTrack skellingtonVisibility;
  KeyTrack nodEnable;
  KeyTrack skullScale;
};

// Fills the five tracks with the demo's keys (replacing what they held).
void FillDemoTracks(DemoTracks& tracks);

struct Shot {
  int camera;          // camera number in the scene
  uint32_t duration;   // ms of music time
};

constexpr int kShotCount = 8;
extern const Shot kShots[kShotCount];
constexpr int32_t kTimelineEnd = 62116;       // ms of music time: the end of the last shot
constexpr uint32_t kWallClockLimit = 66000;   // ms after the first frame
constexpr double kLeadInStart = 282.3529411764706;  // ms: the lead-in before the time line,
constexpr double kLeadInBeat = 2550.0;              // subtracted in this order

// Music time in whole ms (truncated toward zero) from a position in ms; negative during the
// lead-in. Positions beyond the 32-bit range are clamped to it.
int32_t MusicTime(double positionMs);

// State of the run, set on the first frame and never reset.
struct TimelineState {
  bool started = false;
  uint32_t firstFrameTime = 0;   // wall clock of the first frame
  int shotIndex = 0;             // current shot; kShotCount once the time line is over
  int32_t shotStart = 0;         // music time at which the current shot started
};

struct FrameInput {
  uint32_t wallTime = 0;     // the shell's clock, ms: the 66-second limit
  uint32_t slideTime = 0;    // clock of the plane's slide, ms: the shell's clock while playing,
                             // a fixed time when the demo holds one moment
  double musicMs = 0;        // music position in ms
  uint32_t numFrames = 0;    // frames of the scene's animation
  uint32_t numCameras = 0;   // cameras of the scene
  int width = 0;             // window size in pixels
  int height = 0;
};

enum class FrameKind {
  ClearOnly,   // clear the colour buffer, draw nothing, go on
  Draw,        // draw the scene as planned
  End,         // the run is over: draw nothing, stop
};

struct FramePlan {
  FrameKind kind = FrameKind::ClearOnly;
  int32_t musicTime = 0;         // ms; negative in the lead-in
  int shot = 0;                  // index in kShots
  int32_t shotTime = 0;          // ms since the shot started, never negative
  float animationFrame = 0;      // 0 .. numFrames - 1
  int cameraNumber = 0;          // the shot's camera number
  int camera = -1;               // the scene camera used: cameraNumber modulo numCameras
  float aspect = 1;              // width / height
  // Effects, for EffectsFor:
  bool nodOn = false;            // nodding enabled
  float nodAngle = 0;            // radians about X
  float skullScale = 1;
  float wheelAngle = 0;          // radians about X
  float planeSlide = 0;          // units along Z
  bool skellingtonVisible = false;
  bool parcelVisible = false;
  bool syphusVisible = false;
};

// One frame's step: advances `state` and plans the frame.
FramePlan PlanFrame(const FrameInput& input, const DemoTracks& tracks, TimelineState& state);

// What to do to one non-skinned mesh node, by its name. With W the node's world matrix, the
// effects apply in this order, each as W := W * M: nod (RotX nodAngle), scale (uniform),
// spin (RotX spinAngle), slide (Translate 0, 0, slide). A hidden node is not drawn.
struct NodeEffects {
  bool hidden = false;
  bool nod = false;
  float nodAngle = 0;
  bool scale = false;
  float scaleFactor = 1;
  bool spin = false;
  float spinAngle = 0;
  bool slide = false;
  float slideZ = 0;
};

NodeEffects EffectsFor(const FramePlan& plan, const char* nodeName);

// The demo's projection (column-major): f = 1 / tan(fov / 2), D = nearZ - 2000;
// [0] = f, [5] = f * aspect, [10] = (farZ + nearZ) / D, [11] = -1, [14] = 2 nearZ farZ / D.
void ShotProjection(float fov, float nearZ, float farZ, float aspect, float out[16]);

}  // namespace Demo
