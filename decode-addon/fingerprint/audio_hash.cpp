/*
 * Decodes the whole track during construction, resamples it and hashes the converted samples into
 * a hexadecimal string. compute() drives the decoder, and digest() converts and hashes one step at
 * a time, sharing the converter, the hash context and the buffer. Since the hash depends on the
 * order of the samples, frames are taken as decoded, then the decoder is drained, and the
 * converter's remainder comes last.
 */
#include "decode-addon/fingerprint/audio_hash.h"

#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavutil/hash.h>
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/frame_samples.h"

AudioHash::AudioHash(const std::string& path, int sampleRate) : AudioBase(path, 0), outRate_(sampleRate) { compute(); }

AudioHash::~AudioHash() { av_hash_freep(&hashContext_); }

// Returns 0 for input it skips and passes on a negative converter error; neither reaches the hash.
// Only the final drain in compute() looks at the result, so a frame that gives nothing does not
// stop the decoding.
int AudioHash::digest(const AVFrame* frame, std::int64_t capacity) {
  if (capacity < 1 || capacity > 10LL * outRate_) return 0;
  if (frame != nullptr &&
      (frame->nb_samples < 1 || frame->nb_samples > 10LL * inRate_ || !hasSampleData(frame, channels_))) {
    return 0;
  }
  if (frame != nullptr) requireStreamFormat(frame, inFormat_);
  buffer_.resize(static_cast<std::size_t>(channels_ * (capacity + 64)));
  auto* output = reinterpret_cast<uint8_t*>(buffer_.data());
  const int converted =
      frame != nullptr
          ? swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples)
          : swr_convert(converter_.get(), &output, static_cast<int>(capacity), nullptr, 0);
  if (converted < 1) return converted;
  // Only the converted part of the buffer is hashed: 1024 stereo samples make 1024 * 2 * 4 = 8192
  // bytes.
  av_hash_update(hashContext_, output, std::size_t(converted) * std::size_t(channels_) * sizeof(float));
  return converted;
}

void AudioHash::compute() {
  inRate_ = codecContext()->sample_rate;
  channels_ = codecContext()->ch_layout.nb_channels;
  inFormat_ = setUpConverter(codecContext(), converter_, outRate_, {.format = AV_SAMPLE_FMT_FLT, .reasonInOptionsError = false});
  if (av_hash_alloc(&hashContext_, "sha256") < 0 || hashContext_ == nullptr) {
    throw std::runtime_error("Could not allocate hash context");
  }
  av_hash_init(hashContext_);
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");

  AVCodecContext* codec = codecContext();
  PacketPtr packet = allocatePacket();
  FramePtr frame = allocateFrame();
  while (av_read_frame(formatContext(), packet.get()) >= 0) {
    if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet.get()) >= 0) {
      while (avcodec_receive_frame(codec, frame.get()) == 0) {
        digest(frame.get(), outputCapacity(converter_.get(), frame->nb_samples, inRate_, outRate_));
        av_frame_unref(frame.get());
      }
    }
    av_packet_unref(packet.get());
  }
  if (avcodec_send_packet(codec, nullptr) >= 0) {
    while (avcodec_receive_frame(codec, frame.get()) == 0) {
      digest(frame.get(), outputCapacity(converter_.get(), frame->nb_samples, inRate_, outRate_, false));
      av_frame_unref(frame.get());
    }
  }
  for (;;) {
    const std::int64_t delay = swr_get_delay(converter_.get(), inRate_);
    if (delay <= 0) break;
    const std::int64_t capacity = av_rescale_rnd(delay, outRate_, inRate_, AV_ROUND_UP);
    if (capacity < 1 || capacity > 10LL * outRate_) break;
    const int converted = digest(nullptr, capacity);
    // Output short of the requested capacity means that the converter has run empty, so another
    // round is not needed.
    if (converted < 1 || converted < capacity) break;
  }

  std::uint8_t digestBytes[AV_HASH_MAX_SIZE];
  const int size = av_hash_get_size(hashContext_);
  av_hash_final(hashContext_, digestBytes);
  static const char kHex[] = "0123456789abcdef";
  hash_.clear();
  // The high half of each byte comes first: 0xA7 becomes "a7", and the 32 bytes of SHA-256 give 64
  // digits.
  for (int i = 0; i < size; ++i) {
    hash_ += kHex[digestBytes[i] >> 4];
    hash_ += kHex[digestBytes[i] & 0x0F];
  }
}
