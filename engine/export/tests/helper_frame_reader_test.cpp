/*
 * Feeds a frame reader from byte streams in memory and checks which frames come out, then checks
 * the encoder that produces them. A frame is two 32-bit lengths, the JSON text and the float
 * samples. The reader pulls bytes through a callback that returns how many it gave, with 0 for the
 * end. It hands out frames until the stream ends or a frame is cut short or has impossible
 * lengths, and from then on gives nothing. Other tests bound the memory a claimed length may cost
 * and the sizes the encoder accepts.
 */
#include "engine/export/helper/helper_frame_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>


namespace tessaro::audio_engine::host {
namespace {

using Bytes = std::vector<std::byte>;

// Heap bytes in use, mapped blocks included (large allocations are mapped).
std::int64_t heapBytes() {
  // uordblks counts the blocks inside the arenas and hblkhd the mapped ones. Without the second
  // term a large reservation would go unnoticed.
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Builds the 8 header bytes by hand, JSON length first and in the machine's byte order, so that
// tests can claim lengths that no body backs up.
Bytes header(std::uint32_t jsonLength, std::uint32_t payloadLength) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &jsonLength, 4);
  std::memcpy(bytes.data() + 4, &payloadLength, 4);
  return bytes;
}

Bytes text(const std::string& value) {
  Bytes bytes(value.size());
  std::memcpy(bytes.data(), value.data(), value.size());
  return bytes;
}

// A well-formed frame from the real encoder, in contrast to header() and text(), which can be
// combined into broken ones.
Bytes frame(const std::string& json, const std::vector<float>& samples = {}) {
  return encodeHelperFrame(json, samples);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Takes its own copy, so the caller's frame stays whole.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Every frame the reader gives for the stream, read in pieces of at most `piece` bytes.
std::vector<HelperFrame> readAll(const Bytes& stream, std::size_t piece) {
  std::size_t at = 0;
  HelperFrameReader reader([&](std::byte* buffer, std::size_t count) {
    // Gives the least of what the reader asks for, the piece size and what is left. At the end
    // this is 0, which tells the reader that the stream is over.
    const std::size_t n = std::min({count, piece, stream.size() - at});
    // An empty stream may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (n != 0) std::memcpy(buffer, stream.data() + at, n);
    at += n;
    return n;
  });
  std::vector<HelperFrame> frames;
  while (auto next = reader.next()) frames.push_back(std::move(*next));
  // Also matters for a stream that broke off in the middle: valid bytes may follow the bad frame,
  // but nothing marks where the next frame would start, so the reader must not try again.
  EXPECT_FALSE(reader.next().has_value()) << "an ended stream stays ended";
  return frames;
}

struct StreamRow {
  const char* name;
  Bytes stream;
  std::vector<std::string> jsons;  // the frames delivered, in order
};

TEST(HelperFrameReader, DeliversWholeFramesAndEndsAtTheFirstThatIsNone) {
  // The cap covers JSON and payload together: cap - 4 and 8 are each within it but sum to cap + 4.
  // The payload of cap + 4 is a multiple of 4, so its size alone rules it out, whereas the payload
  // of 6 is complete but does not divide into 4-byte floats. An empty frame is 8 zero bytes and
  // still counts as a frame, unlike a stream of no bytes.
  const std::uint32_t cap = static_cast<std::uint32_t>(HelperFrameReader::kLargestFrameBytes);
  const StreamRow rows[] = {
      {"an empty frame", frame(""), {""}},
      {"no bytes", {}, {}},
      {"two frames", join({frame("{\"a\":1}", {1.5f, -2.0f}), frame("{}")}), {"{\"a\":1}", "{}"}},
      {"a payload of 6 ends the stream before it",
       join({frame("first"), header(1, 6), text("x123456"), frame("after")}), {"first"}},
      {"a truncated header", join({frame("first"), cut(header(1, 0), 5)}), {"first"}},
      {"a truncated JSON", join({frame("first"), header(10, 0), text("12345")}), {"first"}},
      {"a truncated payload", join({frame("first"), cut(frame("x", {1.0f, 2.0f}), 8 + 1 + 5)}), {"first"}},
      {"a claimed 4 GiB JSON", join({frame("first"), header(0xFFFFFFFFu, 0), text("abc"), frame("after")}),
       {"first"}},
      {"JSON and payload over 256 MiB together", join({header(cap - 4, 8), frame("after")}), {}},
      {"a payload over 256 MiB", join({header(0, cap + 4), frame("after")}), {}},
  };
  for (const StreamRow& row : rows) {
    // Single bytes and pieces of 7 split the 8-byte header over several reads; the full buffer
    // size can bring several frames in one.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, HelperFrameReader::kBufferBytes}) {
      std::vector<std::string> jsons;
      for (const HelperFrame& delivered : readAll(row.stream, piece)) jsons.push_back(delivered.json);
      EXPECT_EQ(jsons, row.jsons) << row.name << ", pieces of " << piece;
    }
  }
}

TEST(HelperFrameReader, SamplesArriveExactlyAcrossRefills) {
  // 1200000 bytes of samples, which takes more than four fills of the buffer.
  std::vector<float> samples(300000);  // more than one 256 KiB buffer
  // Multiples of a quarter this small are exact in a float and all differ, so a lost or shifted
  // byte shows in the comparison.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 0.5f - 7.25f;
  const Bytes stream = join({frame("{\"big\":1}", samples), frame("", {3.0f})});
  // 4093 is not a multiple of 4, so reads end in the middle of a float.
  for (const std::size_t piece : {std::size_t{4093}, HelperFrameReader::kBufferBytes}) {
    const std::vector<HelperFrame> frames = readAll(stream, piece);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].json, "{\"big\":1}");
    EXPECT_EQ(frames[0].samples, samples);
    // The short frame after the big one comes out right only if the reader stopped at the exact
    // last byte of the first.
    EXPECT_EQ(frames[1].samples, std::vector<float>{3.0f});
  }
}

