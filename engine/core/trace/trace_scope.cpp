/*
 * Turns the lifetime of a Scope, and single calls to counter and instant, into event records for
 * the recorder. When scopes have work, open fills in the scope and reads the clocks, arg and note
 * collect texts, and finish, called directly or through close, stores one Complete event. A
 * non-null name_ marks a scope that still has an event to store, and signposts run beside this
 * under a name of their own.
 */
#include "engine/core/trace/trace_scope.h"

#include "engine/core/threads/cpu_topology.h"

namespace tessaro::audio_engine::core::trace {
namespace {

std::int16_t processorNow() noexcept { return static_cast<std::int16_t>(currentProcessor()); }

}  // namespace

void Scope::open(const char* name, const char* argName1, std::int64_t argValue1, const char* argName2,
                 std::int64_t argValue2) noexcept {
  // The constructor leaves the other fields uninitialized, so each must get a value here before
  // close or an accessor reads it.
  opened_ = true;
  name_ = nullptr;
  signpostName_ = nullptr;
  argName1_ = nullptr;
  argName2_ = nullptr;
  argValue1_ = 0;
  argValue2_ = 0;
  start_ = 0;
  threadCpuStart_ = -1;
  synthTime_ = NAN;
  coreStart_ = -1;
  texts_ = nullptr;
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
  // Comes last, so that the signpost call is not part of the measured time.
  if (name_ != nullptr) begin();
}

// Runs from the destructor, where an escaping exception would end the process. The signpost is
// closed even if storing failed or finish ran earlier, and texts_ is freed here since finish
// leaves it.
void Scope::close() noexcept {
  if (name_ != nullptr) {
    try {
      finish();
    } catch (...) {
      // Out of memory for the event's storage: the measured code goes on without it.
    }
  }
  if (signpostName_ != nullptr) signpostEnd(this, signpostName_);
  delete texts_;
}

void Scope::begin() noexcept {
  coreStart_ = processorNow();
  threadCpuStart_ = threadCpuNanos();
  // Read last, as finish reads its end time before the CPU clock, so the bookkeeping stays outside
  // the measured span.
  start_ = now();
}

void Scope::arg(std::string_view member) {
  if (!active() || member.empty()) return;
  if (texts_ == nullptr) texts_ = new Texts;
  // Members are joined by commas without braces: "a":1 and "b":2 become "a":1,"b":2.
  if (!texts_->args.empty()) texts_->args.push_back(',');
  texts_->args.append(member);
}

void Scope::note(std::string_view line) {
  if (!active()) return;
  if (texts_ == nullptr) texts_ = new Texts;
  texts_->notes.append(line);
  texts_->notes.push_back('\n');
}

void Scope::flowStart(const char* name, std::uint64_t id) {
  if (!active()) return;
  detail::EventRecord event;
  event.kind = EventKind::FlowStart;
  event.staticName = name;
  // A flow event takes the scope's start time, although it is stored at once and so comes before
  // the scope's own event.
  event.start = event.end = start_;
  event.value1 = static_cast<std::int64_t>(id);
  event.synthTime = NAN;
  detail::storeEvent(event);
}

void Scope::flowEnd(const char* name, std::uint64_t id) {
  if (!active()) return;
  detail::EventRecord event;
  event.kind = EventKind::FlowEnd;
  event.staticName = name;
  event.start = event.end = start_;
  event.value1 = static_cast<std::int64_t>(id);
  event.synthTime = NAN;
  detail::storeEvent(event);
}

void Scope::finish() {
  if (!active()) return;
  detail::EventRecord event;
  event.kind = EventKind::Complete;
  event.staticName = name_;
  event.argName1 = argName1_;
  event.argName2 = argName2_;
  event.value1 = argValue1_;
  event.value2 = argValue2_;
  event.start = start_;
  event.end = now();
  event.threadCpuStart = threadCpuStart_;
  event.threadCpuEnd = threadCpuNanos();
  event.synthTime = synthTime_;
  event.coreStart = coreStart_;
  event.coreEnd = processorNow();
  if (texts_ != nullptr) {
    event.args = texts_->args;
    event.notes = texts_->notes;
  }
  // Cleared before storing, so that close does not store the event again, even if storeEvent
  // throws.
  name_ = nullptr;
  detail::storeEvent(event);
}

void counter(std::string_view name, std::string args) {
  if (!recording()) return;
  detail::EventRecord event;
  event.kind = EventKind::Counter;
  event.pooledName = name;
  event.start = event.end = now();
  // NaN says there is no synth time; the record's default of 0.0 would read as a real one.
  event.synthTime = NAN;
  event.args = args;
  detail::storeEvent(event);
}

void instant(const char* name, std::string args) {
  if (!recording()) return;
  detail::EventRecord event;
  event.kind = EventKind::Instant;
  event.staticName = name;
  event.start = event.end = now();
  event.threadCpuStart = event.threadCpuEnd = threadCpuNanos();
  event.coreStart = event.coreEnd = processorNow();
  event.synthTime = NAN;
  event.args = args;
  detail::storeEvent(event);
}

void mark(const char* name) { instant(name, std::string()); }

}  // namespace tessaro::audio_engine::core::trace
