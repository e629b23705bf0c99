// A stand-in for the export helper program (not one of ours) that really renders: it runs the frames it
// reads on standard input through an engine session of its own and writes that session's events back
// as frames, so that a render relayed through it does the same mixing as the same render in process.
// Started as the engine starts a helper ("session --stdio --options <JSON>"); the options are ignored.
// Frames both ways: u32 LE JSON length, u32 LE payload length in bytes, the JSON, the floats.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/host/session/session.h"
#include "testing/export-helper/input_frame.h"

namespace {

namespace host = tessaro::audio_engine::host;

// One frame in as few writes as the pipe allows, as a helper that streams blocks would write it.
void writeFrame(const std::string& text, const std::vector<float>& payload) {
  const std::uint32_t lengths[2] = {static_cast<std::uint32_t>(text.size()),
                                    static_cast<std::uint32_t>(payload.size() * sizeof(float))};
  iovec parts[3] = {{const_cast<std::uint32_t*>(lengths), sizeof lengths},
                    {const_cast<char*>(text.data()), text.size()},
                    {const_cast<float*>(payload.data()), payload.size() * sizeof(float)}};
  iovec* part = parts;
  int left = 3;
  while (left > 0) {
    ssize_t count = ::writev(1, part, left);
    if (count <= 0) ::_exit(3);
    while (left > 0 && static_cast<std::size_t>(count) >= part->iov_len) {
      count -= static_cast<ssize_t>(part->iov_len);
      ++part;
      --left;
    }
    if (left > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + count;
      part->iov_len -= static_cast<std::size_t>(count);
    }
  }
}

}  // namespace

int main() {
  std::mutex output;
  host::Session session({}, [&output](std::string text, std::vector<float> payload) {
    std::lock_guard lock(output);
    writeFrame(text, payload);
  });
  while (const std::optional<tessaro::testing::InputFrame> frame = tessaro::testing::readInputFrame()) {
    session.post(frame->text);
  }
  // The engine closes the input once it has the render's result.
  session.stop({});
  return 0;
}
