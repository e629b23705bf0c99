/*
 * Writes the names of views blocks and reads them back: the clean-up takes the process id out of a
 * name, then rebuilds the name to make sure it is one of these.
 */
#include "analysis/ipc/views_block_name.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::inference::ipc {

namespace {

constexpr char kViewsBlockPrefix[] = "tsov-";

}  // namespace

std::string viewsBlockPrefix(std::uint32_t processId) {
  // Needs at most 15 bytes: 5 for "tsov-", 8 hex digits, a dash and the terminator.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "%s%x-", kViewsBlockPrefix, static_cast<unsigned>(processId));
  return prefix;
}

std::size_t removeAbandonedViewsBlocks() {
  return platform::os::removeNamedSharedMemoryOfEndedProcesses(kViewsBlockPrefix, [](const std::string& name) {
    unsigned processId = 0, counter = 0;
    // Stays empty for a foreign name: "tsov-1A-2" parses, but rebuilds as "tsov-1a-2" and so does
    // not match.
    std::optional<int> creator;
    // Only a name viewsBlockName would give: another kind of name that begins alike stays.
    if (std::sscanf(name.c_str(), "tsov-%x-%x", &processId, &counter) == 2 &&
        processId <= static_cast<unsigned>(std::numeric_limits<int>::max()) && viewsBlockName(processId, counter) == name) {
      creator = static_cast<int>(processId);
    }
    return creator;
  });
}

std::string viewsBlockName(std::uint32_t processId, std::uint32_t counter) {
  char counterText[16];
  std::snprintf(counterText, sizeof counterText, "%x", static_cast<unsigned>(counter));
  return viewsBlockPrefix(processId) + counterText;
}

}  // namespace tessaro::inference::ipc
