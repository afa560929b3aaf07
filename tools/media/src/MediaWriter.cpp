// The media writer: one output context per file (the video file; or the PNG pattern and the WAV
// file of a folder), one stream per medium, each encoder fed in its own time base.
//
// Sections: [Targets] what a name chooses  [Helpers] errors, names, folders  [Open]  [Start]
// [Frames] picture and sound per frame  [Finish]
#include "media/MediaWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>          // encoders
#include <libavformat/avformat.h>        // muxers and file output
#include <libavutil/audio_fifo.h>        // sound waiting for a whole encoder frame
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>    // 16-bit PCM to the encoder's format and rate
#include <libswscale/swscale.h>          // RGBA to the encoder's pixel format
}

#include <strings.h>   // strcasecmp: extensions in any letter case
#include <sys/stat.h>  // folders
#include <unistd.h>    // access, truncate, unlink

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/Files.h"
#include "foundation/FrameRate.h"

namespace Media {

// --- [Targets] -------------------------------------------------------------------------------

namespace {

struct Target {
  const char* extension;   // ".mp4"; null for the folder
  const char* muxer;       // FFmpeg's muxer
  const char* container;   // for people
  const char* video;       // encoder names, and what they make
  const char* videoName;
  const char* sound;
  const char* soundName;
  int crfMax;              // range of the quality setting, 0 .. crfMax; 0: none
  const char* crfDefault;  // the quality used without -crf (null: the encoder's own)
};

const Target kFiles[] = {
    {".mp4", "mp4", "MP4", "libx264", "H.264", "aac", "AAC", 51, nullptr},
    {".mkv", "matroska", "Matroska", "libx264", "H.264", "flac", "FLAC", 51, nullptr},
    {".webm", "webm", "WebM", "libvpx-vp9", "VP9", "libopus", "Opus", 63, "31"},
};
const Target kFolder = {nullptr, "image2", "a folder", "png", "PNG frames", "pcm_s16le", "WAV", 0, nullptr};
const char kSoundFile[] = "soundtrack.wav";
const char kFramePattern[] = "%06d.png";

constexpr int kSoundBitRate = 192000;   // AAC and Opus
constexpr int kChunkFrames = 4096;      // sample frames handed to the resampler at a time
constexpr int kPartSeconds = 1;         // a file is closed off into a whole part this often

// --- [Helpers] -------------------------------------------------------------------------------

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool Fail(std::string* why, const std::string& text, int code) {
  return Fail(why, text + ": " + AvText(code));
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name FFmpeg reads as a local file whatever it holds ("x:y.mp4" is no protocol).
std::string LocalUrl(const std::string& path) { return "file:" + path; }

// The same for an image pattern: '%' in the folder's name is a plain character.
std::string PatternUrl(const std::string& folder) {
  std::string out = "file:";
  for (char c : folder) {
    if (c == '%') out += '%';
    out += c;
  }
  if (out.back() != '/') out += '/';
  return out + kFramePattern;
}

}  // namespace

// --- [State] ---------------------------------------------------------------------------------

namespace {

// One encoder and the stream its packets go to.
struct Encoder {
  AVFormatContext* out = nullptr;   // not owned
  AVStream* stream = nullptr;       // owned by `out`
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next = 0;                 // pts of the next frame, in codec->time_base
  int64_t shift = 0;                // added to every packet's timestamps, in codec->time_base

  void Free() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    out = nullptr;
    stream = nullptr;
    next = 0;
    shift = 0;
  }
};

// One output file (or the image pattern of a folder).
struct Output {
  AVFormatContext* context = nullptr;
  std::string path;        // what to remove when the output is dropped unstarted ("": nothing)
  bool header = false;     // written: the trailer must follow
  int64_t whole = 0;       // bytes of the file that end with a whole part (playable if cut there)

