/*
 * Converts stretches of a PCM source to another sample rate so that they line up with a conversion
 * from the start. open checks that the source suits this and finds the conversion's length by
 * converting its end. convert goes on with the running conversion when a read begins at or a
 * little past the held frames, and otherwise has startAt begin a warm-up earlier. convertNext adds
 * one decoded frame at a time to held_, whose first frame has the index heldFirst_. Reads share
 * this state, so they must run one after another.
 */
#include "engine/codec/pcm/converted_pcm.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/finite_samples.h"
#include "engine/codec/frames/resampled_counts.h"
#include "engine/codec/pcm/pcm_file.h"

namespace tessaro::audio_engine::codec {
namespace {

// A read this far past where the last one ended goes on with the same conversion: converting the
// frames between costs less than starting afresh.
constexpr std::int64_t kContinuedFrames = 8192;

}  // namespace

ConvertedPcm::ConvertedPcm(const SourceFile& source, int outputRate) : AudioBase(source, 1), outputRate_(outputRate) {
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::runtime_error("Could not allocate packet/frame");
}

std::unique_ptr<ConvertedPcm> ConvertedPcm::open(const SourceFile& source, int outputRate, std::string* reason) {
  const auto refuse = [reason](const char* why) {
    if (reason != nullptr) *reason = why;
    return std::unique_ptr<ConvertedPcm>();
  };
  std::unique_ptr<ConvertedPcm> pcm(new ConvertedPcm(source, outputRate));
  pcm->stream_ = pcm->bestAudioStream();
  if (pcm->stream_ < 0 || !pcm->isPcm()) return refuse("not PCM");
  // Every read of its samples from now on is relied on: a change to samples converted already
  // fails the reads instead of converting on from the changed file.
  if (source.held) {
    if (const std::optional<media::HeldFile::Range> audio = pcmAudioOf(*source.held)) {
      source.held->fingerprintReadsOf(*audio);
    }
  }
  const AVCodecContext& codec = *pcm->codecContext();
  pcm->inputRate_ = codec.sample_rate;
  pcm->channels_ = codec.ch_layout.nb_channels;
  if (pcm->channels_ < 1) return refuse("no audio channels");
  if (pcm->inputRate_ == outputRate) return refuse("at that rate already");
  // Checked before the period is worked out: an output rate of 0 would make framesPerPeriod_ 0, by
  // which convert divides.
  if (pcm->inputRate_ < ResampledCounts::kLowestRate || outputRate < 1) return refuse("a rate below 8000 Hz");
  const std::int64_t divisor = std::gcd(pcm->inputRate_, outputRate);
  pcm->period_ = pcm->inputRate_ / divisor;
  pcm->framesPerPeriod_ = outputRate / divisor;
  if (pcm->period_ > ResampledCounts::kLongestPeriod) return refuse("a period of more than 65536 samples");
  const double seconds = durationSeconds(*pcm->formatContext(), pcm->stream_);
  // The negated test also refuses a NaN.
  if (!(seconds > 0)) return refuse("no duration");
  if (seconds > static_cast<double>(AudioDecoder::kCapSeconds)) return refuse("longer than a decode goes");
  pcm->warmUp_ = filledAfter(pcm->inputRate_, outputRate);

  // The conversion's length: its end converted from a multiple of the period before it. A file
  // that does not reach as far as its header says, or reaches a second further, is left to a
  // decode from the start.
  const auto estimated = static_cast<std::int64_t>(std::llround(seconds * pcm->inputRate_));
  // Ten seconds from 44100 to 48000 are estimated at 441000 samples; less the warm-up of 320 and a
  // period of 147 that is 440533, rounded down to 440412. A file shorter than that margin starts
  // at 0.
  const std::int64_t from = std::max<std::int64_t>(estimated - pcm->warmUp_ - pcm->period_, 0) / pcm->period_ *
                            pcm->period_;
  const std::int64_t limit = estimated - from + pcm->inputRate_;
  try {
    pcm->startAt(from);
    while (pcm->read_ <= limit && pcm->convertNext()) {
    }
  } catch (const std::runtime_error&) {
    return refuse("not read from every sample");
  }
  if (pcm->read_ > limit) return refuse("its audio goes on past its length");
  if (from > 0 && pcm->read_ < pcm->warmUp_) return refuse("its audio ends before its length");
  // Nothing has been dropped since startAt, so the held frames end where the conversion does.
  // Letting them go moves heldFirst_ to frames_, which makes the first read start afresh: this
  // conversion has ended.
  pcm->frames_ = pcm->heldFirst_ + static_cast<std::int64_t>(pcm->held_[0].size());
  pcm->dropBefore(pcm->frames_);
  return pcm;
}

std::vector<std::vector<float>> ConvertedPcm::convert(std::int64_t first, std::int64_t count) {
  first = std::max<std::int64_t>(first, 0);
  count = std::min(count, frames_ - first);
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels_));
  if (count <= 0) return planes;
  const std::int64_t heldEnd = heldFirst_ + static_cast<std::int64_t>(held_[0].size());
  if (first < heldFirst_ || first > heldEnd + kContinuedFrames) {
    // The input sample at the first frame, less the warm-up, down to a multiple of the period.
    const std::int64_t at = first / framesPerPeriod_ * period_ + first % framesPerPeriod_ * period_ / framesPerPeriod_;
    startAt(std::max<std::int64_t>(at - warmUp_, 0) / period_ * period_);
  }
  dropBefore(first);
  // Frames before first are dropped after each step, so the warm-up and a skipped stretch do not
  // pile up in held_.
  while (heldFirst_ < first || static_cast<std::int64_t>(held_[0].size()) < count) {
    if (!convertNext()) break;
    dropBefore(first);
  }
  const auto taken = static_cast<std::ptrdiff_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(held_[0].size())));
  for (std::size_t channel = 0; channel < planes.size(); ++channel) {
    planes[channel].assign(held_[channel].begin(), held_[channel].begin() + taken);
  }
  dropBefore(first + taken);
  return planes;
}

