#include "engine/codec/frames/pcm_packets.h"

#include <cstring>
#include <exception>
#include <utility>

#include "engine/codec/pcm/pcm_file.h"

namespace tessaro::audio_engine::codec {
namespace {

// The demuxers that cut a PCM file's samples into packets of one size from the first sample on.
bool cutsEvenPackets(const AVInputFormat* format) {
  return format != nullptr && format->name != nullptr &&
         (std::strcmp(format->name, "wav") == 0 || std::strcmp(format->name, "aiff") == 0);
}

// The codecs of the engine's own PCM reader: each packet decodes to its bytes over the frame's.
bool plainPcm(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return true;
    default: return false;
  }
}

bool hasSkipSamples(const AVPacket& packet) {
  std::size_t size = 0;
  return av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size) != nullptr;
}

}  // namespace

std::int32_t PcmPackets::size(std::int64_t k) const noexcept {
  const std::int64_t left = dataLength_ - k * packetBytes_;
  return static_cast<std::int32_t>(left < packetBytes_ ? left : packetBytes_);
}

std::optional<PcmPackets> PcmPackets::of(std::shared_ptr<const media::HeldFile> file, FrameHandle& first) {
  if (!file) return std::nullopt;
  try {
    AudioBase input(SourceFile(std::move(file)), 1);
    PcmPackets packets;
    if (packets.demuxedAs(input, first)) return packets;
  } catch (const std::exception&) {
    // A file that does not open is left to the reading of its packets, which says why.
  }
  first.reset();
  return std::nullopt;
}

bool PcmPackets::demuxedAs(AudioBase& input, FrameHandle& first) {
  AVFormatContext* context = input.formatContext();
  AVCodecContext* codec = input.codecContext();
  if (context == nullptr || codec == nullptr || !cutsEvenPackets(context->iformat)) return false;
  if (context->nb_streams != 1 || input.bestAudioStream() != 0) return false;
  const AVStream& stream = *context->streams[0];
  const AVCodecParameters& parameters = *stream.codecpar;
  if (!plainPcm(parameters.codec_id) || codec->codec_id != parameters.codec_id) return false;
  const int blockAlign = parameters.ch_layout.nb_channels * (av_get_bits_per_sample(parameters.codec_id) / 8);
  if (blockAlign < 1 || parameters.block_align != blockAlign) return false;
  if (stream.time_base.num != 1 || stream.time_base.den != parameters.sample_rate) return false;
  if (codec->initial_padding > 0) return false;
  // A last packet of less than a frame is refused by the decoder, which the table then counts as
  // FFmpeg's read of it says: such a file is read.
  const std::optional<media::HeldFile::Range> audio = pcmAudioOf(*input.heldFile());
  if (!audio || audio->length < blockAlign || audio->length % blockAlign != 0) return false;
  dataOffset_ = audio->offset;
  dataLength_ = audio->length;
  blockAlign_ = blockAlign;

  PacketHandle packet(av_packet_alloc());
  first.reset(av_frame_alloc());
  if (!packet || !first || av_read_frame(context, packet.get()) < 0) return false;
  const std::int64_t bytes = packet->size;
  // Every packet but the last is as long as the first, so the first is whole frames too.
  if (packet->stream_index != 0 || packet->pos != dataOffset_ || bytes < blockAlign || bytes % blockAlign != 0 ||
      bytes > dataLength_ || packet->pts == AV_NOPTS_VALUE || packet->duration != bytes / blockAlign ||
      hasSkipSamples(*packet)) {
    return false;
  }
  if (avcodec_send_packet(codec, packet.get()) < 0 || avcodec_receive_frame(codec, first.get()) < 0) return false;
  if (first->nb_samples != bytes / blockAlign || first->pts != packet->pts || !input.takesFrame(*first)) return false;
  packetBytes_ = bytes;
  firstPts_ = packet->pts;
  av_packet_unref(packet.get());

  // The demuxer's own end of the samples, and what it finds after them (its walk over the chunks
  // that follow is not the scan's), from the last packet on.
  const std::int64_t last = count() - 1;
  if (last > 0) {
    if (av_seek_frame(context, 0, position(last), AVSEEK_FLAG_BYTE) < 0) return false;
    if (av_read_frame(context, packet.get()) < 0) return false;
    const bool lastFits = packet->stream_index == 0 && packet->pos == position(last) && packet->size == size(last);
    av_packet_unref(packet.get());
    if (!lastFits) return false;
  }
  const int after = av_read_frame(context, packet.get());
  return after < 0 && input.readFailure(after) == 0;
}

}  // namespace tessaro::audio_engine::codec
