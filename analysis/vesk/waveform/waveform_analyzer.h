#pragma once
// The interface of the waveform feature analyzer: audio pushed block by block becomes per-frame
// beats, melody and third strengths in a shared WaveformData.
#include <cstdint>
#include <memory>

#include "analysis/vesk/waveform/waveform_analyzer_settings.h"
#include "analysis/vesk/waveform_data.h"

namespace Vesk::flow {

class IWaveformAnalyzer {
 public:
  virtual ~IWaveformAnalyzer() = default;
  // Interleaved 16-bit samples.
  virtual void pushSamples(const std::int16_t* samples, int channels, int frames) = 0;
  // Interleaved float samples.
  virtual void pushSamples(const float* samples, int channels, int frames) = 0;
  // The same data throughout the analyzer's life; holders may keep it after the analyzer is gone.
  virtual std::shared_ptr<WaveformData> waveformData() const = 0;
  // Flushes the analysis and marks the data complete; the arguments are not used.
  virtual void finish(double unused1 = 0.0, double unused2 = 0.0) = 0;
  virtual int dataFormatVersion() const = 0;
  virtual bool queryFlag() const = 0;

  WaveformAnalyzerSettings settings{1};
};

}  // namespace Vesk::flow
