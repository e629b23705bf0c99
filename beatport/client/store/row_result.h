#pragma once
#include <string>

namespace beatport {

// The outcome of one row operation.
struct RowResult {
  bool ok = false;
  std::string error;
};

}  // namespace beatport
