/*
 * Hands the signal to a separate Python process through raw float32 files in a temporary folder,
 * runs the snippet there and reads its result back. A failed run is reported as a test failure and
 * returns an empty vector, which callers catch by checking the size.
 */
#include "analysis/dsp/tests/numpy_reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessaro::inference::dsp::testing {

std::vector<float> numpyReference(const std::vector<float>& signal, const std::string& snippet) {
  // The process id separates test processes running at once, and the random number separates calls
  // within one.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tso-numpy-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  const auto in = folder / "in.f32", out = folder / "out.f32", script = folder / "ref.py";
  // The unnamed stream closes at the end of the statement, so the data is on file before Python
  // starts.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(signal.data()),
                                            static_cast<std::streamsize>(signal.size() * sizeof(float)));
  std::ofstream(script) << "import numpy as np, sys\nx = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                        << snippet << "\nnp.asarray(y, dtype=np.float32).ravel().tofile(sys.argv[2])\n";
  const std::string command = "/usr/bin/python3 " + script.string() + " " + in.string() + " " + out.string();
  const int status = std::system(command.c_str());
  std::vector<float> result;
  if (status == 0) {
    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    result.resize(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(result.size() * sizeof(float)),
              reinterpret_cast<char*>(result.data()));
  }
  // Removed before the check below, so a failed script leaves no folder behind.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(status, 0) << command;
  return result;
}

}  // namespace tessaro::inference::dsp::testing
