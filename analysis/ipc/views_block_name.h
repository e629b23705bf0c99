#pragma once
// Names of the views blocks that the analysis program creates and the add-on opens:
// "tsov-<program's process id>-<counter>", both in lower-case hexadecimal.
#include <cstdint>
#include <string>

namespace tessaro::inference::ipc {

std::string viewsBlockName(std::uint32_t processId, std::uint32_t counter);
// What every views block name of that process begins with.
std::string viewsBlockPrefix(std::uint32_t processId);

}  // namespace tessaro::inference::ipc
