#pragma once
// The shared audio block of one "process" request, opened by name (the client created it). The
// block is never mapped: every piece is read and written through the descriptor after a look at
// the object's size, so a client that shrinks its block during the job makes the job fail instead
// of the worker dying of SIGBUS on a page that is gone.
#include <cstdint>
#include <string>

#include "platform/os/memory/shared_memory.h"

namespace tessaro::stems_worker {

class SharedAudio {
 public:
  // Opens the block and checks that it holds `size` bytes. Throws std::runtime_error "Failed to
  // open shared memory '<name>': error <errno>" or "Failed to map shared memory '<name>': error 22"
  // (a block smaller than `size`).
  void open(const std::string& name, std::uint64_t size);
  void close() noexcept;
  // `count` floats from float index `index`. Throws std::runtime_error "Shared memory '<name>'
  // shrank to <n> bytes during the job" when the block no longer holds them.
  void read(std::uint64_t index, std::uint64_t count, float* to) const;
  void write(std::uint64_t index, std::uint64_t count, const float* from) const;

 private:
  void requireBytes(std::uint64_t end) const;

  platform::os::NamedSharedMemory mapping_;
  std::string name_;
};

}  // namespace tessaro::stems_worker