  void Close() {
    if (context && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
    context = nullptr;
    header = false;
  }
};

}  // namespace

struct Writer::Impl {
  const Target* target = nullptr;
  WriterDesc desc;
  const char* videoEncoder = nullptr;   // the target's, or the desc's
  const char* soundEncoder = nullptr;
  std::string described;
  bool opened = false, started = false;
  Output video, sound;             // sound.context is null when the sound goes into `video`
  Encoder picture, audio;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  uint8_t** converted = nullptr;   // resampler output, `convertedCap` sample frames
  int convertedCap = 0;
  std::vector<int16_t> zeros;      // silence past the end of the sound
  Sound source;
  uint64_t sourceRead = 0;         // sample frames of the source handed to the resampler
  int width = 0, height = 0, encodedWidth = 0, encodedHeight = 0;
  int64_t frames = 0;
  int64_t pictures = 0;            // picture packets handed to the muxer
  int64_t kept = 0;                // pictures in the file's whole parts
  bool cut = false;                // a write failed: the file was cut back and closed

  void FreeSound() {
    audio.Free();
    swr_free(&resampler);
    av_audio_fifo_free(fifo);
    fifo = nullptr;
    if (converted) av_freep(&converted[0]);
    av_freep(&converted);
    convertedCap = 0;
  }

  void FreeAll() {
    picture.Free();
    FreeSound();
    sws_freeContext(scaler);
    scaler = nullptr;
    video.Close();
    sound.Close();
    opened = started = false;
    sourceRead = 0;
  }

