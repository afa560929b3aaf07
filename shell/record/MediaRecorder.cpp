// The shell's recorder: each step handed to the media writer.
#include "MediaRecorder.h"

// Adapts the shell's recorder calls to one Media::Writer, which holds all state between them.
// Prepare and Begin copy the shell's structs field by field into the writer's own types; a
// recording without sound reaches it as a null pointer. Results and `why` pass through unchanged.
bool MediaRecorder::Prepare(const ShellRecordRequest& request, std::string* why) {
  Media::WriterDesc desc;
  desc.path = request.path ? request.path : "";
  desc.fps = request.fps;
  desc.crf = request.crf;
  return m_writer.Open(desc, why);
}

bool MediaRecorder::Begin(int width, int height, const ShellSound* sound, std::string* why) {
  Media::Sound s;
  if (sound) {
    s.samples = sound->samples;
    s.frames = sound->frames;
    s.rate = sound->rate;
    s.channels = sound->channels;
  }
  return m_writer.Start(width, height, sound ? &s : nullptr, why);
}

bool MediaRecorder::Frame(const unsigned char* rgba, std::string* why) { return m_writer.WriteFrame(rgba, why); }

bool MediaRecorder::Finish(std::string* why) { return m_writer.Finish(why); }

const char* MediaRecorder::Describe() { return m_writer.Describe(); }
