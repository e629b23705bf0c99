#pragma once
// One request of the engine to the application's stream client, copied when it is posted.
#include <cstdint>

namespace tessaro::audio_engine::streaming {

struct BridgeRequest {
  enum Kind : std::int32_t {
    login = 0,
    open = 1,
    read = 2,         // waits for a "bytes" answer
    release = 3,
    position = 4,
    previewOpen = 5,  // answered by a "preview" answer
    previewRead = 6,  // waits for a "bytes" answer
  };

  std::int32_t kind = login;
  std::int64_t id = 0;     // the request id of waiting kinds, else 0
  std::int64_t track = 0;  // track id, or preview id for the preview kinds
  std::int64_t offset = 0;
  std::int64_t count = 0;
  std::int32_t milliseconds = 0;

  // "login", "open", "read", "release", "position", "previewOpen", "previewRead"; "login" for any
  // other value.
  static const char* kindName(std::int32_t kind) noexcept;
};

}  // namespace tessaro::audio_engine::streaming
