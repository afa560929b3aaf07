// The demo's time line: key tracks, the built-in demo, binding to a scene, the music clock and
// the per-frame plan.
//
// Sections: [Tracks] [Built-in demo] [Binding] [Plan]
#include "demo/Timeline.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "scene/SceneModel.h"

namespace Demo {

// --- [Tracks] --------------------------------------------------------------------------------

float Evaluate(const KeyTrack& track, uint32_t t) {
  const std::vector<TrackKey>& k = track.keys;
  if (k.empty()) return 0.0f;
  // A time before the first key takes that key's value, as a track with one key does at any time.
  // The scan below therefore always has a key at or before t to start from.
  if (k.size() == 1 || t < k.front().time) return k.front().value;
  for (size_t i = 0; i + 1 < k.size(); ++i) {
    // Each pair covers its first time but not its second, so a key takes effect exactly at its own
    // time. Two keys at the same time make an empty interval, which never matches, so the division
    // below cannot be by zero.
    if (k[i].time <= t && t < k[i + 1].time) {
      if (!track.interpolate) return k[i].value;
      float f = float(t - k[i].time) / float(k[i + 1].time - k[i].time);
      // With keys {56823, 1} and {57176, 6}, t = 57000 gives f = 177 / 353, about 0.501, and a
      // value of about 3.51.
      return (1.0f - f) * k[i].value + f * k[i + 1].value;
    }
  }
  return k.back().value;
}

// --- [Built-in demo] -------------------------------------------------------------------------

const BuiltInShot kShots[kShotCount] = {
    {0, 11294}, {1, 2823}, {2, 2823}, {3, 5647}, {4, 11294}, {7, 5647}, {6, 5647}, {5, 16941},
};

namespace {

constexpr double kNodPeriod = 705.88232421875;            // ms of shot time per turn of the phase
// π to the eight digits a nod's phase is defined with, not kMathPiDouble: the full value moves
// the phase's last bit at some times, and the demo's nods are reproduced bit for bit.
constexpr double kNodPi = 3.1415927;
constexpr double kWheelSpeed = 0.023643532767891884;      // radians per ms of shot time
constexpr double kPlaneSpeed = 0.25;                      // units per ms of the wall clock
constexpr float kPlaneWrap = 200.0f;                      // units
constexpr float kSwitchThreshold = 0.0001f;               // a track above it switches an effect on
// The two thresholds sit at opposite ends: a blended track at 0.5 switches an effect on through
// whileTrack, yet still hides the node of a Show effect.
constexpr float kVisibleThreshold = 0.99999f;             // a track below it hides a node

// Pushes the name and the track together, so the returned index is good for both lists. Effects
// refer to tracks by this index, not by name.
int AddTrack(Timeline& t, const char* name, bool interpolate, std::vector<TrackKey> keys) {
  t.trackNames.push_back(name);
  t.tracks.push_back({interpolate, std::move(keys)});
  return int(t.tracks.size()) - 1;
}

Effect MakeEffect(EffectKind kind, std::vector<std::string> nodes) {
  Effect e;
  e.kind = kind;
  e.nodes = std::move(nodes);
  return e;
}

}  // namespace

// Builds the time line from constants alone: shots first, then tracks, whose indices the effects
// need. It never sets the file name, and BindToScene reads an empty one as leave to skip names the
// scene lacks.
Timeline BuiltInTimeline() {
  Timeline t;
  t.scenePath = "skellington/skellington.MOX";
  t.overridesPath = "skellington/skellington.aug";
  t.musicPath = "soundtrack.mp3";
  t.leadIn = kLeadInMs;
  t.tempo = 85.0;
  t.end = kTimelineEnd;
  t.wallClockLimit = kWallClockLimit;
  // Each shot starts where the one before it ends, so there are no gaps: the starts run 0, 11294,
  // 14117, 16940 and so on, and the last shot ends at 62116.
  int32_t start = 0;
  for (const BuiltInShot& s : kShots) {
    Shot shot;
    shot.camera = s.camera;
    shot.start = start;
    shot.length = s.duration;
    t.shots.push_back(shot);
    start += int32_t(s.duration);
  }
  // Step keys come in on and off pairs: this track is 1 from 48000 up to but not including 51176,
  // and again from 52588 up to 54705.
  const int syphus = AddTrack(t, "syphus", false, {{0, 0}, {48000, 1}, {51176, 0}, {52588, 1}, {54705, 0}});
  const int parcels = AddTrack(t, "parcels", false, {{0, 0}, {48352, 1}, {50823, 0}, {53294, 1}, {55361, 0}});
  const int skellington =
      AddTrack(t, "skellington", false, {{0, 0}, {48755, 1}, {50520, 0}, {54000, 1}, {56017, 0}});
  const int nodding = AddTrack(t, "nodding", false, {{0, 1}, {45176, 0}});
  const int skull = AddTrack(t, "skull_size", true, {{0, 1}, {56823, 1}, {57176, 6}});

  Effect nod = MakeEffect(EffectKind::Nod, {"skull01", "rfoot", "rhand"});
  nod.note = "the skeleton nods twice a beat until the finale";
  nod.amount = 0.5f;
  nod.rate = kNodPeriod;
  nod.clock = Clock::Shot;
  // The track drops to 0 at 45176, one millisecond after the last shot starts at 45175. From then
  // on PlanFrame reports the nod as off.
  nod.whileTrack = nodding;
  t.effects.push_back(nod);
  Effect grow = MakeEffect(EffectKind::Scale, {"skull01"});
  grow.note = "the skull grows at the end";
  grow.track = skull;
  t.effects.push_back(grow);
  Effect wheels = MakeEffect(EffectKind::Spin, {"front_wheel", "front_tyre", "back_wheel", "back_tyre",
                                                "trailer_left_wheel", "trailer_left_tyre",
                                                "trailer_right_wheel", "trailer_right_tyre"});
  wheels.note = "the truck's wheels turn";
  wheels.rate = kWheelSpeed;
  wheels.clock = Clock::Shot;
  t.effects.push_back(wheels);
  Effect road = MakeEffect(EffectKind::Slide, {"Plane01"});
  road.note = "the road slides under the truck, and back every 200 units";
  road.rate = kPlaneSpeed;
  road.wrap = kPlaneWrap;
  road.clock = Clock::Wall;
  road.axis = Axis::Z;
  road.axisVector[0] = 0;
  road.axisVector[2] = 1;
  t.effects.push_back(road);
  // Pairs a node name with a track index. The two names need not agree: node "parcelshit" follows
  // the track called "parcels".
  const std::pair<const char*, int> shown[] = {
      {"skellington", skellington}, {"parcelshit", parcels}, {"syphus", syphus}};
  for (const auto& s : shown) {
    Effect show = MakeEffect(EffectKind::Show, {s.first});
    show.note = std::string("'") + s.first + "' only while its track is 1";
    show.track = s.second;
    t.effects.push_back(show);
  }
  return t;
}

// --- [Binding] -------------------------------------------------------------------------------

SceneFacts FactsOf(const SceneModel& scene) {
  SceneFacts f;
  f.numFrames = scene.numFrames > 0 ? uint32_t(scene.numFrames) : 0;
  if (!scene.nodes) return f;
  for (int32_t c = 0; c < scene.numCameras; ++c) {
    // Nodes are numbered meshes first, then lights, then cameras: with 10 mesh nodes and 3 lights,
    // camera 0 is node 13. The sum is taken in 64 bits so that large counts cannot overflow.
    const int64_t n = int64_t(scene.numMeshNodes) + scene.numLights + c;
    const char* name = n >= 0 && n < scene.numNodes ? scene.nodes[n].name : nullptr;
    // A camera without a usable name still gets an entry, so that the position in the list stays
    // equal to the camera number.
    f.cameras.push_back(name ? name : "");
  }
  for (int32_t j = 0; j < scene.numMeshNodes && j < scene.numNodes; ++j) {
    const SceneNode& node = scene.nodes[j];
    SceneFacts::MeshNode m;
    m.name = node.name ? node.name : "";
    const int32_t mesh = node.objectIndex;
    // A mesh index outside the table leaves the node counted as unskinned.
    m.skinned = mesh >= 0 && mesh < scene.numMeshes && scene.meshes[mesh].boneWeights.data != nullptr;
    f.meshNodes.push_back(m);
  }
  return f;
}

namespace {

// Always returns false, so a caller can report and leave in one statement. The position is added
// only when the line is above 0, and a null error pointer drops the message.
bool Fail(const Timeline& t, const SourcePos& at, const std::string& what, std::string* error) {
  if (error) {
    *error = t.file;
    if (at.line > 0) *error += ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    *error += ": " + what;
  }
  return false;
}

std::string FrameText(float f) {
  std::string s = std::to_string(f);
  // Stripping zeros stops at the decimal point, so "12.500000" becomes "12.5", and "100.000000"
  // becomes "100." and then "100" rather than "1".
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Resolves camera names to numbers and builds the table of effects per node. The table is replaced
// only after every check has passed, but a failure can leave earlier shots with their camera
// numbers already filled in.
bool BindToScene(Timeline& t, const SceneFacts& scene, std::string* error) {
  // Only a time line with a file name is held to the scene's camera count, frame range and node
  // names. A shot's camera name that is not found fails either way.
  const bool strict = !t.file.empty();
  const uint32_t cameras = uint32_t(scene.cameras.size());
  for (size_t i = 0; i < t.shots.size(); ++i) {
    Shot& s = t.shots[i];
    if (!s.cameraName.empty()) {
      size_t c = 0;
      while (c < scene.cameras.size() && scene.cameras[c] != s.cameraName) ++c;
      if (c == scene.cameras.size())
        return Fail(t, s.cameraWhere, "the scene has no camera named '" + s.cameraName + "'", error);
      s.camera = int(c);
    } else if (strict && (s.camera < 0 || uint32_t(s.camera) >= cameras)) {
      return Fail(t, s.cameraWhere,
                  "the scene has no camera " + std::to_string(s.camera) + " (it has " +
                      std::to_string(cameras) + (cameras == 1 ? " camera" : " cameras") + ")",
                  error);
    }
    if (strict && !s.wholeAnimation) {
      const float last = scene.numFrames > 0 ? float(scene.numFrames - 1) : 0.0f;
      for (float f : {s.firstFrame, s.lastFrame})
        if (f < 0.0f || f > last)
          return Fail(t, s.framesWhere,
                      "frame " + FrameText(f) + " is outside the scene's animation (frames 0 to " +
                          FrameText(last) + ")",
                      error);
    }
  }

  // Every name must reach an unskinned mesh node, the only nodes effects move.
  const size_t meshNodes = scene.meshNodes.size();
  // Effects list their nodes, but drawing asks the opposite question, so the relation is turned
  // round here: one list of effect indices for each mesh node.
  std::vector<std::vector<uint32_t>> perNode(meshNodes);
  for (size_t e = 0; e < t.effects.size(); ++e) {
    const Effect& effect = t.effects[e];
    for (size_t n = 0; n < effect.nodes.size(); ++n) {
      bool named = false, used = false;
      for (size_t j = 0; j < meshNodes; ++j) {
        if (scene.meshNodes[j].name != effect.nodes[n]) continue;
        named = true;
        if (scene.meshNodes[j].skinned) continue;
        used = true;
        // Effects are visited in rising order, so looking at the last entry is enough to keep an
        // effect that reaches a node twice from being applied twice. The search goes on after a
        // match, so every unskinned node sharing the name is moved.
        if (perNode[j].empty() || perNode[j].back() != uint32_t(e)) perNode[j].push_back(uint32_t(e));
      }
      if (!strict || used) continue;
      const SourcePos at = n < effect.nodeWhere.size() ? effect.nodeWhere[n] : effect.where;
      return Fail(t, at,
                  named ? "node '" + effect.nodes[n] + "' is a skinned mesh: effects move only unskinned meshes"
                        : "the scene has no mesh node named '" + effect.nodes[n] + "'",
                  error);
    }
  }
  // The lists are flattened into one array with a start and a count per node: lists of 2, 0 and 1
  // effects give starts 0, 2, 2 and three entries in all.
  t.nodeEffectFirst.assign(meshNodes, 0);
  t.nodeEffectCount.assign(meshNodes, 0);
  t.nodeEffectList.clear();
  for (size_t j = 0; j < meshNodes; ++j) {
    t.nodeEffectFirst[j] = uint32_t(t.nodeEffectList.size());
    t.nodeEffectCount[j] = uint32_t(perNode[j].size());
    t.nodeEffectList.insert(t.nodeEffectList.end(), perNode[j].begin(), perNode[j].end());
  }
  return true;
}

EffectSpan EffectsOfNode(const Timeline& t, int32_t node) {
  // The span points into nodeEffectList, so it holds only until the time line is bound again. A
  // node outside the table gets the default span.
  EffectSpan span;
  if (node < 0 || size_t(node) >= t.nodeEffectFirst.size() || t.nodeEffectList.empty()) return span;
  span.first = t.nodeEffectList.data() + t.nodeEffectFirst[size_t(node)];
  span.last = span.first + t.nodeEffectCount[size_t(node)];
  return span;
}

// --- [Plan] ----------------------------------------------------------------------------------

int32_t MusicTime(double positionMs, double leadInMs) {
  double t = positionMs - leadInMs;
  if (std::isnan(t)) return -1;  // no usable position: stay in the lead-in
  // Converting a double outside the range of int32_t is undefined, so both ends are clamped before
  // the cast.
  if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);  // truncation toward zero
}

// PlanFrame only ever moves the shot index forward, so going back to an earlier shot needs this
// call. The start time and the over flag stay as they are: a finished run remains finished.
void RestartShots(TimelineState& state) { state.shotIndex = 0; }

namespace {

float AnimationFrame(const Shot& shot, int32_t ts, uint32_t numFrames) {
  if (numFrames <= 1) return 0.0f;
  const float first = shot.wholeAnimation ? 0.0f : shot.firstFrame;
  const float last = shot.wholeAnimation ? float(numFrames - 1) : shot.lastFrame;
  // Without a frame rate the range is stretched over the shot: frames 0 to 100 over 1000 ms put
  // 250 ms at frame 25.
  if (shot.fps <= 0.0f) return first + float(ts) / float(shot.length) * (last - first);
  const float span = std::fabs(last - first);
  float played = float(double(ts) * double(shot.fps) / 1000.0);
  // At 30 frames a second, 1500 ms is 45 frames. Over a span of 40 a looping shot shows 5 and any
  // other holds at 40. A span of zero never reaches fmod.
  if (played > span) played = shot.loop && span > 0.0f ? std::fmod(played, span) : span;
  // A range whose last frame is below its first plays backwards: from 50 to 10, 5 frames played
  // gives frame 45.
  return last >= first ? first + played : first - played;
}

}  // namespace

// Fills the plan with defaults first, then returns early at each reason not to draw, so nothing
// from the previous frame survives. Only a frame that gets as far as a shot with a camera becomes
// Draw; state carries the start time, shot index and over flag between calls.
void PlanFrame(const FrameInput& input, const Timeline& timeline, TimelineState& state, FramePlan& plan) {
  plan.kind = FrameKind::ClearOnly;
  plan.musicTime = 0;
  plan.shot = state.shotIndex;
  plan.shotTime = 0;
  plan.animationFrame = 0;
  plan.cameraNumber = 0;
  plan.camera = -1;
  plan.aspect = 1;
  plan.effects.assign(timeline.effects.size(), EffectValue());  // keeps its room
  const int shotCount = int(timeline.shots.size());

  // Wall-clock limit.
  if (!state.started) {
    state.started = true;
    state.firstFrameTime = input.wallTime;
  }
  if (uint32_t(input.wallTime - state.firstFrameTime) > timeline.wallClockLimit || state.over) {
    plan.kind = FrameKind::End;
    return;
  }
  // Music time and lead-in.
  const int32_t t = MusicTime(input.musicMs, timeline.leadIn);
  plan.musicTime = t;
  if (t < 0) return;
  if (t >= timeline.end) {
    // Latched, so music that jumps back after the end does not revive the time line.
    state.over = true;
    state.shotIndex = shotCount;
    plan.shot = shotCount;
    plan.kind = FrameKind::End;
    return;
  }
  // Shot: move forward past every shot that has ended.
  while (state.shotIndex < shotCount) {
    const Shot& s = timeline.shots[size_t(state.shotIndex)];
    if (int64_t(t) < int64_t(s.start) + s.length) break;
    ++state.shotIndex;
  }
  plan.shot = state.shotIndex;
  if (state.shotIndex == shotCount) return;  // after the last shot: nothing to look at
  const Shot& shot = timeline.shots[size_t(state.shotIndex)];
  if (t < shot.start) {
    // Before the shot: between shots nothing is drawn; when the music went back further, the
    // shot holds its first moment.
    const bool inGap = state.shotIndex == 0 ||
                       int64_t(t) >= int64_t(timeline.shots[size_t(state.shotIndex) - 1].start) +
                                         timeline.shots[size_t(state.shotIndex) - 1].length;
    // Example without a gap: shot 1 starts at 11294 and is current when the music falls back to
    // 11000. That is before shot 0's end, so shot 1 stays, with a shot time of 0.
    if (inGap) return;
  }
  const int32_t ts = t > shot.start ? t - shot.start : 0;
  plan.shotTime = ts;
  plan.animationFrame = AnimationFrame(shot, ts, input.numFrames);
  // Camera.
  plan.cameraNumber = shot.camera;
  if (input.numCameras == 0) return;  // nothing to look through
  // Wraps a number the scene does not have: camera 7 in a scene of 4 cameras becomes 3.
  // plan.cameraNumber keeps the number as written.
  plan.camera = int(uint32_t(shot.camera) % input.numCameras);
  plan.kind = FrameKind::Draw;
  // Aspect of the window (a window without height counts as one pixel high).
  plan.aspect = float(double(input.width) / double(input.height > 0 ? input.height : 1));

  // Effects.
  const uint32_t ut = uint32_t(t);
  for (size_t e = 0; e < timeline.effects.size(); ++e) {
    const Effect& effect = timeline.effects[e];
    EffectValue& v = plan.effects[e];
    const bool switchedOn =
        effect.whileTrack < 0 || Evaluate(timeline.tracks[size_t(effect.whileTrack)], ut) > kSwitchThreshold;
    double clock = 0;
    switch (effect.clock) {
      case Clock::Music: clock = double(t); break;
      case Clock::Shot: clock = double(ts); break;
      case Clock::Wall: clock = double(input.slideTime); break;
    }
    switch (effect.kind) {
      case EffectKind::Show:
        v.on = switchedOn && !(Evaluate(timeline.tracks[size_t(effect.track)], ut) < kVisibleThreshold);
        break;
      case EffectKind::Nod: {
        // A quarter of the period gives a phase of π/2 and so the full amount. Taking the absolute
        // value below makes two swings per turn. The order of operations and the narrowing to
        // float decide the last bits of the result.
        const float phase = float(clock / effect.rate * kNodPi * 2);
        v.on = switchedOn;
        v.value = std::fabs(effect.amount * std::sin(phase));
        break;
      }
      case EffectKind::Scale:
        v.on = switchedOn;
        v.value = effect.track >= 0 ? Evaluate(timeline.tracks[size_t(effect.track)], ut) : effect.amount;
        break;
      case EffectKind::Spin:
        v.on = switchedOn;
        v.value = float(clock * effect.rate);
        break;
      case EffectKind::Slide: {
        const float distance = float(clock) * float(effect.rate);
        v.on = switchedOn;
        // At 0.25 units per ms, 1000 ms is 250 units, which a wrap of 200 brings back to 50. A
        // wrap of zero or less lets the distance grow without limit.
        v.value = effect.wrap > 0.0f ? std::fmod(distance, effect.wrap) : distance;
        break;
      }
    }
  }
}

namespace {

Mat4 Rotation(const Effect& e, float angle) {
  switch (e.axis) {
    case Axis::X: return Mat4::RotX(angle);
    case Axis::Y: return Mat4::RotY(angle);
    case Axis::Z: return Mat4::RotZ(angle);
    case Axis::Other: break;
  }
  Quaternion q;
  QuatFromAxisAngle(q, Vec3(e.axisVector[0], e.axisVector[1], e.axisVector[2]), angle);
  Mat4 m;
  QuatToMat4(m, q);
  return m;
}

Mat4 Translation(const Effect& e, float d) {
  switch (e.axis) {
    case Axis::X: return Mat4::Translate(d, 0.0f, 0.0f);
    case Axis::Y: return Mat4::Translate(0.0f, d, 0.0f);
    case Axis::Z: return Mat4::Translate(0.0f, 0.0f, d);
    case Axis::Other: break;
  }
  // The vector is used at its own length, so one that is not of unit length also scales the
  // distance.
  return Mat4::Translate(e.axisVector[0] * d, e.axisVector[1] * d, e.axisVector[2] * d);
}

}  // namespace

// Returns false when the node must not be drawn; w may by then hold some of the effects. Otherwise
// each active effect is multiplied on the right of w in time line order, so it acts in the node's
// own space.
bool ApplyNodeEffects(const Timeline& timeline, const FramePlan& plan, int32_t node, Mat4& w) {
  for (uint32_t i : EffectsOfNode(timeline, node)) {
    if (i >= plan.effects.size()) break;  // a plan of another time line
    const Effect& e = timeline.effects[i];
    const EffectValue& v = plan.effects[i];
    if (e.kind == EffectKind::Show) {
      if (!v.on) return false;
      continue;
    }
    // Being off means something different here than for Show: the node is still drawn, only
    // without this effect.
    if (!v.on) continue;
    switch (e.kind) {
      case EffectKind::Nod:
      case EffectKind::Spin: w = w * Rotation(e, v.value); break;
      case EffectKind::Scale: w = w * Mat4::Scale(v.value, v.value, v.value); break;
      case EffectKind::Slide: w = w * Translation(e, v.value); break;
      case EffectKind::Show: break;
    }
  }
  return true;
}

void ShotProjection(float fov, float nearZ, float farZ, float aspect, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  const float f = 1.0f / std::tan(fov * 0.5f);
  const float d = nearZ - 2000.0f;
  out[0] = f;
  // The horizontal scale is f alone and the vertical one follows from the aspect, so fov is the
  // horizontal angle, in radians. A wider window shows less height, not more width.
  out[5] = f * aspect;
  out[10] = (farZ + nearZ) / d;
  out[11] = -1.0f;
  out[14] = 2.0f * nearZ * farZ / d;
}

}  // namespace Demo
