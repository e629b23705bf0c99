#pragma once
// Signposts: the begin and end of every trace scope, with its thread's work category, for a
// system-wide tracing tool, without the engine's own recorder running. Switched on by
// TSO_AE_SIGNPOSTS at module load ("1" or "all", or a comma-separated list of category names).
// There is no system event tracing here, so events go to a SignpostBackend; the default one has
// no listener and writes nothing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::core {

// Category names by index; the index is the bit in the category mask.
inline constexpr int kSignpostCategoryCount = 8;
inline constexpr const char* kSignpostCategoryNames[kSignpostCategoryCount] = {
    "render", "effects", "stretch", "premix", "decode", "pool", "writer", "other"};
inline constexpr std::int32_t kSignpostOtherCategory = 7;
inline constexpr std::int32_t kSignpostEffectsCategory = 1;

// One event as the provider "Tessaro.AudioEngine" would write it: event "task", level 5.
struct SignpostEvent {
  bool begin = true;             // opcode start; false for stop
  const char* name = nullptr;    // the scope's name
  const char* category = nullptr;
  const void* id = nullptr;      // the scope's address, pairing a begin with its end
};

// Where signposts go. listening() is read on every begin and end (any thread, real-time ones
// included), so it and write() must neither lock for long nor allocate on those threads.
class SignpostBackend {
 public:
  virtual ~SignpostBackend() = default;
  // True while a tracing session takes verbose events.
  virtual bool listening() const noexcept = 0;
  virtual void write(const SignpostEvent& event) noexcept = 0;
};

// Installs the backend (nullptr: back to the default, which never listens). The backend must
// outlive every scope that may still reach it.
void setSignpostBackend(SignpostBackend* backend) noexcept;

// The category mask that a value of TSO_AE_SIGNPOSTS gives; nullopt when signposts stay off
// (unset, empty or "0").
std::optional<std::uint32_t> signpostMaskFromSetting(const char* value);

// Runs once at module load, right after the log sink exists: reads TSO_AE_SIGNPOSTS.
void initSignposts();

namespace detail {
extern bool signpostsSwitchedOn;
// Switches signposts on or off, for trace scopes too (module load; tests).
void switchSignposts(bool on) noexcept;
}  // namespace detail

// True once the switch was on at module load; fixed afterwards.
inline bool signpostsEnabled() noexcept { return detail::signpostsSwitchedOn; }

// The category mask decided at module load (0xFF unless a list narrowed it).
std::uint32_t signpostMask() noexcept;

// Sets the calling thread's category from its name ("tso.<role>..."); unnamed threads are "other".
void setSignpostCategory(std::string_view threadName) noexcept;

// The calling thread's category index.
std::int32_t signpostCategory() noexcept;

void signpostBegin(const void* id, const char* name) noexcept;
void signpostEnd(const void* id, const char* name) noexcept;

}  // namespace tessaro::audio_engine::core
