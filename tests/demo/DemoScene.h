// A small scene for the demo programs, built in code and written as "skellington.MOX": three
// quads in front of eight identical cameras looking down -Z from (0, 0, 10), one point light
// beside the cameras, and a bone that moves the skinned quad down over the animation.
//
//   node "backdrop"  red quad,   x -4 .. -1, y -2 .. 2  (always shown)
//   node "syphus"    blue quad,  x  1 ..  4, y -2 .. 2  (shown from music time 48000 ms)
//   node "skin"      green quad, x -1 ..  1, y  2 .. 3.5 at frame 0, skinned to the bone,
//                    which moves by (0, -3, 0) from the first frame to the last (2 frames)
//
// Cameras "cam0", "cam1" ...: field of view kCameraFov, near 1, far 100; cam1 stands
// kCamera1Shift to the right of the others (it looks straight at "syphus").
#pragma once

#include <cstdint>
#include <string>

namespace DemoTest {

constexpr float kCameraFov = 1.0f;
constexpr float kCameraDistance = 10.0f;
constexpr float kCamera1Shift = 2.5f;

struct SceneOptions {
  int cameras = 8;
  int lights = 1;
  bool whiteSyphus = false;  // "syphus" white instead of blue
};

// Writes the scene file; true on success.
bool WriteScene(const std::string& path, const SceneOptions& options = SceneOptions());

}  // namespace DemoTest
