/*
 * Runs a whole clip through libswresample inside the constructor: check the arguments, convert
 * everything in one call, then drain the tail that the filter still holds. Both steps write into
 * outputChannels_, which is oversized at first and cut to the real length at the end. An object
 * that was constructed without an exception therefore already holds its final result.
 */
#include "decode-addon/decoding/audio_resampler.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

namespace {

// av_strerror fills the buffer with a terminated string even for a code it doesn't know, so the
// result is always usable as text.
std::string errorText(int code) {
  char text[64] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::int64_t millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

AudioResampler::AudioResampler(std::vector<std::vector<float>> inputChannels, int inputRate, int outputRate,
                               int outputChannelCount)
    : inputChannels_(std::move(inputChannels)),
      inputRate_(inputRate),
      outputRate_(outputRate),
      inputChannelCount_(static_cast<int>(inputChannels_.size())),
      outputChannelCount_(outputChannelCount) {
  // The emptiness check comes first because the length comparison below reads inputChannels_[0].
  if (inputChannels_.empty()) throw std::runtime_error("Input channels cannot be empty");
  if (inputRate_ <= 0 || outputRate_ <= 0) throw std::runtime_error("Sample rates must be positive");
  if (outputChannelCount_ != 1 && outputChannelCount_ != 2) throw std::runtime_error("Output channels must be 1 or 2");
  if (inputChannelCount_ != 1 && inputChannelCount_ != 2) throw std::runtime_error("Input channels must be 1 or 2");
  // swr_convert takes one sample count for all planes, so a shorter second channel would be read
  // past its end.
  for (const auto& channel : inputChannels_) {
    if (channel.size() != inputChannels_[0].size()) throw std::runtime_error("Input channels must have the same length");
  }
  resample();
}

void AudioResampler::resample() {
  const auto samples = static_cast<std::int64_t>(inputChannels_[0].size());
  // Empty input yields the requested number of empty channels, without making a converter.
  if (samples == 0) {
    outputChannels_.assign(static_cast<std::size_t>(outputChannelCount_), {});
    outputLength_ = 0;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  AVChannelLayout outputLayout{};
  AVChannelLayout inputLayout{};
  av_channel_layout_default(&outputLayout, outputChannelCount_);
  av_channel_layout_default(&inputLayout, inputChannelCount_);
  SwrContext* raw = nullptr;
  const int allocated = swr_alloc_set_opts2(&raw, &outputLayout, AV_SAMPLE_FMT_FLTP, outputRate_, &inputLayout,
                                            AV_SAMPLE_FMT_FLTP, inputRate_, 0, nullptr);
  // Ownership is taken before the result is checked, so the throw below can't leak a context.
  converter_.reset(raw);
  if (allocated < 0 || !converter_) throw std::runtime_error("Failed to allocate SwrContext for resampling");
  // Options take effect only when set before swr_init. Only upsampling changes them; for 44100 to
  // 48000 the cutoff is 0.95 * 44100 / 48000, about 0.873.
  if (outputRate_ > inputRate_) {
    av_opt_set_int(converter_.get(), "filter_size", 128, 0);
    av_opt_set_int(converter_.get(), "exact_rational", 0, 0);
    av_opt_set_int(converter_.get(), "linear_interp", 0, 0);
    av_opt_set_double(converter_.get(), "cutoff", 0.95 * inputRate_ / outputRate_, 0);
  }
  if (const int result = swr_init(converter_.get()); result < 0) {
    throw std::runtime_error("Failed to initialize SwrContext: " + errorText(result));
  }
  const auto initialised = std::chrono::steady_clock::now();

  std::int64_t estimate = swr_get_out_samples(converter_.get(), static_cast<int>(samples));
  // Fallback when libswresample gives no estimate: 44100 samples from 44100 to 48000 Hz make 48000
  // + 256, and the margin below brings the capacity to 48512.
  if (estimate < 0) estimate = static_cast<std::int64_t>(std::ceil(double(outputRate_) * double(samples) / inputRate_)) + 256;
  const std::int64_t capacity = estimate + 256;
  outputChannels_.assign(static_cast<std::size_t>(outputChannelCount_), std::vector<float>(static_cast<std::size_t>(capacity), 0.0f));
  std::vector<uint8_t*> outputPlanes;
  // The pointers are taken after the channels have their full size, since a later resize may move
  // the storage.
  for (auto& channel : outputChannels_) outputPlanes.push_back(reinterpret_cast<uint8_t*>(channel.data()));
  std::vector<const uint8_t*> inputPlanes;
  for (const auto& channel : inputChannels_) inputPlanes.push_back(reinterpret_cast<const uint8_t*>(channel.data()));

  const int converted = swr_convert(converter_.get(), outputPlanes.data(), static_cast<int>(capacity), inputPlanes.data(),
                                    static_cast<int>(samples));
  if (converted < 0) throw std::runtime_error("swr_convert failed: " + errorText(converted));
  std::int64_t produced = converted;
  // The filter holds back samples until it sees more input. The delay is counted at the input
  // rate, so it is rescaled upwards to output samples: 10 at 44100 Hz need room for 11 at 48000
  // Hz.
  for (std::int64_t delay = swr_get_delay(converter_.get(), inputRate_); delay > 0;
       delay = swr_get_delay(converter_.get(), inputRate_)) {
    const std::int64_t room = av_rescale_rnd(delay, outputRate_, inputRate_, AV_ROUND_UP);
    if (room < 1) break;
    // Rebuilt in each round, because the resize may have moved a channel and the write position
    // has advanced by what was produced.
    outputPlanes.clear();
    for (auto& channel : outputChannels_) {
      if (std::int64_t(channel.size()) < produced + room) channel.resize(static_cast<std::size_t>(produced + room), 0.0f);
      outputPlanes.push_back(reinterpret_cast<uint8_t*>(channel.data() + produced));
    }
    // Null input asks for the held samples. A round that yields nothing ends the loop even if a
    // delay is still reported.
    const int drained = swr_convert(converter_.get(), outputPlanes.data(), static_cast<int>(room), nullptr, 0);
    if (drained < 1) break;
    produced += drained;
  }
  const auto finished = std::chrono::steady_clock::now();

  // Cuts off the unused zeros, so each channel holds exactly outputLength_ samples.
  for (auto& channel : outputChannels_) channel.resize(static_cast<std::size_t>(produced), 0.0f);
  outputLength_ = produced;
  std::cout << "[AudioResampler] " << samples << " samples, " << inputRate_ << "->" << outputRate_ << "Hz"
            << " " << inputChannelCount_ << "ch->" << outputChannelCount_ << "ch"
            << " | init:" << millisecondsBetween(start, initialised) << "ms"
            << " convert:" << millisecondsBetween(initialised, finished) << "ms"
            << " total:" << millisecondsBetween(start, finished) << "ms" << std::endl;
  // The input is no longer needed; clear alone would keep its memory for the life of the object.
  inputChannels_.clear();
  inputChannels_.shrink_to_fit();
}
