#pragma once
// The interface of every built-in effect module and the parameter store it keeps.
//
// The rack builds a module on its loading thread and then hands it to its audio thread, which calls
// prepare, reset, process and setParamValue. Parameter values may also be written by a client
// thread while the audio thread reads them, so each value is an atomic float (relaxed: a value is
// read once per process call and smoothed inside the module).
#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

#include "effects/modules/asset_data.h"
#include "effects/modules/module_category.h"
#include "effects/modules/param_spec.h"
#include "effects/modules/transport.h"

namespace tso {

class Module {
 public:
  static constexpr int kMaxParams = 64;

  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  virtual ~Module() = default;

  virtual std::string_view id() const = 0;
  virtual std::span<const ParamSpec> params() const = 0;
  virtual void prepare(double sampleRate, int maxBlockSize) = 0;
  virtual void reset() = 0;
  virtual void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) = 0;
  virtual std::string_view displayName() const { return id(); }
  virtual int category() const { return int(ModuleCategory::Utility); }
  virtual int variantClass() const { return 0; }
  virtual int latencySamples() const { return 0; }
  virtual double tailSeconds() const { return 0.0; }
  virtual bool setAsset(const AssetData&) { return false; }

  // 0 for an index outside the table. Modules read their values on every processing call.
  float paramValue(int index) const {
    if (index < 0 || index >= paramCount_) return 0.0f;
    return values_[std::size_t(index)].load(std::memory_order_relaxed);
  }
  // Clamps to the row's range; ignores an index outside the table and refuses NaN (the value stays).
  void setParamValue(int index, float value);
  // Index of the first row whose id equals the text byte for byte; -1 when none does.
  int paramIndex(std::string_view paramId) const;

 protected:
  // Every module constructor calls this last, so a new module holds its table's defaults.
  void loadDefaults();

 private:
  std::array<std::atomic<float>, kMaxParams> values_{};
  // The table's length, known from loadDefaults on.
  int paramCount_ = 0;
};

}  // namespace tso
