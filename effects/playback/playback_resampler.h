#pragma once
// Bridges the application's 44100 Hz stereo audio and the device's rate and block size. Push mode:
// blocks are queued in an 8192-frame ring, each device block takes what it needs, and the owner is
// asked for more while fewer than 4096 frames are queued. Pull mode: each device block asks a source
// function for exactly the frames it needs. It has no lock of its own: the owner serialises every
// call except the fill level and the missed-block count, which any thread may read.
//
// The device path (readAudio, pullAudio, requestDataIfNeeded, removeInvalidAudioValues) allocates
// only when a block grows and logs only through the logger's real-time slots, at most one line a
// second per kind.
#include <atomic>
#include <functional>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/playback/playback_pull_source.h"
#include "effects/playback/realtime_resampler.h"

class PlaybackResampler {
 public:
  static constexpr int kSourceChannels = 2;
  static constexpr int kQueueSize = 8192;
  static constexpr int kDataRequestThreshold = 4096;

  // The report limits of removeInvalidAudioValues: its owner keeps one per output.
  struct InvalidValueReports {
    tessaro::RealtimeLogLimit nonFinite;
    tessaro::RealtimeLogLimit clipping;
  };

  PlaybackResampler();

  // Each time the device starts: sets the ratio, sizes the work blocks, resets the converter, drops
  // the queued audio and asks for data once.
  void prepare(double sampleRate, int blockSize);
  // All or nothing: false when the queue lacks room for the whole buffer.
  bool pushAudio(const juce::AudioBuffer<float>& buffer);
  // Push mode: serves the whole device block from the queue, or leaves it silent, consumes nothing
  // and counts one missed block when too few frames are queued.
  void readAudio(juce::AudioBuffer<float>& deviceBuffer);
  // Pull mode: a short delivery is padded with silence and counts one missed block.
  void pullAudio(juce::AudioBuffer<float>& deviceBuffer, const PlaybackPullSource& source);
  void requestDataIfNeeded();
  void copyToOutput(juce::AudioBuffer<float>& deviceBuffer);

  // NaN and infinities become 0 and samples beyond -1 .. 1 are limited, each kind reported.
  static void removeInvalidAudioValues(juce::AudioBuffer<float>& buffer, InvalidValueReports& reports);

  int getMissedBufferCount() const { return missedBuffers.load(); }
  int getNumFramesReady() const { return fifo.getNumReady(); }
  double getRatio() const { return ratio.load(); }

  std::function<void()> onDataNeeded;

 private:
  void convert(juce::AudioBuffer<float>& deviceBuffer);

  juce::AudioBuffer<float> queue;
  juce::AbstractFifo fifo;
  std::atomic<double> ratio{0.0};
  juce::AudioBuffer<float> inputBlock;
  juce::AudioBuffer<float> outputBlock;
  RealtimeResampler resampler;
  std::atomic<int> missedBuffers{0};

  tessaro::RealtimeLogLimit outputChannelLimit;
};
