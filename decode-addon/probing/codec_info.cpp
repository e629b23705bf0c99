/*
 * Copies a stream's codec parameters into a CodecInfo that owns its data, and sorts codecs by
 * whether decoding may restart at any frame.
 */
#include "decode-addon/probing/codec_info.h"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// Goes by the descriptor's name, so "pcm_s16le" and its many relatives need no list. An id without
// a descriptor counts as not PCM.
bool isPcm(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor != nullptr && descriptor->name != nullptr && std::strncmp(descriptor->name, "pcm_", 4) == 0;
}

bool isStateful(AVCodecID id) {
  if (isPcm(id)) return false;
  switch (id) {
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_MP1:
      return false;
    // Unlisted codecs count as stateful, the cautious answer: a codec must be added above before
    // decoding may restart anywhere in it.
    default:
      return true;
  }
}

}  // namespace

CodecInfo CodecInfo::of(const AVStream* stream) {
  const AVCodecParameters* parameters = stream->codecpar;
  CodecInfo info;
  info.codecName = avcodec_get_name(parameters->codec_id);
  info.codecId = parameters->codec_id;
  info.sampleRate = parameters->sample_rate;
  info.channels = parameters->ch_layout.nb_channels;
  info.bitRate = parameters->bit_rate;
  info.timeBaseDen = stream->time_base.den;
  info.timeBaseNum = stream->time_base.num;
  // Masking with all bits set reduces the layout to a plain 64-bit speaker mask, which is 0 when
  // the channel order is unspecified.
  info.channelLayout = av_channel_layout_subset(&parameters->ch_layout, UINT64_MAX);
  info.streamIndex = stream->index;
  info.sampleFormat = parameters->format == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_FLTP : parameters->format;
  info.frameSize = parameters->frame_size;
  if (parameters->extradata != nullptr && parameters->extradata_size > 0) {
    // Copied, so that the bytes outlast the stream.
    info.extraData.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
  }
  info.statefulCodec = isStateful(parameters->codec_id);
  return info;
}
