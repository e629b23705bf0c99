#pragma once

namespace tso {

// Per-sample parameter values from the rack, found by a dynamic cast from Module.
class ParamSignalInput {
 public:
  virtual bool acceptsSignal(int paramIndex) = 0;
  // values: one float per sample of the next process call, in the parameter's units and range,
  // or null when there are none; valid until that call returns.
  virtual void setSignal(int paramIndex, const float* values) = 0;

 protected:
  ~ParamSignalInput() = default;
};

}  // namespace tso
