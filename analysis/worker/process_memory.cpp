/*
 * Reads the first three page counts of statm and turns them into bytes.
 */
#include "analysis/worker/process_memory.h"

#include <unistd.h>

#include <fstream>

namespace tessaro::inference::worker {

ProcessMemory processMemory() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0;
  if (!(statm >> size >> resident >> shared)) return {};
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The comparison keeps the unsigned subtraction from wrapping; 500 resident and 200 shared pages
  // of 4096 bytes give 1228800 private bytes.
  return {(resident > shared ? resident - shared : 0) * page, resident * page};
}

}  // namespace tessaro::inference::worker
