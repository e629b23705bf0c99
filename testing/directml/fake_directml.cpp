// A stand-in for the DirectML runtime library, to exercise its loading: the file name and SONAME
// "DirectML.dll", and a load that takes as long as TSO_TEST_DIRECTML_LOAD_DELAY_MS says.
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

__attribute__((constructor)) void delayTheLoad() {
  if (const char* delay = std::getenv("TSO_TEST_DIRECTML_LOAD_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay)));
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DMLCreateDevice() { return -1; }
