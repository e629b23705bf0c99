#pragma once
// The tsofx documents kept in tests/fixtures, read whole.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tso::testing {

inline std::string presetFixture(const std::string& name) {
  std::ifstream in(std::string(TSO_PRESET_FIXTURES) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tso::testing
