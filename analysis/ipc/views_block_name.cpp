#include "analysis/ipc/views_block_name.h"

#include <cstdio>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::inference::ipc {

namespace {

constexpr char kViewsBlockPrefix[] = "tsov-";

}  // namespace

std::string viewsBlockPrefix(std::uint32_t processId) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%s%x-", kViewsBlockPrefix, static_cast<unsigned>(processId));
  return prefix;
}

std::size_t removeAbandonedViewsBlocks() {
  return platform::os::removeNamedSharedMemoryOfEndedProcesses(kViewsBlockPrefix, 16);
}

std::string viewsBlockName(std::uint32_t processId, std::uint32_t counter) {
  char counterText[16];
  std::snprintf(counterText, sizeof counterText, "%x", static_cast<unsigned>(counter));
  return viewsBlockPrefix(processId) + counterText;
}

}  // namespace tessaro::inference::ipc
