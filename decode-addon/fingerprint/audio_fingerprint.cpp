/*
 * Decodes a track while the object is constructed, converts its samples to the form Chromaprint
 * takes, and keeps the resulting fingerprint for the getters. Both constructors end in compute(),
 * which passes packets to the decoder, decoded frames to the converter and converted samples
 * through feed(). These steps share a budget, fed_ against maxSamples_; once it is spent, reading
 * stops and neither the decoder nor the converter is drained. Chromaprint must be started before
 * the first feed and finished before its results are fetched.
 */
#include "decode-addon/fingerprint/audio_fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "decode-addon/decoding/converter_setup.h"
#include "decode-addon/decoding/frame_samples.h"

AudioFingerprint::AudioFingerprint(const std::string& path, int maxDuration)
    : AudioBase(path, 0), maxDuration_(maxDuration) {
  compute();
}

AudioFingerprint::AudioFingerprint(const std::vector<std::uint8_t>& bytes, int maxDuration)
    : AudioBase(bytes, 0), maxDuration_(maxDuration) {
  compute();
}

void ChromaprintDeleter::operator()(ChromaprintContextPrivate* context) const noexcept { chromaprint_free(context); }

// Clips a batch to what is left of the budget, so fed_ never passes maxSamples_: with 1000 allowed
// and 900 fed, a batch of 300 gives 100. Both counters are per channel, while chromaprint_feed
// takes the total over all channels, hence the multiplication.
void AudioFingerprint::feed(int converted) {
  const std::int64_t count = std::min<std::int64_t>(converted, maxSamples_ - fed_);
  if (count <= 0) return;
  if (chromaprint_feed(chromaprint_.get(), buffer_.data(), static_cast<int>(count * chromaprintChannels_)) != 1) {
    throw std::runtime_error("chromaprint_feed failed");
  }
  fed_ += count;
}

void AudioFingerprint::compute() {
  chromaprint_.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_TEST2));
  if (!chromaprint_) throw std::runtime_error("Could not allocate Chromaprint context");
  // Chromaprint 1.5.1 declares chromaprint_get_algorithm but does not export it; the context uses the
  // algorithm it was created with.
  algorithm_ = CHROMAPRINT_ALGORITHM_TEST2;
  chromaprintRate_ = chromaprint_get_sample_rate(chromaprint_.get());
  chromaprintChannels_ = chromaprint_get_num_channels(chromaprint_.get());
  inRate_ = codecContext()->sample_rate;
  channels_ = codecContext()->ch_layout.nb_channels;

  inFormat_ = setUpConverter(codecContext(), converter_, chromaprintRate_,
                 {.format = AV_SAMPLE_FMT_S16, .channels = chromaprintChannels_, .reasonInOptionsError = false});
  if (chromaprint_start(chromaprint_.get(), chromaprintRate_, chromaprintChannels_) != 1) {
    throw std::runtime_error("Could not start Chromaprint");
  }
  const int streamIndex = bestAudioStream();
  if (streamIndex < 0) throw std::runtime_error("Could not find audio stream");
  // FFmpeg counts this duration in microseconds: 2500000 becomes 2.5 seconds. It describes the
  // whole track, even when the fingerprint covers only its beginning.
  if (formatContext()->duration > 0) duration_ = double(formatContext()->duration) / 1000000.0;

  maxSamples_ = maxDuration_ >= 1 ? std::int64_t(maxDuration_) * chromaprintRate_ : std::numeric_limits<std::int64_t>::max();
  const std::int64_t maxOutput = 10LL * chromaprintRate_;

  // Converts one frame by the frame rules and feeds it.
  auto handle = [&](const AVFrame* frame) {
    const std::int64_t capacity = outputCapacity(converter_.get(), frame->nb_samples, inRate_, chromaprintRate_);
    // A frame without samples, or with more than ten seconds of input or output, is skipped
    // without failing the track.
    if (capacity < 1 || capacity > maxOutput || frame->nb_samples < 1 || frame->nb_samples > 10LL * inRate_ ||
        !hasSampleData(frame, channels_)) {
      return;
    }
    requireStreamFormat(frame, inFormat_);
    buffer_.resize(static_cast<std::size_t>(chromaprintChannels_ * (capacity + 64)));
    auto* output = reinterpret_cast<uint8_t*>(buffer_.data());
    const int converted =
        swr_convert(converter_.get(), &output, static_cast<int>(capacity), framePlanes(frame), frame->nb_samples);
    if (converted < 1) return;
    feed(converted);
  };

  AVCodecContext* codec = codecContext();
  PacketPtr packet = allocatePacket();
  FramePtr frame = allocateFrame();
  bool budgetSpent = false;
  while (!budgetSpent && av_read_frame(formatContext(), packet.get()) >= 0) {
    if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet.get()) >= 0) {
      while (avcodec_receive_frame(codec, frame.get()) == 0) {
        handle(frame.get());
        av_frame_unref(frame.get());
        if (!budgetLeft()) break;
      }
    }
    av_packet_unref(packet.get());
    budgetSpent = !budgetLeft();
  }

  if (!budgetSpent) {
    // The null packet makes the decoder hand out the frames it still holds back; they must pass
    // through the converter before that is drained in turn.
    if (avcodec_send_packet(codec, nullptr) >= 0) {
      while (budgetLeft() && avcodec_receive_frame(codec, frame.get()) == 0) {
        handle(frame.get());
        av_frame_unref(frame.get());
      }
    }
    while (budgetLeft()) {
      const std::int64_t delay = swr_get_delay(converter_.get(), inRate_);
      if (delay <= 0) break;
      // The delay is counted at the input rate and rounded up, so that no partial sample is cut
      // off: 101 samples at 44100 Hz are 25.25 at 11025 Hz, which asks for 26.
      const std::int64_t capacity = av_rescale_rnd(delay, chromaprintRate_, inRate_, AV_ROUND_UP);
      if (capacity < 1 || capacity > maxOutput) break;
      buffer_.resize(static_cast<std::size_t>(chromaprintChannels_ * (capacity + 64)));
      auto* output = reinterpret_cast<uint8_t*>(buffer_.data());
      const int converted = swr_convert(converter_.get(), &output, static_cast<int>(capacity), nullptr, 0);
      if (converted <= 0) break;
      feed(converted);
      if (converted != capacity) break;
    }
  }

  // Without a duration from the container, the length fed stands in for it, which a positive
  // maxDuration_ caps.
  if (duration_ <= 0 && chromaprintRate_ > 0) duration_ = double(fed_) / double(chromaprintRate_);
  if (chromaprint_finish(chromaprint_.get()) != 1) throw std::runtime_error("chromaprint_finish failed");
  char* text = nullptr;
  if (chromaprint_get_fingerprint(chromaprint_.get(), &text) != 1 || text == nullptr) {
    throw std::runtime_error("chromaprint_get_fingerprint failed");
  }
  // Chromaprint allocated the text, so it is copied before being given back.
  fingerprint_ = text;
  chromaprint_dealloc(text);
  std::uint32_t* raw = nullptr;
  int rawSize = 0;
  // The raw form is optional: a failure leaves the vector empty and does not throw.
  if (chromaprint_get_raw_fingerprint(chromaprint_.get(), &raw, &rawSize) == 1 && raw != nullptr) {
    rawFingerprint_.assign(raw, raw + rawSize);
    chromaprint_dealloc(raw);
  }
  chromaprint_get_fingerprint_hash(chromaprint_.get(), &fingerprintHash_);
}