  bool Drain(Encoder& e, const AVFrame* frame, std::string* why);
  bool ClosePart(std::string* why);
  bool Cut(const std::string& failure, std::string* why);
  bool OpenPicture(std::string* why);
  bool OpenSound(const Sound& s, std::string* why);
  bool PushSound(uint64_t until, std::string* why);
  bool EncodeSound(int count, std::string* why);
  bool EndSound(std::string* why);
};

Writer::Writer() : m(new Impl) {}

Writer::~Writer() {
  Finish(nullptr);
  delete m;
}

// --- [Open] ----------------------------------------------------------------------------------

bool Writer::Open(const WriterDesc& desc, std::string* why) {
  if (m->opened) Finish(nullptr);
  m->frames = m->pictures = m->kept = 0;
  m->cut = false;
  av_log_set_level(AV_LOG_ERROR);  // our own messages say what went wrong, once
  m->desc = desc;
  const std::string& path = desc.path;
  if (path.empty()) return Fail(why, "no file name to record to");
  if (desc.fps < 1 || desc.fps > kMaxFramesPerSecond)
    return Fail(why, "frame rate " + std::to_string(desc.fps) + " is outside 1 to " + std::to_string(kMaxFramesPerSecond));

  const bool folder = path.back() == '/' || IsDirectory(path);
  const Target* target = folder ? &kFolder : nullptr;
  const std::string ext = Files::Extension(path);
  for (const Target& t : kFiles)
    if (!folder && strcasecmp(ext.c_str(), t.extension) == 0) target = &t;
  if (!target) {
    return Fail(why, (ext.empty() ? "no extension in '" + path + "'" : "unknown extension '" + ext + "'") +
                         ": record to a .mp4, .mkv or .webm file or to a folder (a name ending in '/')");
  }
  m->videoEncoder = m->desc.videoEncoder.empty() ? target->video : m->desc.videoEncoder.c_str();
  m->soundEncoder = m->desc.soundEncoder.empty() ? target->sound : m->desc.soundEncoder.c_str();
  for (const char* name : {m->videoEncoder, m->soundEncoder}) {
    if (!avcodec_find_encoder_by_name(name))
      return Fail(why, std::string("this FFmpeg has no '") + name + "' encoder, which recording to " +
                           target->container + " needs");
  }
  if (desc.crf != -1 && target->crfMax > 0 && (desc.crf < 0 || desc.crf > target->crfMax))
    return Fail(why, "quality " + std::to_string(desc.crf) + " is outside 0 to " + std::to_string(target->crfMax) +
                         " for " + target->videoName);
  m->target = target;

  if (folder) {
    if (!IsDirectory(path) && mkdir(path.c_str(), 0777) != 0)
      return Fail(why, "cannot make the folder '" + path + "': " + std::strerror(errno));
    if (access(path.c_str(), W_OK | X_OK) != 0)
      return Fail(why, "cannot write into the folder '" + path + "': " + std::strerror(errno));
    int rc = avformat_alloc_output_context2(&m->video.context, nullptr, target->muxer, PatternUrl(path).c_str());
    if (rc < 0) return Fail(why, "cannot record PNG frames", rc);
    av_opt_set_int(m->video.context->priv_data, "start_number", 0, 0);
    const std::string wav = path + (path.back() == '/' ? "" : "/") + kSoundFile;
    rc = avformat_alloc_output_context2(&m->sound.context, nullptr, "wav", LocalUrl(wav).c_str());
    if (rc >= 0) rc = avio_open(&m->sound.context->pb, LocalUrl(wav).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      m->FreeAll();
      return Fail(why, "cannot write '" + wav + "'", rc);
    }
    m->sound.path = wav;
  } else {
    int rc = avformat_alloc_output_context2(&m->video.context, nullptr, target->muxer, LocalUrl(path).c_str());
    if (rc >= 0) rc = avio_open(&m->video.context->pb, LocalUrl(path).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      m->FreeAll();
      return Fail(why, "cannot write '" + path + "'", rc);
    }
    m->video.path = path;
  }
  m->described = folder ? std::string(target->videoName) : target->videoName + std::string(" in ") + target->container;
  m->opened = true;
  return true;
}

// --- [Start] ---------------------------------------------------------------------------------

bool Writer::Impl::OpenPicture(std::string* why) {
  const AVCodec* codec = avcodec_find_encoder_by_name(videoEncoder);
  const bool png = codec->id == AV_CODEC_ID_PNG;
  const AVPixelFormat format = png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
  encodedWidth = png ? width : width & ~1;
  encodedHeight = png ? height : height & ~1;
  if (encodedWidth < 2 || encodedHeight < 2)
    return Fail(why, std::string(target->videoName) + " needs a picture of at least 2 x 2 pixels");

  picture.out = video.context;
  picture.codec = avcodec_alloc_context3(codec);
  picture.stream = avformat_new_stream(video.context, nullptr);
  picture.frame = av_frame_alloc();
  picture.packet = av_packet_alloc();
  if (!picture.codec || !picture.stream || !picture.frame || !picture.packet) return Fail(why, "out of memory");
  AVCodecContext* c = picture.codec;
  c->width = encodedWidth;
  c->height = encodedHeight;
  c->pix_fmt = format;
  c->time_base = AVRational{1, desc.fps};
  c->framerate = AVRational{desc.fps, 1};
  if (!png) {
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
  }
  if (video.context->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  picture.stream->time_base = c->time_base;
  picture.stream->avg_frame_rate = c->framerate;

  AVDictionary* options = nullptr;
  const std::string crf = desc.crf >= 0 ? std::to_string(desc.crf) : target->crfDefault ? target->crfDefault : "";
  if (!crf.empty() && !png) av_dict_set(&options, "crf", crf.c_str(), 0);
  if (codec->id == AV_CODEC_ID_VP9) {
    av_dict_set(&options, "b", "0", 0);            // constant quality: crf alone
    av_dict_set(&options, "deadline", "good", 0);
    av_dict_set(&options, "cpu-used", "4", 0);
    av_dict_set(&options, "row-mt", "1", 0);
  }
  const int rc = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (rc < 0) {
    return Fail(why, std::string("cannot open the ") + videoEncoder + " encoder for " + std::to_string(encodedWidth) +
                         " x " + std::to_string(encodedHeight),
                rc);
  }
  if (avcodec_parameters_from_context(picture.stream->codecpar, c) < 0) return Fail(why, "out of memory");

  picture.frame->format = format;
  picture.frame->width = encodedWidth;
  picture.frame->height = encodedHeight;
  if (av_frame_get_buffer(picture.frame, 0) < 0) return Fail(why, "out of memory");
  scaler = sws_getContext(encodedWidth, encodedHeight, AV_PIX_FMT_RGBA, encodedWidth, encodedHeight, format,
                          SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!scaler) return Fail(why, "cannot convert RGBA pictures for the encoder");
  if (!png) {
    // Full-range RGB in, BT.709 limited-range YUV out, as the stream is tagged.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
  }
  return true;
}

namespace {

// The encoder's rate nearest above `rate` (or its highest), `rate` itself when it takes any.
int PickRate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return rate;
  int best = 0, highest = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == rate) return rate;
    if (*r > rate && (best == 0 || *r < best)) best = *r;
    if (*r > highest) highest = *r;
  }
  return best ? best : highest;
}

AVSampleFormat PickFormat(const AVCodec* codec) {
  if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return *f;
  return codec->sample_fmts[0];
}

}  // namespace

