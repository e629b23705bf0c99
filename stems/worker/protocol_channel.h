#pragma once
// The stem worker's reply channel: the descriptor that was standard output when the program
// started. Every reply and event is written and flushed whole under one lock, so lines of different
// threads never interleave; a failed write marks the channel broken for good.
#include <cstdio>
#include <mutex>

#include "stems/worker/protocol.h"

namespace tessaro::stems_worker {

class ProtocolChannel {
 public:
  // Duplicates descriptor 1 as the channel and makes descriptor 1 a copy of 2, so that whatever
  // else writes to standard output lands in the log. False when the channel cannot be opened.
  bool open();
  // One line; true while the channel is not broken.
  bool write(const Json& value);
  bool isBroken();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool broken_ = false;
};

}  // namespace tessaro::stems_worker
