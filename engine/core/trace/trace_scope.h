#pragma once
// Producers of trace events. A Scope on the stack measures the code it encloses; while no
// recording runs and signposts are off it costs one relaxed load.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/trace/signposts.h"
#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::core::trace {

class Scope {
 public:
  // The names must be NUL-terminated and of static lifetime; they are stored by pointer.
  explicit Scope(const char* name, const char* argName1 = nullptr, std::int64_t argValue1 = 0,
                 const char* argName2 = nullptr, std::int64_t argValue2 = 0) noexcept {
    // While no recording runs and signposts are off, this one relaxed load is all a scope costs.
    if (detail::scopeWork.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      open(name, argName1, argValue1, argName2, argValue2);
    }
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() {
    if (opened_) [[unlikely]] close();
  }

  // Appends one JSON member (see json_members.h) to the scope's args while it records.
  void arg(std::string_view member);
  // Appends a line to the scope's notes while it records.
  void note(std::string_view line);
  void setSynthTime(double synthTime) noexcept {
    if (opened_) synthTime_ = synthTime;
  }
  // Flow events that tie this scope to work on other threads; names of static lifetime.
  void flowStart(const char* name, std::uint64_t id);
  void flowEnd(const char* name, std::uint64_t id);
  // Stores the scope's event now instead of at destruction.
  void finish();

  bool active() const noexcept { return opened_ && name_ != nullptr; }

 private:
  struct Texts {
    std::string args;
    std::string notes;
  };

  // The rest of the scope is set only here, so that an idle scope writes nothing but opened_.
  void open(const char* name, const char* argName1, std::int64_t argValue1, const char* argName2,
            std::int64_t argValue2) noexcept;
  void close() noexcept;
  void begin() noexcept;

  bool opened_ = false;
  const char* name_;  // null once finished, and while only signposts are on
  const char* signpostName_;
  const char* argName1_;
  const char* argName2_;
  std::int64_t argValue1_;
  std::int64_t argValue2_;
  std::int64_t start_;
  std::int64_t threadCpuStart_;
  double synthTime_;
  std::int16_t coreStart_;
  Texts* texts_;  // owned; made on the first arg or note
};

// A counter sample; the name is copied, the args (JSON members) are consumed. Dropped unless recording.
void counter(std::string_view name, std::string args);
// An instant with args; the name must be of static lifetime. Dropped unless recording.
void instant(const char* name, std::string args);
// An instant without args, such as "park" before a blocking wait and "wake" after it.
void mark(const char* name);

}  // namespace tessaro::audio_engine::core::trace