bool Writer::Impl::OpenSound(const Sound& s, std::string* why) {
  if (s.rate < 1 || s.rate > 384000) return Fail(why, "sound rate " + std::to_string(s.rate) + " is not usable");
  if (s.channels < 1 || s.channels > 2) return Fail(why, "sound with " + std::to_string(s.channels) + " channels");
  if (s.frames > 0 && !s.samples) return Fail(why, "sound without samples");
  source = s;
  AVFormatContext* out = sound.context ? sound.context : video.context;
  const AVCodec* codec = avcodec_find_encoder_by_name(soundEncoder);
  audio.out = out;
  audio.codec = avcodec_alloc_context3(codec);
  audio.stream = avformat_new_stream(out, nullptr);
  audio.frame = av_frame_alloc();
  audio.packet = av_packet_alloc();
  if (!audio.codec || !audio.stream || !audio.frame || !audio.packet) return Fail(why, "out of memory");
  AVCodecContext* c = audio.codec;
  c->sample_rate = PickRate(codec, s.rate);
  c->sample_fmt = PickFormat(codec);
  av_channel_layout_default(&c->ch_layout, s.channels);
  c->time_base = AVRational{1, c->sample_rate};
  if (!(codec->capabilities & AV_CODEC_CAP_LOSSLESS) && codec->id != AV_CODEC_ID_PCM_S16LE) c->bit_rate = kSoundBitRate;
  if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  audio.stream->time_base = c->time_base;
  int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) return Fail(why, std::string("cannot open the ") + soundEncoder + " encoder", rc);
  if (avcodec_parameters_from_context(audio.stream->codecpar, c) < 0) return Fail(why, "out of memory");
  // Opus starts with the encoder's delay, which its first packets' timestamps count below 0.
  // Matroska carries that delay as the track's CodecDelay and wants the blocks from 0; left
  // negative, the muxer would shift every stream by it and the pictures would come late.
  const char* muxer = out->oformat->name;
  if (codec->id == AV_CODEC_ID_OPUS && (strcmp(muxer, "matroska") == 0 || strcmp(muxer, "webm") == 0))
    audio.shift = c->initial_padding;

  const int frameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0 ? 1024
                                                                                                      : c->frame_size;
  audio.frame->format = c->sample_fmt;
  audio.frame->sample_rate = c->sample_rate;
  audio.frame->nb_samples = frameSize;
  if (av_channel_layout_copy(&audio.frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(audio.frame, 0) < 0)
    return Fail(why, "out of memory");

  AVChannelLayout in{};
  av_channel_layout_default(&in, s.channels);
  rc = swr_alloc_set_opts2(&resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &in, AV_SAMPLE_FMT_S16, s.rate,
                           0, nullptr);
  av_channel_layout_uninit(&in);
  if (rc >= 0) rc = swr_init(resampler);
  if (rc < 0) return Fail(why, "cannot convert the sound for the encoder", rc);
  fifo = av_audio_fifo_alloc(c->sample_fmt, s.channels, frameSize * 2);
  convertedCap = swr_get_out_samples(resampler, kChunkFrames) + 256;
  if (!fifo || av_samples_alloc_array_and_samples(&converted, nullptr, s.channels, convertedCap, c->sample_fmt, 0) < 0)
    return Fail(why, "out of memory");
  zeros.assign(size_t(kChunkFrames) * size_t(s.channels), 0);
  return true;
}

