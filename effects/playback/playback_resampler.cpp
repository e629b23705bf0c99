/*
 * Turns 44100 Hz stereo into device blocks by two routes that share one converter, two work blocks
 * and one missed-block counter. In push mode pushAudio copies frames into the ring and readAudio
 * moves them on to inputBlock; in pull mode pullAudio has the source write straight into
 * inputBlock and leaves the ring alone. Both then go through convert, which resamples into
 * outputBlock and has copyToOutput fit the result to the device's channels. Until prepare has
 * stored a positive ratio, both routes return without touching the device block.
 */
#include "effects/playback/playback_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"

namespace {

// Reports one kind of fault from the device thread, at most once per interval of its limit.
void realtimeError(tessaro::RealtimeLogLimit& limit, const char* function, const char* text) {
  // The level is tested first, so a switched-off level does not use up the limit's allowance.
  if (tessaro::Logger::IsEnabled(tessaro::LogLevel::Error) && limit.allow())
    tessaro::Logger::WriteRealtime(tessaro::LogLevel::Error, function, text);
}

}  // namespace

// The ring keeps one slot free, so it has one more than the queue holds: all the frames that
// numFramesNeeded asks for fit.
PlaybackResampler::PlaybackResampler() : queue(kSourceChannels, kQueueSize + 1), fifo(kQueueSize + 1) {}

void PlaybackResampler::prepare(double sampleRate, int blockSize) {
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || blockSize < 0) {
    // Nothing can be converted to such a device: its blocks stay silent until the next prepare.
    TSO_LOG(tessaro::LogLevel::Error, "Invalid device settings for resampling: sr=" + juce::String(sampleRate) +
                                          " bs=" + juce::String(blockSize));
    // Zero is what readAudio and pullAudio test for before they convert anything.
    ratio.store(0.0);
    fifo.reset();
    return;
  }
  const double r = sampleRate / RealtimeResampler::kSourceSampleRate;
  ratio.store(r);
  // The source frames for one block, rounded down plus one spare: 512 frames at 48000 Hz are 470.4
  // source frames, which gives 471. Sizing the work blocks here spares the device path most
  // allocations.
  const int inputbs = int(double(blockSize) / r) + 1;
  if (inputBlock.getNumChannels() != kSourceChannels || inputBlock.getNumSamples() != inputbs)
    inputBlock.setSize(kSourceChannels, inputbs);
  if (outputBlock.getNumChannels() != kSourceChannels || outputBlock.getNumSamples() != blockSize)
    outputBlock.setSize(kSourceChannels, blockSize);
  TSO_LOG(tessaro::LogLevel::Info, "Resampling settings: ratio=" + juce::String(r, 2) + " inputbs=" + juce::String(inputbs));
  resampler.reset(r);
  // The ring is emptied before the request below, because a callback that pushes at once would
  // otherwise lose its frames.
  fifo.reset();
  if (onDataNeeded) onDataNeeded();
}

bool PlaybackResampler::pushAudio(const juce::AudioBuffer<float>& buffer) {
  const int channels = buffer.getNumChannels();
  if (channels != kSourceChannels)
    tessaro::fxrackCheck(false, "Invalid audio data channel count (" + juce::String(channels) + ")");
  const int frames = buffer.getNumSamples();
  // With 8000 frames queued, 192 are free and a push of 256 is refused whole.
  if (fifo.getFreeSpace() < frames) {
    TSO_LOG(tessaro::LogLevel::Error, "Pushing too much data to audio playback");
    return false;
  }
  int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  fifo.prepareToWrite(frames, start1, size1, start2, size2);
  // A push that reaches the end of the 8193 slots continues at slot 0. From slot 8000, 512 frames
  // split into 193 at slot 8000 and 319 at slot 0, the latter read from buffer frame 193.
  const int spans[2][3] = {{start1, size1, 0}, {start2, size2, size1}};  // queue start, size, buffer start
  for (const auto& span : spans) {
    if (span[1] == 0) continue;
    if (span[2] + span[1] > frames || span[0] + span[1] > queue.getNumSamples()) {
      // Nothing of this push is committed, so the queue never holds frames that were not written.
      tessaro::fxrackCheck(false, "Reading beyond end of data");
      return false;
    }
  }
  // A mono buffer feeds both channels, a wider one gives its first two, and one without channels
  // queues silence; nothing is written beyond the queue's two channels.
  for (int channel = 0; channel < kSourceChannels; ++channel) {
    const int source = channels >= kSourceChannels ? channel : 0;
    for (const auto& span : spans) {
      if (span[1] == 0) continue;
      if (channels == 0)
        queue.clear(channel, span[0], span[1]);
      else
        queue.copyFrom(channel, span[0], buffer, source, span[2], span[1]);
    }
  }
  fifo.finishedWrite(size1 + size2);
  return true;
}

void PlaybackResampler::convert(juce::AudioBuffer<float>& deviceBuffer) {
  // The last argument keeps the existing memory when it is large enough, so only a larger block
  // allocates.
  outputBlock.setSize(kSourceChannels, deviceBuffer.getNumSamples(), false, false, true);
  resampler.resample(inputBlock, outputBlock, ratio.load());
  copyToOutput(deviceBuffer);
}

