// MediaWriter: writes the frames of a recording, with its soundtrack, to a video file or to a
// folder of numbered PNG files, through FFmpeg's libraries.
//
// Use:
//   Media::Writer writer;
//   std::string why;
//   Media::WriterDesc desc;  desc.path = "demo.mp4";  desc.fps = 60;
//   writer.Open(desc, &why);                 // everything that can be checked before drawing
//   writer.Start(1024, 768, &sound, &why);   // streams, encoders, the file's header
//   writer.WriteFrame(rgba, &why);           // picture n, and the sound up to (n + 1) / fps
//   writer.Finish(&why);                     // encoders drained, trailer written, file closed
// Each call returns false with the reason in `why` (one line). After a failed WriteFrame the
// caller still calls Finish, which writes what was encoded as a playable file. A file that can
// no longer be written (a full disk) is cut back at once to its last whole part, about a second
// of pictures at most behind, which plays; when it has none it is removed. The reason then
// says which, and Finish has nothing more to do or say. The destructor finishes a started file
// and removes an opened one that was never started.
//
// What the name chooses (the letter case of the extension does not matter):
//   NAME.mp4    H.264 (libx264) and AAC, fragmented: the streams' index at the front (for
//               playing while loading), then parts of about a second with their own index
//   NAME.mkv    H.264 (libx264) and FLAC
//   NAME.webm   VP9 (libvpx-vp9) and Opus (libopus, resampled to 48 kHz)
//   a folder    an existing directory, or a name ending in '/' (made when missing): numbered
//               PNG files "000000.png", "000001.png", ... and the sound as "soundtrack.wav"
//   A name is always a local file: no FFmpeg protocol ("http:", "pipe:") is taken from it.
//
// Time: frame n is the picture from n / fps to (n + 1) / fps seconds; sample k of the sound is
// heard at k / rate. Both streams start at 0 and the sound ends with the last frame, so the
// two stay aligned; the encoders' start-up delays are recorded in the file (edit lists, Opus
// pre-skip) for players to remove. Every timestamp is counted in its encoder's time base and
// rescaled to its stream's.
//
// Pictures: RGBA rows, bottom row first (as glReadPixels gives them), width x height pixels.
// Video is converted to BT.709 limited-range YUV 4:2:0 and tagged so; 4:2:0 needs an even size,
// so an odd width or height drops its last column or row (EncodedWidth/Height tell). PNG frames
// are RGB, exactly the pixels given.
//
// Does not: scale, change the frame rate, take sound other than 16-bit interleaved PCM, or write
// anywhere but local files.
#pragma once

#include <cstdint>
#include <string>

namespace Media {

struct WriterDesc {
  std::string path;
  int fps = 60;              // 1 .. kMaxFramesPerSecond
  int crf = -1;              // quality of the video encoder (lower is better); -1: the default
  std::string videoEncoder;  // FFmpeg encoder names in place of the name's choice ("": keep
  std::string soundEncoder;  // it); the container must take what they make
};

// Sound to mux from time 0: `frames` sample frames of `channels` interleaved 16-bit samples.
// The samples stay valid until Finish. Past its end the recording's sound is silence.
struct Sound {
  const int16_t* samples = nullptr;
  uint64_t frames = 0;
  int rate = 0;        // sample frames per second
  int channels = 0;    // 1 or 2
};

class Writer {
 public:
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Chooses the container and encoders by the name, checks that the encoders exist and the
  // quality is in their range, and opens the output for writing.
  bool Open(const WriterDesc& desc, std::string* why);
  // Adds the video stream (and the sound's, when `sound` is given), opens the encoders and
  // writes the header.
  bool Start(int width, int height, const Sound* sound, std::string* why);
  // Encodes the next picture and the sound that goes with it.
  bool WriteFrame(const uint8_t* rgba, std::string* why);
  // Drains the encoders, writes the trailer and closes the output. Safe to call at any time
  // and more than once; false when the file could not be completed.
  bool Finish(std::string* why);

  // "H.264 and AAC in MP4" and the like, once opened.
  const char* Describe() const;
  int EncodedWidth() const;
  int EncodedHeight() const;
  int64_t FramesWritten() const;
  bool Started() const;

 private:
  struct Impl;
  Impl* m;
};

}  // namespace Media