bool Writer::Start(int width, int height, const Sound* sound, std::string* why) {
  if (!m->opened || m->started) return Fail(why, m->started ? "the recording has started already" : "not opened");
  if (width < 1 || height < 1) return Fail(why, "no picture to record");
  m->width = width;
  m->height = height;
  bool ok = m->OpenPicture(why) && (!sound || m->OpenSound(*sound, why));
  if (ok && !sound && m->sound.context) {
    // A folder without sound: no WAV file.
    m->sound.Close();
    unlink(m->sound.path.c_str());
    m->sound.path.clear();
  }
  if (ok && sound) {
    m->described = m->target == &kFolder ? std::string("PNG frames and ") + kSoundFile
                                         : m->target->videoName + std::string(" and ") + m->target->soundName +
                                               " in " + m->target->container;
  }
  for (Output* o : {&m->video, &m->sound}) {
    if (!ok || !o->context) continue;
    AVDictionary* options = nullptr;
    // MP4 is written in fragments: the index of the streams (without samples) first, then
    // one part after another, each with its own index, closed off every kPartSeconds (see
    // ClosePart). A file cut after any part plays up to it, where a classic MP4 is unreadable
    // without the index written at the very end. The index at the front also lets a player
    // start before the whole file has arrived, as moving the index to the front would; an
    // index of the parts (mfra) at the end serves seeking. The front index waits for the first
    // part, which tells each stream's start (the encoders' delays) for its edit lists.
    if (strcmp(o->context->oformat->name, "mp4") == 0)
      av_dict_set(&options, "movflags", "+frag_custom+delay_moov+default_base_moof", 0);
    const int rc = avformat_write_header(o->context, &options);
    av_dict_free(&options);
    if (rc < 0) {
      ok = Fail(why, "cannot write the header of '" + (o->path.empty() ? m->desc.path : o->path) + "'", rc);
    } else {
      o->header = true;
      if (!(o->context->oformat->flags & AVFMT_NOFILE)) o->whole = avio_tell(o->context->pb);
    }
  }
  // From here Finish completes what has been written; a failed start leaves nothing behind.
  m->started = ok;
  return ok;
}

// --- [Frames] --------------------------------------------------------------------------------

