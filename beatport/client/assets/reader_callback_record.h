#pragma once
// Who hears a reader's outcome and progress.
#include <cstdint>

#include "beatport/client/core/client.h"

namespace beatport {

struct ReaderCallbackRecord {
  client* owner = nullptr;
  ReaderCallback callback = nullptr;
  void* user = nullptr;
  std::int64_t trackId = 0;
};

}  // namespace beatport
