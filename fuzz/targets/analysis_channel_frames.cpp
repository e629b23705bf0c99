// The analysis channel's frames and their payloads, as either side reads what the other sent: the
// frame assembler over the bytes cut into chunks (first byte: the chunk size), then every payload
// through the worker's and the host's message readers. The frames handed out must be the stream's
// own bytes in order, and a message that reads must encode to bytes that read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "analysis/ipc/frame_assembler.h"
#include "analysis/ipc/messages.h"

namespace ipc = tessaro::inference::ipc;

namespace {

void readPayload(std::span<const std::uint8_t> payload) {
  (void)ipc::pingValue(payload);
  if (const auto init = ipc::readInitModule(payload)) {
    const ipc::Payload again = ipc::encodeInitModule(init->name, init->argument);
    const auto reread = ipc::readInitModule(again);
    if (!reread || reread->name != init->name || reread->argument != init->argument) std::abort();
  }
  if (const auto job = ipc::readJobStart(payload)) {
    const auto reread = ipc::readJobStart(ipc::encodeJobStart(job->jobId, job->config));
    if (!reread || reread->jobId != job->jobId || reread->config != job->config) std::abort();
  }
  (void)ipc::readCancel(payload);
  if (const auto user = ipc::readSetUser(payload)) {
    if (user->size() > ipc::kUserIdMaxBytes || ipc::readSetUser(ipc::encodeSetUser(*user)) != user) std::abort();
  }
  if (const auto progress = ipc::readProgress(payload)) {
    const auto reread = ipc::readProgress(ipc::encodeProgress(progress->jobId, progress->percent, progress->name));
    if (!reread || reread->jobId != progress->jobId || reread->percent != progress->percent ||
        reread->name != progress->name) {
      std::abort();
    }
  }
  if (const auto text = ipc::readModuleText(payload)) {
    const auto reread = ipc::readModuleText(ipc::encodeModuleResult(text->jobId, text->module, text->text));
    // An empty module with an empty text encodes to 11 bytes, below what the host reads.
    if (!text->module.empty() || !text->text.empty()) {
      if (!reread || reread->jobId != text->jobId || reread->module != text->module || reread->text != text->text) {
        std::abort();
      }
    }
  }
  (void)ipc::readJobComplete(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = std::size_t(data[0] % 64) + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  ipc::FrameAssembler assembler;
  std::size_t consumed = 0;
  std::size_t fed = 0;
  bool broken = false;
  while (!broken && fed < stream.size()) {
    const std::size_t n = std::min({chunk, stream.size() - fed, ipc::FrameAssembler::kReadChunk});
    const std::span<std::uint8_t> room = assembler.reserve();
    std::memcpy(room.data(), stream.data() + fed, n);
    fed += n;
    const auto bad = assembler.commit(n, [&](std::span<const std::uint8_t> payload) {
      // Each frame is its size and its payload, exactly where the stream has them.
      if (consumed + 4 + payload.size() > fed) std::abort();
      if (ipc::readU32(stream, consumed) != payload.size()) std::abort();
      if (!std::equal(payload.begin(), payload.end(), stream.begin() + consumed + 4)) std::abort();
      consumed += 4 + payload.size();
      readPayload(payload);
    });
    if (bad) {
      if (bad->payloadSize <= ipc::FrameAssembler::kMaxPayload || ipc::readU32(stream, consumed) != bad->payloadSize) {
        std::abort();
      }
      broken = true;
    }
  }
  if (!broken && assembler.buffered() != fed - consumed) std::abort();
  // The payload alone, as a receiver that already cut the frame reads it.
  readPayload(stream);
  return 0;
}
