// Timeline: the demo's clock and script. A Timeline says what the demo plays (scene, overrides,
// music, lead-in), which camera shots follow each other, which key tracks time the effects,
// and which effects move or hide named nodes. It comes from a demo file (demo/DemoFile.h) or
// is the built-in demo, BuiltInTimeline(): the tables below, which the shipped demo file
// "introducing-mox.toml" writes out.
//
// Use:
//     Demo::Timeline timeline = Demo::BuiltInTimeline();   // or ReadDemoFile(...)
//     std::string why;
//     if (!Demo::BindToScene(timeline, Demo::FactsOf(scene), &why)) ...  // names -> indices
//     Demo::TimelineState state;  Demo::FramePlan plan;                // one of each per run
//     // every frame:
//     Demo::PlanFrame(input, timeline, state, plan);
//     for each unskinned mesh node j with world matrix W:
//         if (Demo::ApplyNodeEffects(timeline, plan, j, W)) draw it with W;   // else hidden
//
// The clock: the music time is the music position in milliseconds minus the lead-in; before
// it, frames only clear. Shots follow in order; a shot plays a part of the scene's animation
// (the whole of it unless it says otherwise), stretched over the shot or at a given speed.
// Between shots, and after the last one until the time line's end, frames only clear. The run
// ends at the time line's end or when the wall-clock limit has passed since the first frame.
// Shots only move forward: when the music goes back (a restart), the current shot stays and
// its time is held at 0 until the music reaches it again; RestartShots lets the next frame
// find its shot afresh (after a new time line was loaded).
//
// Effects, each on named nodes, applied to an unskinned mesh node's world matrix W in the
// order the time line lists them, each as W := W * M (M acts first, in the node's space):
//   Show   the node is drawn only while a track's value is 1 (not below 0.99999)
//   Nod    a rotation about an axis of |amount * sin(phase)|, the phase one turn per `rate` ms
//   Scale  a uniform scale by a track's value or a constant
//   Spin   a rotation about an axis of `rate` radians per ms
//   Slide  a translation along an axis of `rate` units per ms, wrapping every `wrap` units
// Periodic effects read one clock: the music time, the shot's time, or the wall clock (the
// slide clock of FrameInput). Any effect may be switched by a track: it applies only while the
// track's value is above 0.0001. Tracks are read at the music time.
//
// Binding to a scene resolves camera names to numbers and node names to mesh nodes. A time
// line read from a file must fit its scene (every name found, cameras and frames in range;
// the error says where in the file). The built-in one is bound leniently: names the scene
// lacks are skipped and camera numbers wrap modulo the scene's camera count, as the demo has
// always done with foreign scenes.
//
// Does not: read the music or the clock itself, touch the scene or GL. PlanFrame allocates
// nothing once its plan has held this time line's effects (the first frame sizes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/QORTMath.h"

class SceneModel;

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

// A place in a demo file, 1-based; line 0: not from a file.
struct SourcePos {
  uint32_t line = 0;
  uint32_t column = 0;
};

struct Shot {
  int camera = 0;                // camera number; BindToScene sets it from cameraName
  std::string cameraName;        // empty: the camera is given by number
  int32_t start = 0;             // ms of music time
  uint32_t length = 0;           // ms, more than 0
  bool wholeAnimation = true;    // play the scene's first to last frame
  float firstFrame = 0;          // otherwise this part (lastFrame may lie before firstFrame:
  float lastFrame = 0;           //   played backwards)
  float fps = 0;                 // 0: the part is stretched over the shot; else frames per second
  bool loop = false;             // with fps: start the part again after its end, else hold it
  SourcePos where, cameraWhere, framesWhere;
};

enum class EffectKind : uint8_t { Show, Nod, Scale, Spin, Slide };
enum class Clock : uint8_t { Music, Shot, Wall };
enum class Axis : uint8_t { X, Y, Z, Other };

struct Effect {
  EffectKind kind = EffectKind::Show;
  std::vector<std::string> nodes;     // node names, exact and case-sensitive
  std::vector<SourcePos> nodeWhere;   // where each name was written (file time lines only)
  int track = -1;                     // Show: its track; Scale: the factor's track, -1: amount
  int whileTrack = -1;                // applies only while this track is above 0.0001; -1: always
  float amount = 0;                   // Nod: amplitude in radians; Scale: the constant factor
  double rate = 0;                    // Nod: ms per turn of the phase; Spin: radians per ms;
                                      // Slide: units per ms
  float wrap = 0;                     // Slide: back to 0 every `wrap` units; 0: never
  Clock clock = Clock::Music;         // Nod, Spin, Slide
  Axis axis = Axis::X;                // Nod, Spin, Slide
  float axisVector[3] = {1, 0, 0};    // Axis::Other: the unit axis
  SourcePos where;
  std::string note;                   // what it is for: a comment where it is written out
};