TEST(HelperFrameReader, AClaimedLengthReservesNothingBeforeItsBytesArrive) {
  // 200 MiB claimed, 1000 bytes sent: while the reader waits for the rest, the heap holds about
  // what arrived.
  const Bytes stream = join({header(200u << 20, 0), text(std::string(1000, 'j'))});
  // Taken after the stream is built, so its own bytes do not count as growth.
  const std::int64_t mark = heapBytes();
  std::size_t at = 0;
  std::optional<std::int64_t> growthWhileWaiting;
  HelperFrameReader reader([&](std::byte* buffer, std::size_t count) {
    // Everything sent has been taken and the reader wants more, so this is the moment it would
    // hold a buffer for the claimed length. Measuring after next() returns would be too late, as
    // that memory could be free again.
    if (at == stream.size()) {
      growthWhileWaiting = heapBytes() - mark;
      return std::size_t{0};
    }
    const std::size_t n = std::min(count, stream.size() - at);
    if (n != 0) std::memcpy(buffer, stream.data() + at, n);
    at += n;
    return n;
  });
  // 200 MiB is under the frame cap, so the claim itself is accepted and the frame fails only
  // because the bytes run out.
  EXPECT_FALSE(reader.next().has_value());
  ASSERT_TRUE(growthWhileWaiting.has_value());
  // 4 MiB leaves room for the reader's own buffer and is far below the 200 MiB claimed.
  EXPECT_LT(*growthWhileWaiting, std::int64_t{4} << 20);
}

TEST(HelperFrame, AFrameThatCannotBeExpressedIsRefused) {
  const Bytes encoded = frame("{\"k\":2}", {1.0f, -1.0f});
  // Fixes the layout independently of the reader: 7 bytes of JSON, 8 bytes of samples, no padding
  // between them.
  EXPECT_EQ(encoded, join({header(7, 8), text("{\"k\":2}"), [] {
                             Bytes samples(8);
                             const float values[] = {1.0f, -1.0f};
                             std::memcpy(samples.data(), values, 8);
                             return samples;
                           }()}));
  // Lengths at and past 2^32 bytes, over address space that is never touched.
  const std::size_t span = (std::size_t{1} << 32) + 16;
  // Without reserved memory the mapping costs only address space, so the test can pass views of 4
  // GiB on a small machine.
  void* region = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const char* chars = static_cast<const char*>(region);
  const float* floats = static_cast<const float*>(region);
  // True only for a length_error with exactly this text; a call that returns normally gives false.
  const auto refused = [](auto&& encode) {
    try {
      encode();
    } catch (const std::length_error& error) {
      return std::string(error.what()) == "a frame over 4 GB";
    }
    return false;
  };
  // 2^32 is the first length a 32-bit field cannot hold; cut down to 32 bits it would be written
  // as 0.
  EXPECT_TRUE(refused([&] { encodeHelperFrame(std::string_view(chars, std::size_t{1} << 32), {}); }));
  // 2^30 floats are 2^32 bytes, so the limit has to be applied to the byte count and not to the
  // number of samples.
  EXPECT_TRUE(refused([&] { encodeHelperFrame("", std::span<const float>(floats, std::size_t{1} << 30)); }));
  ::munmap(region, span);
}

}  // namespace
}  // namespace tessaro::audio_engine::host