bool Writer::Impl::Drain(Encoder& e, const AVFrame* frame, std::string* why) {
  int rc = avcodec_send_frame(e.codec, frame);
  if (rc < 0 && !(frame == nullptr && rc == AVERROR_EOF)) return Fail(why, "cannot encode", rc);
  for (;;) {
    rc = avcodec_receive_packet(e.codec, e.packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return Fail(why, "cannot encode", rc);
    if (e.shift) {
      e.packet->pts += e.shift;
      e.packet->dts += e.shift;
    }
    av_packet_rescale_ts(e.packet, e.codec->time_base, e.stream->time_base);
    e.packet->stream_index = e.stream->index;
    rc = av_interleaved_write_frame(e.out, e.packet);  // takes the packet's data
    if (rc < 0) return Cut("cannot write '" + desc.path + "': " + AvText(rc), why);
    if (&e == &picture) ++pictures;
  }
}

// Closes off the part of each file written so far: the muxer's queue written out, the
// fragment (MP4) or cluster (Matroska) ended and everything on disk. A file cut here later
// plays up to this point. PNG frames are files of their own, whole once written.
bool Writer::Impl::ClosePart(std::string* why) {
  // The first part waits for the first pictures (the video encoder looks ahead some frames):
  // the MP4 index written with it takes each stream's start from it, for the edit lists.
  if (pictures == 0) return true;
  for (Output* o : {&video, &sound}) {
    if (!o->context || !o->header || (o->context->oformat->flags & AVFMT_NOFILE)) continue;
    int rc = av_interleaved_write_frame(o->context, nullptr);
    if (rc >= 0 && (o->context->oformat->flags & AVFMT_ALLOW_FLUSH)) rc = av_write_frame(o->context, nullptr);
    if (rc >= 0) {
      avio_flush(o->context->pb);
      rc = o->context->pb->error;
    }
    if (rc < 0) return Cut("cannot write '" + (o->path.empty() ? desc.path : o->path) + "': " + AvText(rc), why);
    o->whole = avio_tell(o->context->pb);
  }
  kept = pictures;
  return true;
}

// A write failed (a full disk, a lost device): the file goes back to its last whole part, or
// is removed when it has none, and the output is closed. What is left on disk always plays.
// `why` gets the failure and what became of the file, in one line.
bool Writer::Impl::Cut(const std::string& failure, std::string* why) {
  cut = true;
  const bool folder = target == &kFolder;
  if (folder) {
    // The frames before the failed one are whole files; the failed one goes.
    char name[32];
    snprintf(name, sizeof name, kFramePattern, int(pictures));
    unlink((desc.path + (desc.path.back() == '/' ? "" : "/") + name).c_str());
    kept = pictures;
  }
  std::string fate;
  for (Output* o : {&video, &sound}) {
    if (!o->context || (o->context->oformat->flags & AVFMT_NOFILE)) continue;
    if (folder) {
      // The sound beside PNG frames: kept as far as it was written, its header completed if
      // the disk still takes it.
      if (o->header) av_write_trailer(o->context);
      avio_closep(&o->context->pb);
      continue;
    }
    avio_closep(&o->context->pb);  // the tail past the last whole part goes below
    if (kept > 0 && truncate(o->path.c_str(), off_t(o->whole)) == 0) {
      char text[160];
      snprintf(text, sizeof text, "; '%s' keeps the first %lld frames (%.2f s)", o->path.c_str(),
               static_cast<long long>(kept), double(kept) / desc.fps);
      fate = text;
    } else {
      unlink(o->path.c_str());
      fate = "; '" + o->path + "' is removed, no whole part of it was written";
    }
  }
  if (folder) {
    char text[160];
    snprintf(text, sizeof text, "; '%s' keeps the first %lld frames (%.2f s)", desc.path.c_str(),
             static_cast<long long>(kept), double(kept) / desc.fps);
    fate = text;
  }
  FreeAll();
  return Fail(why, failure + fate);
}

// Encodes `count` sample frames from the queue (silence where it runs short) as one frame.
bool Writer::Impl::EncodeSound(int count, std::string* why) {
  AVFrame* f = audio.frame;
  const int frameSize = f->nb_samples > count ? f->nb_samples : count;
  f->nb_samples = frameSize;
  if (av_frame_make_writable(f) < 0) return Fail(why, "out of memory");
  const bool small = audio.codec->codec->capabilities &
                     (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int read = av_audio_fifo_read(fifo, reinterpret_cast<void**>(f->data), count);
  const int used = small ? count : frameSize;
  if (read < used)
    av_samples_set_silence(f->data, read < 0 ? 0 : read, used - (read < 0 ? 0 : read), source.channels,
                           AVSampleFormat(f->format));
  f->nb_samples = used;
  f->pts = audio.next;
  audio.next += used;
  const bool ok = Drain(audio, f, why);
  f->nb_samples = frameSize;
  return ok;
}

// Hands the source up to sample frame `until` to the resampler and encodes every whole frame.
bool Writer::Impl::PushSound(uint64_t until, std::string* why) {
  while (sourceRead < until) {
    uint64_t n = until - sourceRead;
    if (n > uint64_t(kChunkFrames)) n = kChunkFrames;
    const int16_t* in = zeros.data();
    if (sourceRead < source.frames) {
      if (n > source.frames - sourceRead) n = source.frames - sourceRead;
      in = source.samples + sourceRead * uint64_t(source.channels);
    }
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(in)};
    const int got = swr_convert(resampler, converted, convertedCap, planes, int(n));
    if (got < 0) return Fail(why, "cannot convert the sound", got);
    if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got) < got)
      return Fail(why, "out of memory");
    sourceRead += n;
  }
  const int frameSize = audio.frame->nb_samples;
  while (av_audio_fifo_size(fifo) >= frameSize)
    if (!EncodeSound(frameSize, why)) return false;
  return true;
}

