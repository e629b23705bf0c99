#include "common/media-input/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <new>
#include <utility>

#include "common/media-input/held_descriptor.h"

namespace tessaro::media {
namespace {

constexpr std::size_t kFewest = 16;
constexpr std::size_t kMost = 1024;

std::uint64_t softDescriptorLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

DescriptorBudget& DescriptorBudget::process() {
  static DescriptorBudget budget;
  return budget;
}

std::size_t DescriptorBudget::allowedUnder(std::uint64_t softLimit) noexcept {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(softLimit / 4, kFewest, kMost));
}

void DescriptorBudget::opened(const HeldDescriptor& descriptor) noexcept {
  std::lock_guard lock(mutex_);
  try {
    if (std::find(open_.begin(), open_.end(), &descriptor) == open_.end()) open_.push_back(&descriptor);
    // The limit is read each time: a process may lower or raise it while it runs.
    const std::size_t allowed = allowedUnder(softDescriptorLimit());
    if (open_.size() <= allowed) return;
    // Ordered by their last use as it stands now: reads go on meanwhile and use them again.
    std::vector<std::pair<std::uint64_t, const HeldDescriptor*>> idle;
    for (const HeldDescriptor* candidate : open_) {
      if (candidate != &descriptor) idle.emplace_back(candidate->lastUse(), candidate);
    }
    std::sort(idle.begin(), idle.end());
    for (const auto& [lastUse, candidate] : idle) {
      if (open_.size() <= allowed) break;
      if (candidate->closeIfIdle()) open_.erase(std::find(open_.begin(), open_.end(), candidate));
    }
  } catch (const std::bad_alloc&) {
    // The descriptor stays open, uncounted where it could not be listed, until its file is closed;
    // the idle ones are closed by a later opening.
  }
}

void DescriptorBudget::closed(const HeldDescriptor& descriptor) noexcept {
  std::lock_guard lock(mutex_);
  const auto found = std::find(open_.begin(), open_.end(), &descriptor);
  if (found != open_.end()) open_.erase(found);
}

std::size_t DescriptorBudget::openCount() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace tessaro::media