// from must be a multiple of period_: there a fresh resampler starts on a whole output frame,
// which the index in heldFirst_ relies on. The seek may land earlier; convertNext cuts off what
// lies before nextSample_.
void ConvertedPcm::startAt(std::int64_t from) {
  AVFormatContext* format = formatContext();
  const AVRational timeBase = format->streams[stream_]->time_base;
  if (av_seek_frame(format, stream_, av_rescale_q(from, AVRational{1, inputRate_}, timeBase), AVSEEK_FLAG_BACKWARD) <
      0) {
    throw std::runtime_error("Could not read " + source() + " from sample " + std::to_string(from));
  }
  // Drops what the codec holds from the old place and lets it take packets again after a drain.
  avcodec_flush_buffers(codecContext());
  converter_ = makeResampler(outputRate_);
  nextSample_ = from;
  read_ = 0;
  flushed_ = false;
  ended_ = false;
  heldFirst_ = from / period_ * framesPerPeriod_;
  held_.assign(static_cast<std::size_t>(channels_), {});
}

// Converts one decoded frame or, at the end, drains the resampler. True means that a step was
// made, perhaps without new frames; false comes once the end has been drained.
bool ConvertedPcm::convertNext() {
  if (ended_) return false;
  AVFormatContext* format = formatContext();
  AVCodecContext* codec = codecContext();
  const FrameConverter::Sink append = [this](const float* samples, std::int64_t frames) {
    const std::size_t start = held_[0].size();
    appendToPlanes(samples, frames, held_);
    for (std::vector<float>& plane : held_) {
      nonFinite_ += zeroNonFinite(plane.data() + start, static_cast<std::size_t>(frames));
    }
  };
  while (true) {
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(codec, frame_.get());
    if (received == 0) {
      if (!takesFrame(*frame_)) continue;
      break;
    }
    if (received == AVERROR_EOF || flushed_) {
      refuseFormatChange();
      // The file's end: what the resampler still holds.
      converter_->drain(append);
      ended_ = true;
      return true;
    }
    const int got = av_read_frame(format, packet_.get());
    if (got < 0) {
      if (const int failure = readFailure(got); failure != 0) throw std::runtime_error(readFailureText(failure));
      // A null packet makes the decoder give out the frames it still holds; the loop goes on
      // receiving them until the end.
      avcodec_send_packet(codec, nullptr);
      flushed_ = true;
      continue;
    }
    const int sent = packet_->stream_index == stream_ ? avcodec_send_packet(codec, packet_.get()) : 0;
    av_packet_unref(packet_.get());
    if (sent < 0) throw std::runtime_error("Could not decode a packet of " + source());
  }
  // Sample for sample: each frame where the last one ended, the first at or before the start.
  const AVRational timeBase = format->streams[stream_]->time_base;
  const std::int64_t sample =
      frame_->pts == AV_NOPTS_VALUE ? -1 : av_rescale_q(frame_->pts, timeBase, AVRational{1, inputRate_});
  // Only the first converted frame may begin early, and one without a time stamp, -1 here, is
  // refused. A gap or overlap would shift the frames after it.
  if (sample < 0 || sample > nextSample_ || (read_ > 0 && sample != nextSample_)) {
    throw std::runtime_error("Could not read " + source() + " from sample " + std::to_string(nextSample_));
  }
  // With a start at 588, a frame of 1024 samples from 0 has an offset of 588: 436 samples are
  // converted and nextSample_ becomes 1024.
  const std::int64_t offset = nextSample_ - sample;
  if (offset >= frame_->nb_samples) return true;
  converter_->convert(*frame_, append, offset);
  read_ += frame_->nb_samples - offset;
  nextSample_ = sample + frame_->nb_samples;
  return true;
}

void ConvertedPcm::dropBefore(std::int64_t first) {
  // The clamp keeps heldFirst_ the index of the first held frame: no more than what is held is
  // dropped, and a first that lies before it drops nothing.
  const std::int64_t dropped =
      std::clamp<std::int64_t>(first - heldFirst_, 0, static_cast<std::int64_t>(held_.empty() ? 0 : held_[0].size()));
  if (dropped == 0) return;
  for (std::vector<float>& plane : held_) plane.erase(plane.begin(), plane.begin() + dropped);
  heldFirst_ += dropped;
}

}  // namespace tessaro::audio_engine::codec
