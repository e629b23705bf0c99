#include "analysis/ipc/views_block_name.h"

#include <cstdio>

namespace tessaro::inference::ipc {

std::string viewsBlockPrefix(std::uint32_t processId) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "tsov-%x-", static_cast<unsigned>(processId));
  return prefix;
}

std::string viewsBlockName(std::uint32_t processId, std::uint32_t counter) {
  char counterText[16];
  std::snprintf(counterText, sizeof counterText, "%x", static_cast<unsigned>(counter));
  return viewsBlockPrefix(processId) + counterText;
}

}  // namespace tessaro::inference::ipc