struct Timeline {
  std::string file;              // the demo file it was read from; empty: built in
  std::string scenePath;         // the files it plays: from a file, joined to the file's
  std::string overridesPath;     //   folder; built in, relative to the program's folder.
  std::string musicPath;         //   overridesPath empty: no override file
  bool overridesOptional = false;  // a missing override file is no error (the file named none)
  double leadIn = 0;             // ms of music before the time line's 0
  double tempo = 0;              // beats per minute, 0: none given (times in beats need it)
  int32_t end = 0;               // ms of music time: the time line is over
  uint32_t wallClockLimit = 0;   // ms after the first frame
  std::vector<Shot> shots;       // in order, none overlapping
  std::vector<std::string> trackNames;
  std::vector<KeyTrack> tracks;  // trackNames[i] names tracks[i]
  std::vector<Effect> effects;

  // Filled by BindToScene: the effects of each mesh node, in order.
  std::vector<uint32_t> nodeEffectFirst;   // per mesh node: first entry in nodeEffectList
  std::vector<uint32_t> nodeEffectCount;   // per mesh node: number of entries
  std::vector<uint32_t> nodeEffectList;    // effect indices
};

// The built-in demo's tables.
constexpr int kShotCount = 8;
struct BuiltInShot {
  int camera;
  uint32_t duration;   // ms; each shot starts where the one before ends, the first at 0
};
extern const BuiltInShot kShots[kShotCount];
constexpr int32_t kTimelineEnd = 62116;       // ms of music time: the end of the last shot
constexpr uint32_t kWallClockLimit = 66000;   // ms after the first frame
constexpr double kLeadInMs = 282.3529411764706 + 2550.0;  // music before the time line

Timeline BuiltInTimeline();

// What binding needs to know of a scene.
struct SceneFacts {
  uint32_t numFrames = 0;
  std::vector<std::string> cameras;    // name of each camera node, by camera number
  struct MeshNode {
    std::string name;
    bool skinned = false;
  };
  std::vector<MeshNode> meshNodes;     // the scene's mesh nodes, in order
};
SceneFacts FactsOf(const SceneModel& scene);

// Resolves camera names and node names against the scene and fills the effects of each mesh
// node. False for a file's time line that does not fit, with "FILE:LINE:COLUMN: what" in
// `error`; the built-in one always binds (see above).
bool BindToScene(Timeline& timeline, const SceneFacts& scene, std::string* error);

// The effect indices of mesh node `node` (empty before binding or for other nodes).
struct EffectSpan {
  const uint32_t* first = nullptr;
  const uint32_t* last = nullptr;
  const uint32_t* begin() const { return first; }
  const uint32_t* end() const { return last; }
};
EffectSpan EffectsOfNode(const Timeline& timeline, int32_t node);

// Music time in whole ms (truncated toward zero) from a position in ms; negative during the
// lead-in. Positions beyond the 32-bit range are clamped to it; no position (NaN) is -1.
int32_t MusicTime(double positionMs, double leadInMs = kLeadInMs);

// State of the run, set on the first frame.
struct TimelineState {
  bool started = false;
  bool over = false;             // the time line has ended: every later frame ends the run
  uint32_t firstFrameTime = 0;   // wall clock of the first frame
  int shotIndex = 0;             // current shot; the shot count once all shots are past
};

// After a new time line: the next frame finds its shot from the first one. The wall-clock
// start and an ended run stay.
void RestartShots(TimelineState& state);

struct FrameInput {
  uint32_t wallTime = 0;     // the shell's clock, ms: the wall-clock limit
  uint32_t slideTime = 0;    // the wall clock of effects, ms: the shell's clock while playing,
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

// One effect's state in a frame.
struct EffectValue {
  bool on = false;    // Show: the node is drawn; others: the effect applies
  float value = 0;    // Nod, Spin: angle (radians); Scale: factor; Slide: distance
};

struct FramePlan {
  FrameKind kind = FrameKind::ClearOnly;
  int32_t musicTime = 0;         // ms; negative in the lead-in
  int shot = 0;                  // index in the shots
  int32_t shotTime = 0;          // ms since the shot started, never negative
  float animationFrame = 0;      // 0 .. numFrames - 1
  int cameraNumber = 0;          // the shot's camera number
  int camera = -1;               // the scene camera used: cameraNumber modulo numCameras
  float aspect = 1;              // width / height
  std::vector<EffectValue> effects;  // one per effect of the time line (Draw frames)
};

// One frame's step: advances `state` and plans the frame into `plan`, reusing its room.
void PlanFrame(const FrameInput& input, const Timeline& timeline, TimelineState& state, FramePlan& plan);

// Applies the planned effects of mesh node `node` to its world matrix (see above); false when
// the node is hidden in this frame.
bool ApplyNodeEffects(const Timeline& timeline, const FramePlan& plan, int32_t node, Mat4& world);

// The demo's projection (column-major): f = 1 / tan(fov / 2), D = nearZ - 2000;
// [0] = f, [5] = f * aspect, [10] = (farZ + nearZ) / D, [11] = -1, [14] = 2 nearZ farZ / D.
void ShotProjection(float fov, float nearZ, float farZ, float aspect, float out[16]);

}  // namespace Demo
