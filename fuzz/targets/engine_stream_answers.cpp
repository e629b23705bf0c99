// The application's answers to the engine's stream requests, through the stream bridge and its
// built-in app-client table: load, sign-in and event answers, and the "bytes" answers to the waiting
// read and preview requests, each answer taken from the input when its request arrives. A read
// never delivers more than it asked for or than its request's count, and every byte it delivers is
// the application's byte at that offset as the last kept answer gave it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/streaming/tables/app_client_table.h"
#include "engine/streaming/bridge/stream_bridge.h"

using tessaro::audio_engine::streaming::appClientTable;
using tessaro::audio_engine::streaming::BridgeRequest;
using tessaro::audio_engine::streaming::StreamBridge;

namespace {

// Turns the fuzzer's bytes into numbers and texts, front to back. `offset_` only moves forward, so
// each byte is used once and the order of the calls decides what a given input means.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ >= size_; }
  // Reads big-endian, and missing bytes count as zero: 01 02 gives 258, while a lone 01 at the end
  // of the input read as two bytes gives 256.
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int index = 0; index < bytes; ++index) value = value << 8 | (empty() ? 0 : data_[offset_++]);
    return value;
  }
  std::string text(std::size_t most) {
    const std::size_t count = std::min<std::size_t>(number(1) % (most + 1), size_ - std::min(offset_, size_));
    std::string value(reinterpret_cast<const char*>(data_ + std::min(offset_, size_)), count);
    offset_ += count;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// The reply prepared before a read is called; the request callback hands it over if the read asks
// for bytes.
struct Answer {
  bool given = false;
  std::int64_t result = 0;
  std::string bytes;
  bool withBytes = true;
  bool eof = false;
};

// What the stream's cache must hold after the last answer that was kept.
struct Model {
  // Stream offset of the first byte in `bytes`.
  std::int64_t start = 0;
  std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  Answer next;
  std::optional<BridgeRequest> asked;
  // The callback needs the bridge's address before the bridge exists, so it goes through this
  // pointer, which is set right after construction.
  StreamBridge* bridgeOf = nullptr;
  // The locals captured by reference are declared above the bridge and therefore outlive it.
  StreamBridge bridge(
      [&](const BridgeRequest& request) {
        if (request.kind != BridgeRequest::read && request.kind != BridgeRequest::previewRead) return;
        // Recorded even when no answer follows, so that the checks after the read can tell whether
        // a request was made.
        asked = request;
        if (!next.given) return;
        // Without bytes the pointer is null but the size stays as it was, so a null pointer can
        // come with a nonzero size.
        bridgeOf->answerBytes(request.id, next.result, next.withBytes ? next.bytes.data() : nullptr, next.bytes.size(),
                              next.eof);
      },
      0.0);
  bridgeOf = &bridge;
  const BeatportStreamAbi& table = *appClientTable();
  char error[64];
  TsoBpsClient* client = table.bpsCreateClient(1, "", "", [](void*, std::int32_t, const char*) {}, nullptr, error, sizeof error);
  if (client == nullptr) std::abort();
  std::vector<BpsStream*> streams;
  std::vector<Model> models;
  // Index 0 to 2 in `streams` and `models` belongs to track 1 to 3, hence the `which + 1` in the
  // load answer.
  for (std::int64_t track = 1; track <= 3; ++track) {
    streams.push_back(table.bpsOpenStream(client, track, nullptr, nullptr));
    models.emplace_back();
  }
  int steps = 0;
  // At most 63 operations run, which bounds the time of one input.
  while (!input.empty() && ++steps < 64) {
    const auto operation = input.number(1) % 6;
    const auto which = static_cast<std::size_t>(input.number(1) % streams.size());
    switch (operation) {
      case 0: {
        // The subtractions let values fall below zero: status runs from -28 to 227, the two counts
        // start at -1000.
        const auto status = static_cast<std::int32_t>(input.number(1)) - 28;
        const auto total = static_cast<std::int64_t>(input.number(3)) - 1000;
        const auto downloaded = static_cast<std::int64_t>(input.number(3)) - 1000;
        bridge.answerLoad(static_cast<std::int64_t>(which + 1), status, total, downloaded, input.text(16));
        break;
      }
      case 1:
      case 2: {
        const auto offset = static_cast<std::int64_t>(input.number(3)) - 8;
        const auto length = static_cast<std::int64_t>(input.number(2)) - 8;
        next = {};
        // A quarter of the byte values leave the request unanswered, as does input that has
        // already run out, since it reads as 0.
        next.given = input.number(1) % 4 != 0;
        next.result = static_cast<std::int64_t>(input.number(1) % 8) - 3;
        next.eof = input.number(1) % 2 == 1;
        next.withBytes = input.number(1) % 8 != 0;
        next.bytes = input.text(255);
        // Clears the request of an earlier step, so a value found after the call comes from this
        // read.
        asked.reset();
        // One byte longer than asked, and never empty even for a negative length; the last byte is
        // a marker checked after the read.
        std::vector<char> buffer(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, '\xee');
        if (operation == 1) {
          // Neither 0 nor 1, so the check below also fails if the call leaves the flag unwritten.
          std::int32_t end = 7;
          const std::int64_t got = table.bpsReadStream(streams[which], offset, buffer.data(), length, &end);
          if (got < -2 || got > std::max<std::int64_t>(length, 0) || (end != 0 && end != 1)) std::abort();
          Model& model = models[which];
          // Without a new, answered request of non-negative result the previous model stands, and
          // delivered bytes are held against that.
          if (asked && next.given && next.result >= 0) {
            // An answer longer than the requested count is cut to it; one without bytes empties
            // the model.
            const std::size_t kept = next.withBytes ? std::min<std::size_t>(next.bytes.size(), asked->count) : 0;
            if (asked->count < 0 || asked->offset != offset) std::abort();
            model = {offset, next.bytes.substr(0, kept)};
          }
          if (got > 0) {
            // Comes before the comparison so that its index stays inside the model. With 50 bytes
            // from offset 100, a read at 120 may deliver at most 30, compared from index 20.
            if (offset < model.start || offset + got > model.start + static_cast<std::int64_t>(model.bytes.size())) std::abort();
            if (std::memcmp(buffer.data(), model.bytes.data() + (offset - model.start), static_cast<std::size_t>(got)) != 0) {
              std::abort();
            }
          }
        } else {
          bool end = false;
          const std::int64_t got = bridge.previewRead(static_cast<std::int64_t>(which), offset,
                                                      length >= 0 ? buffer.data() : nullptr, length, &end);
          if (got < -2 || got > std::max<std::int64_t>(length, 0)) std::abort();
          // Previews have no model: what is delivered must match this step's answer from its first
          // byte.
          if (got > 0 && std::memcmp(buffer.data(), next.bytes.data(), static_cast<std::size_t>(got)) != 0) std::abort();
        }
        if (buffer.back() != '\xee') std::abort();  // nothing past the asked length is written
        break;
      }
      case 3:
        bridge.answerSignedIn(input.number(1) % 2 == 1, static_cast<std::int32_t>(input.number(1)) - 8, input.text(16));
        break;
      case 4:
        bridge.answerEvent(static_cast<std::int32_t>(input.number(1) % 9), input.text(16));
        break;
      default: {
        char text[8];
        // The returned value must stay below the 8 bytes of the buffer, however long the stream's
        // text is.
        if (table.bpsStreamText(streams[which], text, sizeof text) >= sizeof text) std::abort();
        table.bpsReportPosition(streams[which], static_cast<std::int32_t>(input.number(4)));
        if (input.number(1) % 8 == 0) table.bpsCloseStream(streams[which]);
        break;
      }
    }
  }
  // Runs while the bridge and everything its callback refers to are still alive.
  table.bpsDestroyClient(client);
  return 0;
}
