// Orbit camera: spherical placement about a target, framing, taking over a view, projection.
#include "viewer/OrbitCamera.h"

#include <algorithm>
#include <cmath>

namespace Viewer {

namespace {

constexpr float kPi = kMathPi;
// At this pitch the cosine is still about 0.02, so the line of sight never runs parallel to the up
// axis and Pan's cross product with it keeps a length.
constexpr float kMaxPitch = 1.55f;          // just short of straight up or down
constexpr float kZoomStep = 0.8f;           // distance kept per step closer
constexpr float kFrameMargin = 1.05f;
constexpr float kDepthSlack = 1.5f;         // radii around the box kept inside the depth range
constexpr float kMaxDepthRatio = 5000.0f;   // far / near at most

}  // namespace

void Bounds::Add(const Vec3& p) {
  // One broken coordinate drops the whole point, as an infinite one would spoil the centre and
  // radius for good.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
  if (empty) {
    min = max = p;
    empty = false;
    return;
  }
  min = Vec3(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
  max = Vec3(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
}

Vec3 Bounds::Centre() const { return empty ? Vec3(0.0f, 0.0f, 0.0f) : (min + max) * 0.5f; }

// Half the box's diagonal, or 1 for an empty box or a single point, so that distances derived from
// it stay above zero.
float Bounds::Radius() const {
  if (empty) return 1.0f;
  const float r = (max - min).Length() * 0.5f;
  return r > 0.0f && std::isfinite(r) ? r : 1.0f;
}

void OrbitCamera::Frame(const Bounds& bounds, float fov, float aspect) {
  // The narrower of the two angles decides. Sine, not tangent, because the sight lines at the
  // picture's edge must touch the bounding sphere: 90 degrees at aspect 2 gives about 53
  // vertically, hence a distance of 2.24 radii before the margin.
  const float half = 0.5f * std::min(fov, VerticalFov(fov, aspect));
  m_target = bounds.Centre();
  m_distance = bounds.Radius() / std::sin(half) * kFrameMargin;
}

void OrbitCamera::TakeOver(const ViewPose& pose, const Vec3& pivot, float fallbackDistance) {
  Vec3 forward = pose.target - pose.eye;
  const float length = forward.Length();
  if (!(length > 0.0f) || !std::isfinite(length)) return;
  forward /= length;
  // The pivot's depth along the line of sight, so the new target stays on that line and the view
  // direction is kept. A pivot behind the eye gives a negative depth and takes the fallback.
  float distance = (pivot - pose.eye).Dot(forward);
  if (!(distance > 0.0f)) distance = fallbackDistance;
  m_target = pose.eye + forward * distance;
  m_distance = distance;
  // The eye lies at target - forward * distance: the angles of -forward.
  m_yaw = std::atan2(-forward.x, -forward.z);
  // The inner clamp keeps rounding from pushing asin out of its domain.
  m_pitch = std::clamp(std::asin(std::clamp(-forward.y, -1.0f, 1.0f)), -kMaxPitch, kMaxPitch);
}

void OrbitCamera::Turn(float dx, float dy) {
  m_yaw -= dx * kPi;
  // Wrapped to -pi..pi, so long turning does not cost the angle its precision.
  m_yaw = std::remainder(m_yaw, 2.0f * kPi);
  m_pitch = std::clamp(m_pitch + dy * kPi, -kMaxPitch, kMaxPitch);
}

void OrbitCamera::Pan(float dx, float dy, float fov, float aspect) {
  const ViewPose pose = Pose();
  const Vec3 forward = (pose.target - pose.eye).Normalised();
  const Vec3 right = forward.Cross(pose.up).Normalised();
  const Vec3 up = right.Cross(forward);
  const float width = 2.0f * m_distance * std::tan(0.5f * fov);
  const float height = 2.0f * m_distance * std::tan(0.5f * VerticalFov(fov, aspect));
  // A move of 1 is the picture's full extent at the target's distance: at 90 degrees and distance
  // 10 the width is 20, so dx 0.1 shifts the target by 2.
  m_target += right * (-dx * width) + up * (dy * height);
}

void OrbitCamera::Zoom(int steps) {
  // Negative steps go farther: from 10, two steps give 6.4 and minus one gives 12.5.
  const float scaled = m_distance * std::pow(kZoomStep, float(steps));
  if (std::isfinite(scaled) && scaled > 0.0f) m_distance = scaled;
}

void OrbitCamera::Set(float yaw, float pitch, float distance, const Vec3& target) {
  m_yaw = std::remainder(yaw, 2.0f * kPi);
  m_pitch = std::clamp(pitch, -kMaxPitch, kMaxPitch);
  if (distance > 0.0f && std::isfinite(distance)) m_distance = distance;
  m_target = target;
}

ViewPose OrbitCamera::Pose() const {
  ViewPose p;
  const float c = std::cos(m_pitch);
  // Unit vector from target to eye; yaw 0 and pitch 0 put the eye on the target's +z side.
  const Vec3 back(c * std::sin(m_yaw), std::sin(m_pitch), c * std::cos(m_yaw));
  p.target = m_target;
  p.eye = m_target + back * m_distance;
  p.up = Vec3(0.0f, 1.0f, 0.0f);
  return p;
}

Mat4 ViewMatrix(const ViewPose& pose) {
  const Vec3 forward = pose.target - pose.eye;
  const Vec3 side = forward.Cross(pose.up);
  Vec3 up = side.Cross(forward);
  // Looking along up itself: any up square to the line of sight will do.
  if (!(up.Length() > 0.0f)) up = std::fabs(forward.y) > 0.0f ? Vec3(0.0f, 0.0f, -1.0f) : Vec3(0.0f, 1.0f, 0.0f);
  return Mat4::LookAt(pose.eye, pose.target, up.Normalised(), true);
}

float VerticalFov(float fov, float aspect) {
  return 2.0f * std::atan(std::tan(0.5f * fov) / (aspect > 0.0f ? aspect : 1.0f));
}

Mat4 ViewProjection(float fov, float aspect, float nearZ, float farZ) {
  Mat4 m;
  Mat4PerspectiveRH(m, VerticalFov(fov, aspect), aspect > 0.0f ? aspect : 1.0f, nearZ, farZ, false);
  return m;
}

DepthRange DepthRangeFor(const Bounds& bounds, const Vec3& eye) {
  const float r = bounds.Radius() * kDepthSlack;
  const float d = (bounds.Centre() - eye).Length();
  DepthRange range;
  range.farZ = d + r;
  // With radius 2 the slack is 3: an eye 10 away gets 7 to 13, while one 1 away would get a
  // negative near plane and takes 4 / 5000 instead.
  range.nearZ = std::max(d - r, range.farZ / kMaxDepthRatio);
  if (!std::isfinite(range.farZ) || !(range.nearZ > 0.0f)) range = DepthRange{0.01f, 1000.0f};
  return range;
}

}  // namespace Viewer
