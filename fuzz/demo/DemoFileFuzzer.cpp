// Demo file reader: any bytes as a demo file, then what a player does with one that reads:
// bind it to a small scene and plan and apply frames across its time line. Besides memory
// errors and undefined behaviour it checks what the reader promises of a file it accepts.
// Dictionary: demofile.dict.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "demo/DemoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Demo::SceneFacts kScene = [] {
    Demo::SceneFacts f;
    f.numFrames = 30;
    f.cameras = {"cam0", "cam1", "cam2"};
    f.meshNodes = {{"a", false}, {"b", false}, {"skin", true}, {"a", false}};
    return f;
  }();
  Demo::Timeline t;
  std::string why;
  if (!Demo::ParseDemoText(std::string_view(reinterpret_cast<const char*>(data), size), "d/demo.toml", t, &why)) {
    if (why.rfind("d/demo.toml", 0) != 0) std::abort();  // every error names the file
    return 0;
  }
  // Accepted: shots in order and not empty, the end not before the last one.
  if (t.shots.empty()) std::abort();
  int64_t previousEnd = 0;
  for (const Demo::Shot& s : t.shots) {
    if (s.length == 0 || s.start < previousEnd) std::abort();
    previousEnd = int64_t(s.start) + s.length;
  }
  if (t.end < previousEnd || t.wallClockLimit == 0) std::abort();
  for (const Demo::KeyTrack& k : t.tracks)
    if (k.keys.empty()) std::abort();

  if (!Demo::BindToScene(t, kScene, &why)) return 0;
  Demo::TimelineState state;
  Demo::FramePlan plan;
  for (int i = 0; i <= 16; ++i) {
    Demo::FrameInput in;
    in.wallTime = uint32_t(i) * 100;
    in.slideTime = in.wallTime;
    in.musicMs = t.leadIn + double(t.end) * i / 16.0;
    in.numFrames = kScene.numFrames;
    in.numCameras = uint32_t(kScene.cameras.size());
    in.width = 64;
    in.height = 48;
    Demo::PlanFrame(in, t, state, plan);
    if (plan.kind == Demo::FrameKind::Draw && (plan.camera < 0 || plan.camera >= 3)) std::abort();
    for (int32_t node = 0; node < int32_t(kScene.meshNodes.size()); ++node) {
      Mat4 w = Mat4::Identity();
      Demo::ApplyNodeEffects(t, plan, node, w);
    }
  }
  return 0;
}
