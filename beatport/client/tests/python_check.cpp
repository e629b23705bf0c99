/*
 * Runs a Python script from a temporary folder and returns its standard output, throwing when
 * python3 cannot be started or exits non-zero.
 */
#include "beatport/client/tests/python_check.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "beatport/client/tests/client_harness.h"

namespace beatport::testing {

std::string runPython(const std::string& script) {
  TempFolder folder;
  const std::string path = folder.file("check.py");
  // The unnamed stream closes at the end of this statement, so the script is on disk before
  // python3 reads it.
  std::ofstream(path) << script;
  FILE* pipe = ::popen(("/usr/bin/python3 " + path).c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run python3");
  std::string output;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  if (::pclose(pipe) != 0) throw std::runtime_error("python3 failed: " + output);
  return output;
}

}  // namespace beatport::testing
