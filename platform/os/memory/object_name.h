#pragma once
// Windows kernel object names ("Local\\...", or any name without a leading slash) become POSIX
// names by a leading "/"; both sides of every channel and shmlink use this one mapping.
#include <string>
#include <string_view>

namespace tessaro::platform::os {

// Throws std::invalid_argument for an empty name, a name with a "/" (other than a leading one),
// a NUL byte, or a result longer than NAME_MAX.
std::string posixObjectName(std::string_view windowsName);

}  // namespace tessaro::platform::os
