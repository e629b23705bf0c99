/*
 * Joins the four numbers with dots in plain decimal, so zero parts stay visible.
 */
#include "platform/gpu/file_version.h"

namespace tessaro::platform::gpu {

std::string FileVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
         std::to_string(revision);
}

}  // namespace tessaro::platform::gpu
