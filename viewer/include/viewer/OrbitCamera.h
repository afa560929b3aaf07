// OrbitCamera: the viewer's free camera, turning about a point it looks at, and the view
// maths both kinds of camera share (projection, depth range, the pose of the scene's own).
//
// Use:
//   OrbitCamera orbit;
//   orbit.Frame(bounds, kOrbitFov, aspect);          // the whole scene in view
//   orbit.Turn(dx, dy);  orbit.Pan(dx, dy, fov);  orbit.Zoom(steps);   // from the input
//   const ViewPose pose = orbit.Pose();               // eye, target, up
//   Mat4 view = ViewMatrix(pose);
//   Mat4 projection = ViewProjection(fov, aspect, range.nearZ, range.farZ);
//
// The world's up axis is +y. The field of view of every camera spans the width of the
// picture, as the scene's cameras define it. Turning is measured in window widths and heights
// (the pointer's units): a drag across the whole width turns half a turn about the up axis,
// across the whole height half a turn up or down (short of straight up or down).
//
// Does not: read input, animate, or know about scenes beyond their bounds.
#pragma once

#include "math/QORTMath.h"

namespace Viewer {

// An axis-aligned box; empty until something was added.
struct Bounds {
  Vec3 min = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 max = Vec3(0.0f, 0.0f, 0.0f);
  bool empty = true;

  void Add(const Vec3& p);
  Vec3 Centre() const;
  // Half the diagonal; 1 for an empty box or a single point, so that there is always
  // something to frame.
  float Radius() const;
};

struct ViewPose {
  Vec3 eye = Vec3(0.0f, 0.0f, 1.0f);
  Vec3 target = Vec3(0.0f, 0.0f, 0.0f);
  Vec3 up = Vec3(0.0f, 1.0f, 0.0f);
};

struct DepthRange {
  float nearZ;
  float farZ;
};

// The orbit camera's field of view across the width, radians (60 degrees).
constexpr float kOrbitFov = 1.0471976f;

class OrbitCamera {
 public:
  // Looks at the centre of `bounds` from where the whole box fits the picture, keeping the
  // direction it looks from.
  void Frame(const Bounds& bounds, float fov, float aspect);
  // Takes over a view: the same eye, looking the same way, turning about the point on the
  // line of sight nearest to `pivot` (or `fallbackDistance` ahead when that lies behind).
  void TakeOver(const ViewPose& pose, const Vec3& pivot, float fallbackDistance);
  // Pointer moves in window units (x to the right, y down).
  void Turn(float dx, float dy);
  // Moves the eye and its target together across the picture by the pointer move, so that
  // the point looked at follows the pointer.
  void Pan(float dx, float dy, float fov, float aspect);
  // Positive steps move closer (each by a fifth of the distance), negative ones away.
  void Zoom(int steps);
  // Places the camera directly: angles in radians (the pitch is kept short of straight up or
  // down), a distance above 0.
  void Set(float yaw, float pitch, float distance, const Vec3& target);

  ViewPose Pose() const;
  float Yaw() const { return m_yaw; }
  float Pitch() const { return m_pitch; }
  float Distance() const { return m_distance; }
  const Vec3& Target() const { return m_target; }

 private:
  Vec3 m_target = Vec3(0.0f, 0.0f, 0.0f);
  float m_yaw = 0.6f;       // about +y, from +z towards +x
  float m_pitch = 0.35f;    // above the horizon
  float m_distance = 5.0f;
};

// The view matrix of a pose. The up vector is first made square to the line of sight: the
// toolkit's look-at keeps the length of up x forward, which shrinks the picture by the sine of
// their angle when they are not square.
Mat4 ViewMatrix(const ViewPose& pose);
// The vertical field of view of a picture whose width spans `fov`.
float VerticalFov(float fov, float aspect);
// A right-handed perspective projection (depth -1..1) for a field of view across the width.
Mat4 ViewProjection(float fov, float aspect, float nearZ, float farZ);
// Near and far planes that hold the whole box seen from `eye`, with room to spare.
DepthRange DepthRangeFor(const Bounds& bounds, const Vec3& eye);

}  // namespace Viewer
