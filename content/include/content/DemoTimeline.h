// DemoTimeline: the music-time facts that the demo's content is written against.
//
// The demo's clock is the music position minus a fixed lead-in. Eight camera shots follow each
// other (16, 4, 4, 8, 16, 8, 8 and 24 beats at 85 beats per minute), three named nodes flash on
// after 48 s and the skull grows at about 56.8 s. The soundtrack and the scene generator both
// use these values so that music and pictures stay in step.
//
// Use: kShotStartMs[i] .. kShotStartMs[i] + kShotDurationMs[i] is shot i in music time; add
// kLeadInMs to get the time within the MP3 file.
// Not here: the demo program's own copy of the table (the demo owns its timeline; this header
// only mirrors it for the content).
#pragma once

namespace MoxContent {

constexpr double kBeatsPerMinute = 85.0;
constexpr double kBeatMs = 60000.0 / kBeatsPerMinute;          // 705.88 ms
constexpr double kLeadInMs = 282.3529411764706 + 2550.0;       // music start to timeline start
constexpr int kShotCount = 8;
constexpr int kShotCamera[kShotCount] = {0, 1, 2, 3, 4, 7, 6, 5};
constexpr unsigned kShotDurationMs[kShotCount] = {11294, 2823, 2823, 5647, 11294, 5647, 5647, 16941};
constexpr unsigned kShotStartMs[kShotCount] = {0, 11294, 14117, 16940, 22587, 33881, 39528, 45175};
constexpr unsigned kTimelineEndMs = 62116;

// Moments that the visibility tracks switch a node on or off (music time, ms, ascending).
constexpr unsigned kFlashMs[] = {48000, 48352, 48755, 50520, 50823, 51176,
                                 52588, 53294, 54000, 54705, 55361, 56017};
constexpr unsigned kSkullGrowStartMs = 56823;  // the skull grows from here ...
constexpr unsigned kSkullGrowEndMs = 57176;    // ... to here, and stays big
constexpr unsigned kNodEndMs = 45176;          // nodding stops

// Middle of shot i in music time (where the play script's screenshots are taken).
constexpr unsigned ShotMiddleMs(int shot) { return kShotStartMs[shot] + kShotDurationMs[shot] / 2; }

}  // namespace MoxContent
