#include "platform/os/memory/object_name.h"

#include <climits>
#include <stdexcept>

namespace tessaro::platform::os {

std::string posixObjectName(std::string_view windowsName) {
  std::string_view name = windowsName;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) throw std::invalid_argument("object name is empty");
  if (name.find('/') != std::string_view::npos) {
    throw std::invalid_argument("object name must not contain '/': " + std::string(windowsName));
  }
  if (name.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("object name must not contain a NUL byte");
  }
  // The name also becomes a file name in a folder (shared memory, named channels), where these two
  // would mean the folder itself or its parent.
  if (name == "." || name == "..") {
    throw std::invalid_argument("object name must not be '.' or '..'");
  }
  std::string result = "/" + std::string(name);
  if (result.size() > NAME_MAX) {
    throw std::invalid_argument("object name is longer than " + std::to_string(NAME_MAX) + " bytes");
  }
  return result;
}

}  // namespace tessaro::platform::os
