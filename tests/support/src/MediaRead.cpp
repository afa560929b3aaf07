// Reading a recorded file back: one demuxer, a decoder per stream, pictures to RGB, sound to
// float stereo.
#include "testsupport/MediaRead.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace mediaread {
namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Turns a timestamp in units of `base` into seconds: 45000 at 1/90000 is 0.5. A missing timestamp
// gives -1.
double Seconds(int64_t ts, AVRational base) {
  return ts == AV_NOPTS_VALUE ? -1.0 : double(ts) * av_q2d(base);
}

struct Decoder {
  AVCodecContext* codec = nullptr;
  int index = -1;
  ~Decoder() { avcodec_free_context(&codec); }
  bool Open(AVFormatContext* in, AVMediaType type, std::string* why) {
    index = av_find_best_stream(in, type, -1, -1, nullptr, 0);
    // A file without this kind of stream is no error. `index` stays negative, so no packet matches
    // it, and `codec` stays null, so Read does not drain it.
    if (index < 0) return true;
    const AVCodecParameters* par = in->streams[index]->codecpar;
    const AVCodec* c = avcodec_find_decoder(par->codec_id);
    codec = c ? avcodec_alloc_context3(c) : nullptr;
    // A missing decoder becomes an error code here, so that it takes the same path to `why` as the
    // failures below.
    int rc = codec ? avcodec_parameters_to_context(codec, par) : AVERROR_DECODER_NOT_FOUND;
    // Tells the decoder the unit of the packet timestamps, before it is opened.
    if (rc >= 0) codec->pkt_timebase = in->streams[index]->time_base;
    if (rc >= 0) rc = avcodec_open2(codec, c, nullptr);
    if (rc < 0) *why = "cannot open a decoder: " + AvText(rc);
    return rc >= 0;
  }
};

struct State {
  File* file;
  const std::set<int64_t>* keep;
  AVFormatContext* in = nullptr;
  Decoder video, sound;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVFrame* frame = av_frame_alloc();
  // This body runs before the members are destroyed, so the input closes before the decoders are
  // freed. They do not need it by then: each has its own copy of the stream's parameters. `file`
  // and `keep` belong to the caller.
  ~State() {
    sws_freeContext(sws);
    swr_free(&swr);
    av_frame_free(&frame);
    avformat_close_input(&in);
  }

  void TakePicture() {
    Video& v = file->video;
    // Taken before the time is added, so it is also this picture's place in `times` and
    // `brightness`, and the number that `keep` is matched against.
    const int64_t index = int64_t(v.times.size());
    v.times.push_back(Seconds(frame->best_effort_timestamp, in->streams[video.index]->time_base));
    const int w = frame->width, h = frame->height;
    // Gives back the same converter while size and format stay the same, and a new one when a
    // picture changes them.
    sws = sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                               nullptr, nullptr);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    uint8_t* planes[1] = {rgb.data()};
    const int stride[1] = {w * 3};
    // The scaler assumes BT.601 unless told otherwise, which would shift the colours of BT.709
    // pictures. The output is full range; 0 and 1 << 16 leave brightness, contrast and saturation
    // as they are. Set for each such picture, since the converter may be new.
    if (frame->colorspace == AVCOL_SPC_BT709) {
      sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), frame->color_range == AVCOL_RANGE_JPEG,
                               sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
    }
    sws_scale(sws, frame->data, frame->linesize, 0, h, planes, stride);
    double sum = 0;
    for (uint8_t b : rgb) sum += b;
    v.brightness.push_back(rgb.empty() ? 0.0 : sum / double(rgb.size()));
    // The pixels are moved out here, so the mean above has to be computed first.
    if (keep->count(index)) v.kept.push_back(Picture{index, std::move(rgb)});
  }

  bool TakeSound(std::string* why) {
    Sound& s = file->sound;
    // Set while no samples are stored yet, so later frames leave it alone.
    if (s.left.empty()) s.firstTime = Seconds(frame->best_effort_timestamp, in->streams[sound.index]->time_base);
    // Set up from the first frame. Input and output rate are equal, so this changes the sample
    // format and the channel layout, not the number of samples.
    if (!swr) {
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      int rc = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                   AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
      if (rc >= 0) rc = swr_init(swr);
      if (rc < 0) {
        *why = "cannot convert the sound: " + AvText(rc);
        return false;
      }
    }
    // Room for interleaved stereo plus 32 spare pairs: 1024 samples give 2112 floats. swr_convert
    // counts samples per channel, hence the size divided by 2.
    std::vector<float> out(size_t(frame->nb_samples) * 2 + 64);
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(swr, planes, int(out.size() / 2), const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    for (int i = 0; i < got; ++i) {
      s.left.push_back(out[size_t(i) * 2]);
      s.right.push_back(out[size_t(i) * 2 + 1]);
    }
    return true;
  }

  // Sends one packet (null: drain) and takes every frame that comes out.
  bool Feed(Decoder& d, const AVPacket* packet, std::string* why) {
    int rc = avcodec_send_packet(d.codec, packet);
    if (rc < 0 && rc != AVERROR_EOF) {
      *why = "cannot decode: " + AvText(rc);
      return false;
    }
    // One packet can yield no frame or several. The loop ends with EAGAIN when the decoder wants
    // more input, or with AVERROR_EOF once it is drained; other codes are failures.
    while ((rc = avcodec_receive_frame(d.codec, frame)) >= 0) {
      if (&d == &video) {
        TakePicture();
      } else if (!TakeSound(why)) {
        return false;
      }
      av_frame_unref(frame);
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
      *why = "cannot decode: " + AvText(rc);
      return false;
    }
    return true;
  }
};

}  // namespace

