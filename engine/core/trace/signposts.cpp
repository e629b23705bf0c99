/*
 * Passes scope begins and ends to an exchangeable backend, filtered by category. The setting is
 * read once and decides the mask and the switch; each thread carries its own category index, and
 * an event reaches the backend only if its category's bit is set and the backend is listening.
 */
#include "engine/core/trace/signposts.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/core/threads/thread_category.h"
#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::core {
namespace {

class SilentBackend final : public SignpostBackend {
 public:
  bool listening() const noexcept override { return false; }
  void write(const SignpostEvent&) noexcept override {}
};

SilentBackend silentBackend;
// Never null, so writers call through it without a check.
std::atomic<SignpostBackend*> currentBackend{&silentBackend};

// Not atomic: initSignposts sets it before turning the switch on, and it must not change while
// other threads write signposts.
std::uint32_t categoryMask = 0xFF;
thread_local std::int32_t threadCategoryIndex = kSignpostOtherCategory;

std::int32_t categoryIndex(std::string_view name) {
  for (std::int32_t i = 0; i < kSignpostCategoryCount; ++i) {
    if (name == kSignpostCategoryNames[i]) return i;
  }
  return -1;
}

// A name containing "ProcessAudio" counts as effects whatever the thread's category; other names,
// and null, use the thread's own.
void writeSignpost(bool begin, const void* id, const char* name) noexcept {
  const std::int32_t category =
      name != nullptr && std::strstr(name, "ProcessAudio") != nullptr ? kSignpostEffectsCategory
                                                                      : threadCategoryIndex;
  if ((categoryMask & (1u << category)) == 0) return;
  SignpostBackend* backend = currentBackend.load(std::memory_order_acquire);
  if (!backend->listening()) return;
  backend->write(SignpostEvent{begin, name, kSignpostCategoryNames[category], id});
}

}  // namespace

bool detail::signpostsSwitchedOn = false;

void detail::switchSignposts(bool on) noexcept {
  signpostsSwitchedOn = on;
  if (on) {
    trace::detail::scopeWork.fetch_or(trace::detail::kScopesSignpost);
  } else {
    trace::detail::scopeWork.fetch_and(~trace::detail::kScopesSignpost);
  }
}

void setSignpostBackend(SignpostBackend* backend) noexcept {
  // The release store pairs with the acquire load in writeSignpost, so a thread that sees the new
  // pointer also sees the backend fully built.
  currentBackend.store(backend != nullptr ? backend : &silentBackend, std::memory_order_release);
}

// "render,pool" sets bits 0 and 5, giving 0x21. Unknown names are skipped and spaces are not
// trimmed, so a list without one match gives mask 0, not nullopt: signposts are then on, but every
// event is filtered out.
std::optional<std::uint32_t> signpostMaskFromSetting(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view setting = value;
  if (setting.empty() || setting == "0") return std::nullopt;
  if (setting == "1" || setting == "all") return 0xFFu;
  std::uint32_t mask = 0;
  std::string_view rest = setting;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::int32_t index = categoryIndex(rest.substr(0, comma));
    if (index >= 0) mask |= 1u << index;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return mask;
}

void initSignposts() {
  static const bool once = [] {
    const std::optional<std::uint32_t> mask = signpostMaskFromSetting(std::getenv("TSO_AE_SIGNPOSTS"));
    if (mask) {
      categoryMask = *mask;
      detail::switchSignposts(true);
    }
    return true;
  }();
  (void)once;
}

std::uint32_t signpostMask() noexcept { return categoryMask; }

void setSignpostCategory(std::string_view threadName) noexcept {
  const std::string_view role = threadCategory(threadName);
  const std::int32_t index = role.empty() ? -1 : categoryIndex(role);
  threadCategoryIndex = index >= 0 ? index : kSignpostOtherCategory;
}

std::int32_t signpostCategory() noexcept { return threadCategoryIndex; }

void signpostBegin(const void* id, const char* name) noexcept { writeSignpost(true, id, name); }

void signpostEnd(const void* id, const char* name) noexcept { writeSignpost(false, id, name); }

}  // namespace tessaro::audio_engine::core
