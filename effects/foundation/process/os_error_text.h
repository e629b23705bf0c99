#pragma once
// The error text of the foundation's wrappers: the failed call's name, then
// " failed (error " + errno in unsigned decimal + ")".
#include <string>
#include <system_error>

namespace tessaro {

inline std::string osErrorText(const std::string& call, int code) {
  return call + " failed (error " + std::to_string(static_cast<unsigned>(code)) + ")";
}

// platform/os errors read "<call> failed: ..."; the call's name is taken from there.
inline std::string osErrorText(const std::system_error& error) {
  const std::string what = error.what();
  const std::size_t end = what.find(" failed");
  return osErrorText(end == std::string::npos ? what : what.substr(0, end), error.code().value());
}

}  // namespace tessaro
