#pragma once
// Producers of trace events. A Scope on the stack measures the code it encloses; while no
// recording runs and signposts are off it costs two flag reads.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/signposts.h"
#include "engine/core/trace_recorder.h"

namespace tessaro::audio_engine::core::trace {

class Scope {
 public:
  // The names must be NUL-terminated and of static lifetime; they are stored by pointer.
  explicit Scope(const char* name, const char* argName1 = nullptr, std::int64_t argValue1 = 0,
                 const char* argName2 = nullptr, std::int64_t argValue2 = 0) noexcept {
    if (recording()) {
      name_ = name;
      argName1_ = argName1;
      argName2_ = argName2;
      argValue1_ = argValue1;
      argValue2_ = argValue2;
    }
    if (signpostsEnabled()) {
      signpostName_ = name;
      signpostBegin(this, name);
    }
    if (name_ != nullptr) begin();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (name_ != nullptr) finishAtExit();
    if (signpostName_ != nullptr) signpostEnd(this, signpostName_);
  }

  // Appends one JSON member (see json_members.h) to the scope's args while it records.
  void arg(std::string_view member);
  // Appends a line to the scope's notes while it records.
  void note(std::string_view line);
  void setSynthTime(double synthTime) noexcept { synthTime_ = synthTime; }
  // Flow events that tie this scope to work on other threads; names of static lifetime.
  void flowStart(const char* name, std::uint64_t id);
  void flowEnd(const char* name, std::uint64_t id);
  // Stores the scope's event now instead of at destruction.
  void finish();

  bool active() const noexcept { return name_ != nullptr; }

 private:
  struct Texts {
    std::string args;
    std::string notes;
  };

  void begin() noexcept;
  void finishAtExit() noexcept;

  const char* name_ = nullptr;
  const char* signpostName_ = nullptr;
  const char* argName1_ = nullptr;
  const char* argName2_ = nullptr;
  std::int64_t argValue1_ = 0;
  std::int64_t argValue2_ = 0;
  std::int64_t start_ = 0;
  std::int64_t threadCpuStart_ = -1;
  double synthTime_ = NAN;
  std::int16_t coreStart_ = -1;
  std::unique_ptr<Texts> texts_;
};

// A counter sample; the name is copied, the args (JSON members) are consumed. Dropped unless recording.
void counter(std::string_view name, std::string args);
// An instant with args; the name must be of static lifetime. Dropped unless recording.
void instant(const char* name, std::string args);
// An instant without args, such as "park" before a blocking wait and "wake" after it.
void mark(const char* name);

}  // namespace tessaro::audio_engine::core::trace
