// The demo's time line: key tracks, the shot table, the music clock and the per-frame plan.
#include "demo/Timeline.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Demo {

const Shot kShots[kShotCount] = {
    {0, 11294}, {1, 2823}, {2, 2823}, {3, 5647}, {4, 11294}, {7, 5647}, {6, 5647}, {5, 16941},
};

namespace {

constexpr double kNodPeriod = 705.88232421875;            // ms of shot time per turn of the phase
constexpr double kWheelSpeed = 0.023643532767891884;      // radians per ms of shot time
constexpr float kPlaneSpeed = 0.25f;                      // units per ms of the slide clock
constexpr float kPlaneWrap = 200.0f;                      // units
constexpr float kNodThreshold = 0.0001f;
constexpr float kVisibleThreshold = 0.99999f;

bool NameIs(const char* name, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(name, list[i]) == 0) return true;
  return false;
}

}  // namespace

float Evaluate(const KeyTrack& track, uint32_t t) {
  const std::vector<TrackKey>& k = track.keys;
  if (k.empty()) return 0.0f;
  if (k.size() == 1 || t < k.front().time) return k.front().value;
  for (size_t i = 0; i + 1 < k.size(); ++i) {
    if (k[i].time <= t && t < k[i + 1].time) {
      if (!track.interpolate) return k[i].value;
      float f = float(t - k[i].time) / float(k[i + 1].time - k[i].time);
      return (1.0f - f) * k[i].value + f * k[i + 1].value;
    }
  }
  return k.back().value;
}

void FillDemoTracks(DemoTracks& tracks) {
  tracks.syphusVisibility = {false, {{0, 0}, {48000, 1}, {51176, 0}, {52588, 1}, {54705, 0}}};
  tracks.parcelVisibility = {false, {{0, 0}, {48352, 1}, {50823, 0}, {53294, 1}, {55361, 0}}};
  tracks.skellingtonVisibility = {false, {{0, 0}, {48755, 1}, {50520, 0}, {54000, 1}, {56017, 0}}};
  tracks.nodEnable = {false, {{0, 1}, {45176, 0}}};
  tracks.skullScale = {true, {{0, 1}, {56823, 1}, {57176, 6}}};
}

int32_t MusicTime(double positionMs) {
  double t = positionMs - kLeadInStart - kLeadInBeat;
  if (std::isnan(t)) return -1;  // no usable position: stay in the lead-in
  if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);  // truncation toward zero
}

FramePlan PlanFrame(const FrameInput& input, const DemoTracks& tracks, TimelineState& state) {
  FramePlan plan;
  // Wall-clock limit.
  if (!state.started) {
    state.started = true;
    state.firstFrameTime = input.wallTime;
  }
  if (uint32_t(input.wallTime - state.firstFrameTime) > kWallClockLimit || state.shotIndex >= kShotCount) {
    plan.kind = FrameKind::End;
    plan.shot = state.shotIndex;
    return plan;
  }
  // Music time and lead-in.
  const int32_t t = MusicTime(input.musicMs);
  plan.musicTime = t;
  if (t < 0) {
    plan.kind = FrameKind::ClearOnly;
    return plan;
  }
  // Shot: move forward past every shot that has ended.
  while (int64_t(t) >= int64_t(state.shotStart) + kShots[state.shotIndex].duration) {
    state.shotStart += int32_t(kShots[state.shotIndex].duration);
    if (++state.shotIndex == kShotCount) {
      plan.kind = FrameKind::End;
      plan.shot = state.shotIndex;
      return plan;
    }
  }
  const Shot& shot = kShots[state.shotIndex];
  plan.shot = state.shotIndex;
  // Music before the shot's start (it went back): hold the shot's first moment.
  const int32_t ts = t > state.shotStart ? t - state.shotStart : 0;
  plan.shotTime = ts;
  // Animation frame: the whole animation over the shot.
  plan.animationFrame =
      input.numFrames > 1 ? float(ts) / float(shot.duration) * float(input.numFrames - 1) : 0.0f;
  // Camera.
  plan.cameraNumber = shot.camera;
  if (input.numCameras == 0) {
    plan.camera = -1;
    plan.kind = FrameKind::ClearOnly;  // nothing to look through
    return plan;
  }
  plan.camera = int(uint32_t(shot.camera) % input.numCameras);
  plan.kind = FrameKind::Draw;
  // Aspect of the window (a window without height counts as one pixel high).
  plan.aspect = float(double(input.width) / double(input.height > 0 ? input.height : 1));
  // Effects.
  const uint32_t ut = uint32_t(t);
  const float phase = float(double(ts) / kNodPeriod * 3.1415927 * 2);
  plan.nodOn = Evaluate(tracks.nodEnable, ut) > kNodThreshold;
  plan.nodAngle = std::fabs(0.5f * std::sin(phase));
  plan.skullScale = Evaluate(tracks.skullScale, ut);
  plan.wheelAngle = float(double(ts) * kWheelSpeed);
  plan.planeSlide = std::fmod(float(input.slideTime) * kPlaneSpeed, kPlaneWrap);
  plan.skellingtonVisible = !(Evaluate(tracks.skellingtonVisibility, ut) < kVisibleThreshold);
  plan.parcelVisible = !(Evaluate(tracks.parcelVisibility, ut) < kVisibleThreshold);
  plan.syphusVisible = !(Evaluate(tracks.syphusVisibility, ut) < kVisibleThreshold);
  return plan;
}

NodeEffects EffectsFor(const FramePlan& plan, const char* nodeName) {
  static const char* const kNodders[] = {"skull01", "rfoot", "rhand"};
  static const char* const kWheels[] = {
      "front_wheel", "front_tyre", "back_wheel", "back_tyre",
      "trailer_left_wheel", "trailer_left_tyre", "trailer_right_wheel", "trailer_right_tyre"};
  NodeEffects e;
  if (!nodeName) return e;
  if (plan.nodOn && NameIs(nodeName, kNodders, 3)) {
    e.nod = true;
    e.nodAngle = plan.nodAngle;
  }
  if (std::strcmp(nodeName, "skull01") == 0) {
    e.scale = true;
    e.scaleFactor = plan.skullScale;
  }
  if (NameIs(nodeName, kWheels, 8)) {
    e.spin = true;
    e.spinAngle = plan.wheelAngle;
  }
  if (std::strcmp(nodeName, "Plane01") == 0) {
    e.slide = true;
    e.slideZ = plan.planeSlide;
  }
  if (std::strcmp(nodeName, "skellington") == 0) e.hidden = !plan.skellingtonVisible;
  if (std::strcmp(nodeName, "parcelshit") == 0) e.hidden = !plan.parcelVisible;
  if (std::strcmp(nodeName, "syphus") == 0) e.hidden = !plan.syphusVisible;
  return e;
}

void ShotProjection(float fov, float nearZ, float farZ, float aspect, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = 0.0f;
  const float f = 1.0f / std::tan(fov * 0.5f);
  const float d = nearZ - 2000.0f;
  out[0] = f;
  out[5] = f * aspect;
  out[10] = (farZ + nearZ) / d;
  out[11] = -1.0f;
  out[14] = 2.0f * nearZ * farZ / d;
}

}  // namespace Demo
