#pragma once
#include <exception>
#include <string>

namespace tessaro::core::testing {

// The message of what the call throws, or "no error".
template <typename Body>
std::string errorOf(Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace tessaro::core::testing