// The sound's last frames: the resampler emptied, then exactly as much sound as the pictures
// last (cut or filled with silence), then the encoder drained.
bool Writer::Impl::EndSound(std::string* why) {
  const int64_t total = av_rescale(frames, audio.codec->sample_rate, desc.fps);
  for (;;) {
    const int got = swr_convert(resampler, converted, convertedCap, nullptr, 0);
    if (got < 0) return Fail(why, "cannot convert the sound", got);
    if (got == 0) break;
    if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted), got) < got) return Fail(why, "out of memory");
  }
  const int frameSize = audio.frame->nb_samples;
  while (audio.next < total) {
    const int64_t left = total - audio.next;
    if (!EncodeSound(left < frameSize ? int(left) : frameSize, why)) return false;
  }
  return Drain(audio, nullptr, why);
}

bool Writer::WriteFrame(const uint8_t* rgba, std::string* why) {
  if (!m->started || !m->picture.codec) return Fail(why, "the recording has not started");
  Encoder& v = m->picture;
  if (av_frame_make_writable(v.frame) < 0) return Fail(why, "out of memory");
  // Bottom row first in memory: start at the top row and step backwards.
  const int rowBytes = m->width * 4;
  const uint8_t* top[1] = {rgba + size_t(m->height - 1) * size_t(rowBytes)};
  const int stride[1] = {-rowBytes};
  sws_scale(m->scaler, top, stride, 0, m->encodedHeight, v.frame->data, v.frame->linesize);
  v.frame->pts = v.next++;
  if (!m->Drain(v, v.frame, why)) return false;
  ++m->frames;
  if (m->audio.codec) {
    const uint64_t until = uint64_t(av_rescale(m->frames, m->source.rate, m->desc.fps));
    if (!m->PushSound(until, why)) return false;
  }
  if (m->frames % (int64_t(m->desc.fps) * kPartSeconds) == 0) return m->ClosePart(why);
  return true;
}

// --- [Finish] --------------------------------------------------------------------------------

bool Writer::Finish(std::string* why) {
  if (m->cut) {
    // A write failed and the file was cut back then; that failure has been told.
    m->cut = false;
    return true;
  }
  if (!m->opened) return true;
  std::string first;
  auto note = [&](bool ok, const std::string& text) {
    if (!ok && first.empty()) first = text;
  };
  std::string text;
  if (m->started) {
    if (m->audio.codec) note(m->EndSound(&text), text);
    if (!m->cut && m->picture.codec) note(m->Drain(m->picture, nullptr, &text), text);
    for (Output* o : {&m->video, &m->sound}) {
      if (m->cut || !o->context || !o->header) continue;
      const std::string name = o->path.empty() ? m->desc.path : o->path;
      const int rc = av_write_trailer(o->context);
      const bool file = !(o->context->oformat->flags & AVFMT_NOFILE) && o->context->pb;
      const int closed = file ? avio_closep(&o->context->pb) : 0;
      if (file && (rc < 0 || closed < 0)) {
        // The end did not reach the disk: back to the last whole part.
        note(m->Cut("cannot finish '" + name + "': " + AvText(rc < 0 ? rc : closed), &text), text);
      } else {
        note(rc >= 0, "cannot finish '" + name + "': " + AvText(rc));
      }
    }
    m->cut = false;
  } else {
    // Opened but never started: nothing of it is worth keeping.
    for (Output* o : {&m->video, &m->sound}) {
      o->Close();
      if (!o->path.empty()) unlink(o->path.c_str());
    }
  }
  m->FreeAll();
  return first.empty() || Fail(why, first);
}

const char* Writer::Describe() const { return m->described.c_str(); }
int Writer::EncodedWidth() const { return m->encodedWidth; }
int Writer::EncodedHeight() const { return m->encodedHeight; }
int64_t Writer::FramesWritten() const { return m->frames; }
bool Writer::Started() const { return m->started; }

}  // namespace Media
