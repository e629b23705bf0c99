/*
 * Reads a whole fixture file into a string, byte for byte because the stream is opened in binary
 * mode, and throws with the file's name when it cannot be opened.
 */
#pragma once
// The tsofx documents kept in tests/fixtures, read whole.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "testing/paths/test_folders.h"

namespace tso::testing {

inline std::string presetFixture(const std::string& name) {
  std::ifstream in(test_folders::source() / "effects/presets/tests/fixtures" / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tso::testing
