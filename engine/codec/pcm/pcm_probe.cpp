/*
 * Compares what FFmpeg makes of an opened file with what the chunk scan found and returns the
 * first difference in words, or nothing when they agree. The stream's parameters are checked
 * first, and reading a packet comes last, because that moves the demuxer forward.
 */
#include "engine/codec/pcm/pcm_probe.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec::detail {
namespace {

AVCodecID codecOf(PcmFormat format) {
  switch (format) {
    case PcmFormat::u8: return AV_CODEC_ID_PCM_U8;
    case PcmFormat::s8: return AV_CODEC_ID_PCM_S8;
    case PcmFormat::s16le: return AV_CODEC_ID_PCM_S16LE;
    case PcmFormat::s16be: return AV_CODEC_ID_PCM_S16BE;
    case PcmFormat::s24le: return AV_CODEC_ID_PCM_S24LE;
    case PcmFormat::s24be: return AV_CODEC_ID_PCM_S24BE;
    case PcmFormat::s32le: return AV_CODEC_ID_PCM_S32LE;
    case PcmFormat::s32be: return AV_CODEC_ID_PCM_S32BE;
    case PcmFormat::f32le: return AV_CODEC_ID_PCM_F32LE;
    case PcmFormat::f32be: return AV_CODEC_ID_PCM_F32BE;
    case PcmFormat::f64le: return AV_CODEC_ID_PCM_F64LE;
    case PcmFormat::f64be: return AV_CODEC_ID_PCM_F64BE;
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace

std::optional<std::string> Probe::mismatch(const PcmScan& scan, std::int32_t rate) {
  AVFormatContext* context = formatContext();
  const AVCodecContext* codec = codecContext();
  if (context->nb_streams != 1) return "more than one stream";
  if (codec->codec_id != codecOf(scan.format)) return "FFmpeg decodes another codec";
  if (codec->ch_layout.nb_channels != scan.channels) return "FFmpeg sees other channels";
  // A file that names no speaker order passes on its channel count alone; one that does has to
  // match FFmpeg's default layout for that count.
  if (codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    AVChannelLayout standard{};
    av_channel_layout_default(&standard, scan.channels);
    const bool differs = av_channel_layout_compare(&codec->ch_layout, &standard) != 0;
    // Freed before the return below, so that both outcomes release it.
    av_channel_layout_uninit(&standard);
    if (differs) return "a channel layout swresample would remix";
  }
  if (codec->sample_rate != rate) return "decoded at another rate (resampled)";
  const int frameBytes = scan.channels * pcmSampleBytes(scan.format);
  // A block_align of 0 means that FFmpeg states none, so there is nothing to compare.
  if (codec->block_align > 0 && codec->block_align != frameBytes) return "another block alignment";
  // Stays -1 when no packet can be read, which no scanned offset equals, so that case is refused
  // too.
  std::int64_t firstPacket = -1;
  PacketHandle packet(av_packet_alloc());
  if (packet && av_read_frame(context, packet.get()) >= 0) firstPacket = packet->pos;
  if (firstPacket != scan.dataOffset) return "FFmpeg reads its frames from elsewhere";
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::codec::detail