File Read(const std::string& path, const std::set<int64_t>& keep) {
  File file;
  State st;
  st.file = &file;
  st.keep = &keep;
  int rc = avformat_open_input(&st.in, path.c_str(), nullptr, nullptr);
  if (rc >= 0) rc = avformat_find_stream_info(st.in, nullptr);
  if (rc < 0) {
    file.why = "cannot read '" + path + "': " + AvText(rc);
    return file;
  }
  file.format = st.in->iformat->name;
  // The container's duration is in microseconds (AV_TIME_BASE per second): 2500000 is 2.5 s.
  // Unknown gives -1, as in Seconds.
  file.duration = st.in->duration == AV_NOPTS_VALUE ? -1.0 : double(st.in->duration) / AV_TIME_BASE;
  if (!st.video.Open(st.in, AVMEDIA_TYPE_VIDEO, &file.why) || !st.sound.Open(st.in, AVMEDIA_TYPE_AUDIO, &file.why))
    return file;
  if (st.video.index >= 0) {
    const AVStream* s = st.in->streams[st.video.index];
    file.video.present = true;
    file.video.codec = avcodec_get_name(s->codecpar->codec_id);
    file.video.width = s->codecpar->width;
    file.video.height = s->codecpar->height;
    file.video.rateNum = s->avg_frame_rate.num;
    file.video.rateDen = s->avg_frame_rate.den;
    file.video.streamDuration = Seconds(s->duration, s->time_base);
  }
  if (st.sound.index >= 0) {
    const AVStream* s = st.in->streams[st.sound.index];
    file.sound.present = true;
    file.sound.codec = avcodec_get_name(s->codecpar->codec_id);
    file.sound.rate = s->codecpar->sample_rate;
    file.sound.channels = s->codecpar->ch_layout.nb_channels;
    file.sound.streamDuration = Seconds(s->duration, s->time_base);
  }
  AVPacket* packet = av_packet_alloc();
  bool ok = true;
  while (ok && av_read_frame(st.in, packet) >= 0) {
    if (packet->stream_index == st.video.index) ok = st.Feed(st.video, packet, &file.why);
    else if (packet->stream_index == st.sound.index) ok = st.Feed(st.sound, packet, &file.why);
    // av_read_frame hands over a new reference each time, so the packet is released whether it was
    // decoded or belongs to another stream.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Decoders hold frames back. The null packet makes them give up the rest; without it the last
  // pictures or samples could be missing.
  if (ok && st.video.codec) ok = st.Feed(st.video, nullptr, &file.why);
  if (ok && st.sound.codec) ok = st.Feed(st.sound, nullptr, &file.why);
  file.ok = ok;
  return file;
}

}  // namespace mediaread
