#pragma once
// Names of the views blocks that the analysis program creates and the add-on opens:
// "tsov-<program's process id>-<counter>", both in lower-case hexadecimal.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaro::inference::ipc {

std::string viewsBlockName(std::uint32_t processId, std::uint32_t counter);
// What every views block name of that process begins with.
std::string viewsBlockPrefix(std::uint32_t processId);
// Removes the views blocks whose program no longer runs (a program killed together with its host
// has nobody to remove them) and returns how many went.
std::size_t removeAbandonedViewsBlocks();

}  // namespace tessaro::inference::ipc
