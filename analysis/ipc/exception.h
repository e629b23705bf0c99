#pragma once
// The error family of the analysis program and of its add-on. Every class carries one text, which
// what() returns; AudioLoadError carries an upper-case code beside it.
#include <stdexcept>
#include <string>

namespace tessaro::inference {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// The channel, the host pipe and the shared memory blocks.
class IpcError : public Exception {
 public:
  using Exception::Exception;
};

// Starting the analysis program (the add-on's side).
class ProcessError : public Exception {
 public:
  using Exception::Exception;
};

// Decoding or converting audio; code() is the upper-case word the host reads (FILE_NOT_FOUND, ...).
class AudioLoadError : public Exception {
 public:
  AudioLoadError(std::string code, const std::string& message) : Exception(message), code_(std::move(code)) {}
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// A failed model run, and the model errors below it.
class InferenceError : public Exception {
 public:
  using Exception::Exception;
};

// A model that cannot be found or loaded.
class ModelLoadError : public InferenceError {
 public:
  using InferenceError::InferenceError;
};

// An execution provider that cannot be set up.
class ProviderError : public InferenceError {
 public:
  using InferenceError::InferenceError;
};

// Model outputs that fail their checks.
class ModelOutputError : public InferenceError {
 public:
  using InferenceError::InferenceError;
};

// FFT and DCT plans.
class DspError : public Exception {
 public:
  using Exception::Exception;
};

// Reported as OUT_OF_MEMORY like std::bad_alloc.
class OutOfMemoryError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tessaro::inference
