// MediaRecorder: the shell's recorder on the media writer (tools/media, FFmpeg): what
// "-record=NAME" writes. See shell/ShellRecording.h for the flow and media/MediaWriter.h for
// what a name chooses.
#pragma once

#include "media/MediaWriter.h"
#include "shell/ShellRecording.h"

class MediaRecorder final : public ShellRecorder {
 public:
  bool Prepare(const ShellRecordRequest& request, std::string* why) override;
  bool Begin(int width, int height, const ShellSound* sound, std::string* why) override;
  bool Frame(const unsigned char* rgba, std::string* why) override;
  bool Finish(std::string* why) override;
  const char* Describe() override;

 private:
  Media::Writer m_writer;
};
