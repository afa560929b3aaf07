// Shared by the time line tests: a scene that has the built-in demo's node names, frame inputs,
// and the way from a node's name to its planned effects.
#pragma once

#include <cstring>
#include <string>

#include "demo/Timeline.h"

namespace DemoTest {

// 101 frames, eight cameras "cam0" .. "cam7", and mesh nodes with the demo's names (besides
// near misses, and a skinned "skull01" at the end).
inline Demo::SceneFacts DemoFacts() {
  Demo::SceneFacts f;
  f.numFrames = 101;
  for (int c = 0; c < 8; ++c) f.cameras.push_back("cam" + std::to_string(c));
  for (const char* name : {"skull01", "rfoot", "rhand", "Skull01", "front_wheel", "front_tyre", "back_wheel",
                           "back_tyre", "trailer_left_wheel", "trailer_left_tyre", "trailer_right_wheel",
                           "trailer_right_tyre", "Plane01", "skellington", "parcelshit", "syphus", "syphus01", ""})
    f.meshNodes.push_back({name, false});
  f.meshNodes.push_back({"skull01", true});
  return f;
}

// The first unskinned mesh node of that name, -1 if none.
inline int32_t NodeIndex(const Demo::SceneFacts& f, const char* name) {
  for (size_t j = 0; j < f.meshNodes.size(); ++j)
    if (f.meshNodes[j].name == name && !f.meshNodes[j].skinned) return int32_t(j);
  return -1;
}

// The index of the effect of `kind` that node `name` of DemoFacts gets, -1 if none.
inline int EffectOn(const Demo::Timeline& t, Demo::EffectKind kind, const char* name) {
  for (uint32_t e : Demo::EffectsOfNode(t, NodeIndex(DemoFacts(), name)))
    if (t.effects[e].kind == kind) return int(e);
  return -1;
}

// The music position (ms) at which the built-in demo's music time is exactly `t`.
inline double PositionFor(int32_t t) { return t + Demo::kLeadInMs + 0.5; }

inline Demo::FrameInput Input(double musicMs, uint32_t wallTime = 1000) {
  Demo::FrameInput in;
  in.wallTime = wallTime;
  in.slideTime = wallTime;
  in.musicMs = musicMs;
  in.numFrames = 101;
  in.numCameras = 8;
  in.width = 1024;
  in.height = 768;
  return in;
}

// Matrices equal bit for bit.
inline bool SameBits(const Mat4& a, const Mat4& b) { return std::memcmp(a.f, b.f, sizeof a.f) == 0; }

}  // namespace DemoTest
