// MediaRead: reads a recorded file back with FFmpeg's demuxers and decoders, for tests: what
// the container says of each stream, every decoded picture's time and mean brightness (and
// the pixels of chosen frames), and the decoded sound as float stereo.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mediaread {

struct Picture {
  int64_t index = 0;          // decoding order = display order for our files
  std::vector<uint8_t> rgb;   // width x height x 3, top row first
};

struct Video {
  bool present = false;
  std::string codec;          // "h264", "vp9", "png"
  int width = 0, height = 0;
  int rateNum = 0, rateDen = 1;   // the stream's average frame rate
  double streamDuration = 0;      // seconds, as the container says (-1 unknown)
  std::vector<double> times;      // each decoded frame's time, seconds
  std::vector<double> brightness; // each decoded frame's mean RGB value, 0..255
  std::vector<Picture> kept;      // the frames asked for
};

struct Sound {
  bool present = false;
  std::string codec;
  int rate = 0, channels = 0;
  double streamDuration = 0;
  double firstTime = 0;           // time of the first decoded sample, seconds
  std::vector<float> left, right; // decoded samples from firstTime on
};

struct File {
  bool ok = false;
  std::string why;
  std::string format;             // the demuxer's name
  double duration = 0;            // seconds
  Video video;
  Sound sound;
};

// Reads the whole file; `keep` lists the frame indices whose pixels are kept.
File Read(const std::string& path, const std::set<int64_t>& keep = {});

}  // namespace mediaread
