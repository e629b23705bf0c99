// Interposes pread for the test program: a definition in the program comes before the C
// library's, which it calls through dlsym. Declared here rather than through <unistd.h>, whose
// fortified inline pread it would clash with.
#include "common/media-input/tests/paused_read.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <utility>

namespace tessaro::media::testing {
namespace {

std::atomic<std::int64_t> pausedOffset{-1};
std::function<void()> pausedAction;
std::atomic<bool> everyReadArmed{false};
std::function<void()> everyReadAction;

}  // namespace

void pauseReadAt(std::int64_t offset, std::function<void()> action) {
  pausedAction = std::move(action);
  pausedOffset.store(offset);
}

void beforeEveryRead(std::function<void()> action) {
  everyReadArmed.store(false);
  everyReadAction = std::move(action);
  everyReadArmed.store(static_cast<bool>(everyReadAction));
}

}  // namespace tessaro::media::testing

extern "C" ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
  std::int64_t armed = offset;
  if (tessaro::media::testing::pausedOffset.compare_exchange_strong(armed, -1)) {
    std::exchange(tessaro::media::testing::pausedAction, {})();
  }
  if (tessaro::media::testing::everyReadArmed.load()) tessaro::media::testing::everyReadAction();
  return real(descriptor, buffer, count, offset);
}