// An early return writes nothing to deviceBuffer, so the caller must have cleared it for the block
// to be silent.
void PlaybackResampler::readAudio(juce::AudioBuffer<float>& deviceBuffer) {
  const double r = ratio.load();
  const int frames = deviceBuffer.getNumSamples();
  if (frames == 0 || !(r > 0.0)) return;
  const int needed = resampler.sourceFramesFor(frames, r);
  if (fifo.getNumReady() < needed) {
    missedBuffers.fetch_add(1);
    return;
  }
  // The old contents are not kept. The check above ensures that the two spans together overwrite
  // all the needed frames.
  inputBlock.setSize(kSourceChannels, needed, false, false, true);
  int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  fifo.prepareToRead(needed, start1, size1, start2, size2);
  for (int channel = 0; channel < kSourceChannels; ++channel) {
    if (size1 > 0) inputBlock.copyFrom(channel, 0, queue, channel, start1, size1);
    if (size2 > 0) inputBlock.copyFrom(channel, size1, queue, channel, start2, size2);
  }
  convert(deviceBuffer);
  fifo.finishedRead(size1 + size2);
}

void PlaybackResampler::pullAudio(juce::AudioBuffer<float>& deviceBuffer, const PlaybackPullSource& source) {
  const double r = ratio.load();
  const int frames = deviceBuffer.getNumSamples();
  if (frames == 0 || !(r > 0.0) || source.callback == nullptr) return;
  const int needed = resampler.sourceFramesFor(frames, r);
  inputBlock.setSize(kSourceChannels, needed, false, false, true);
  int got = 0;
  // The pointers are taken after setSize, which may move the memory. Clamping keeps a negative or
  // excessive return value from giving the padding below an invalid range.
  if (needed > 0)
    got = std::clamp(source.callback(source.userData, inputBlock.getWritePointer(0), inputBlock.getWritePointer(1), needed),
                     0, needed);
  if (got < needed) {
    // Without this the tail would replay stale samples: 400 frames delivered out of 471 leave 71
    // to clear.
    inputBlock.clear(got, needed - got);
    missedBuffers.fetch_add(1);
  }
  convert(deviceBuffer);
}

void PlaybackResampler::requestDataIfNeeded() {
  // The callback runs on the calling thread and is called again at each check while the level
  // stays below the threshold.
  if (fifo.getNumReady() < kDataRequestThreshold && onDataNeeded) onDataNeeded();
}

void PlaybackResampler::copyToOutput(juce::AudioBuffer<float>& deviceBuffer) {
  const int frames = deviceBuffer.getNumSamples();
  switch (deviceBuffer.getNumChannels()) {
    case 2:
      deviceBuffer.copyFrom(0, 0, outputBlock, 0, 0, frames);
      deviceBuffer.copyFrom(1, 0, outputBlock, 1, 0, frames);
      return;
    case 1:
      // Mono output is the average of both channels, so two samples within -1 .. 1 cannot sum
      // beyond it: 0.8 and 0.4 give 0.6.
      deviceBuffer.copyFrom(0, 0, outputBlock.getReadPointer(0), frames, 0.5f);
      deviceBuffer.addFrom(0, 0, outputBlock, 1, 0, frames, 0.5f);
      return;
    default: {
      if (!tessaro::Logger::IsEnabled(tessaro::LogLevel::Error) || !outputChannelLimit.allow()) return;
      // A fixed buffer on the stack formats the message without allocating on the device thread.
      char text[128];
      std::snprintf(text, sizeof text, "PlaybackResampler does not support resampling to %d output channels",
                    deviceBuffer.getNumChannels());
      tessaro::Logger::WriteRealtime(tessaro::LogLevel::Error, "PlaybackResampler::copyToOutput", text);
    }
  }
}

void PlaybackResampler::removeInvalidAudioValues(juce::AudioBuffer<float>& buffer, InvalidValueReports& reports) {
  bool nonFinite = false;
  bool clipped = false;
  for (int channel = 0; channel < buffer.getNumChannels(); ++channel) {
    float* samples = buffer.getWritePointer(channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i) {
      const float value = samples[i];
      // This test comes first because an infinity would otherwise be limited to 1 and reported as
      // clipping, while a NaN would fail the comparison below and pass through.
      if (std::isnan(value) || std::isinf(value)) {
        samples[i] = 0.0f;
        nonFinite = true;
      } else if (std::abs(value) > 1.0f) {
        samples[i] = std::clamp(value, -1.0f, 1.0f);
        clipped = true;
      }
    }
  }
  constexpr const char* kFunction = "PlaybackResampler::removeInvalidAudioValues";
  // Reporting after the loops makes at most one report of each kind per block, however many
  // samples were changed.
  if (nonFinite) realtimeError(reports.nonFinite, kFunction, "Encountered Inf or NaN values in audio output");
  if (clipped) realtimeError(reports.clipping, kFunction, "Encountered clipping in audio output");
}
