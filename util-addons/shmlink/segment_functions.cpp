/*
 * Implements the synchronous shared-memory calls: create or open a segment, map it, read or write
 * arrays and strings, and close it. Creating or opening stores the segment in SegmentRegistry and
 * returns a number, which later calls pass back to find it. Mapping must come before any data
 * access, because that goes through mappedSegmentArgument and a range check against the segment.
 * Failures are thrown as JavaScript errors.
 */
#include "util-addons/shmlink/segment_functions.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "util-addons/shmlink/arguments.h"
#include "util-addons/shmlink/segment_range.h"
#include "util-addons/shmlink/segment_registry.h"

namespace tessaro::shmlink {
namespace {

using platform::os::CreateMode;
using platform::os::MappedView;
using platform::os::NamedSharedMemory;

constexpr const char* kReadArguments = "Expected (number fd, number offset, number length)";

// Accepts segments that are not mapped yet, which mapSharedMemory and getMemorySize need. Data
// access uses mappedSegmentArgument instead.
Segment& registeredSegmentArgument(const Napi::CallbackInfo& info, std::size_t index) {
  Segment* segment = SegmentRegistry::instance().find(info.Env(), int32Argument(info, index));
  if (segment == nullptr) throw Napi::Error::New(info.Env(), "Shared memory not found");
  return *segment;
}

Napi::Value closeSegment(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number}, "Expected (number handle)");
  // A handle that was already closed is no longer found, so a second close throws.
  if (!SegmentRegistry::instance().remove(info.Env(), int32Argument(info, 0))) {
    throw Napi::Error::New(info.Env(), "Shared memory not found");
  }
  return Napi::Boolean::New(info.Env(), true);
}

// Reads `length` elements at element `offset` into a new typed array.
template <class Element>
Napi::Value readArray(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number, Kind::number}, kReadArguments);
  const Segment& segment = mappedSegmentArgument(info, 0);
  const std::uint32_t offset = uint32Argument(info, 1);
  const std::uint32_t length = uint32Argument(info, 2);
  // Widened before multiplying: float offset 4294967295 is byte 17179869180, where a 32-bit
  // product would wrap to 4294967292 and could pass the check as a different place.
  const std::uint64_t byteOffset = std::uint64_t{offset} * sizeof(Element);
  const std::uint64_t byteLength = std::uint64_t{length} * sizeof(Element);
  checkSegmentRange(info.Env(), segment, byteOffset, byteLength);
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(info.Env(), byteLength);
  // An empty array may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (byteLength > 0) std::memcpy(buffer.Data(), segment.data() + byteOffset, byteLength);
  return Napi::TypedArrayOf<Element>::New(info.Env(), length, buffer, 0);
}

template <class Element>
Napi::Value writeArray(const Napi::CallbackInfo& info, Kind arrayKind, const char* expected) {
  requireArguments(info, {Kind::number, arrayKind, Kind::number}, expected);
  Segment& segment = mappedSegmentArgument(info, 0);
  const auto data = info[1].As<Napi::TypedArrayOf<Element>>();
  const std::uint64_t byteOffset = std::uint64_t{uint32Argument(info, 2)} * sizeof(Element);
  // Takes the length of the array view, not of the ArrayBuffer behind it, so a subarray writes
  // just its own elements.
  const std::uint64_t byteLength = std::uint64_t{data.ElementLength()} * sizeof(Element);
  checkSegmentRange(info.Env(), segment, byteOffset, byteLength);
  if (byteLength > 0) std::memcpy(segment.data() + byteOffset, data.Data(), byteLength);
  return Napi::Boolean::New(info.Env(), true);
}

}  // namespace

// The asynchronous functions use this too. The reference points at the registry's segment, so it
// must not be kept past a close.
Segment& mappedSegmentArgument(const Napi::CallbackInfo& info, std::size_t index) {
  Segment* segment = SegmentRegistry::instance().findMapped(info.Env(), int32Argument(info, index));
  if (segment == nullptr) throw Napi::Error::New(info.Env(), "Shared memory not found or not mapped");
  return *segment;
}

Napi::Value createSharedMemory(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::string, Kind::number}, "Expected (string name, number size)");
  const std::string name = stringArgument(info, 0);
  const std::int64_t size = int64Argument(info, 1);
  // The conversion drops fractions and turns NaN and infinities into 0, so 0.5 and NaN are refused
  // here along with negative sizes. The cast to unsigned below relies on this.
  if (size <= 0) throw Napi::Error::New(info.Env(), "Shared memory size must be greater than zero");
  NamedSharedMemory memory;
  try {
    // An object that exists under the name is opened as it is, keeping its size.
    memory = NamedSharedMemory::create(name, static_cast<std::uint64_t>(size), CreateMode::openOrCreate);
  } catch (const std::exception&) {
    throw Napi::Error::New(info.Env(), "Could not create file mapping object");
  }
  // Records the requested size, even when an existing object of another size was opened.
  return Napi::Number::New(info.Env(), SegmentRegistry::instance().add(info.Env(), std::move(memory), size));
}

Napi::Value openSharedMemory(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::string}, "Expected (string name)");
  NamedSharedMemory memory;
  try {
    memory = NamedSharedMemory::open(stringArgument(info, 0));
  } catch (const std::exception&) {
    throw Napi::Error::New(info.Env(), "Could not open file mapping object");
  }
  // The size stays 0 until the segment is mapped, as the caller has not given one.
  return Napi::Number::New(info.Env(), SegmentRegistry::instance().add(info.Env(), std::move(memory), 0));
}

Napi::Value mapSharedMemory(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number}, "Expected (number handle, number size)");
  const std::int64_t size = int64Argument(info, 1);
  if (size <= 0) throw Napi::Error::New(info.Env(), "Cannot map zero-length shared memory");
  // Only segments of this registry are mapped: a handle number is a descriptor, and mapping any
  // other would map, writable, whatever file the process has open under it.
  Segment& segment = registeredSegmentArgument(info, 0);
  std::shared_ptr<const MappedView> view;
  try {
    // The new view is built apart from the segment, so a failed mapping leaves the earlier view
    // and size in use.
    view = std::make_shared<const MappedView>(
        MappedView::map(segment.memory.fd(), static_cast<std::uint64_t>(size)));
  } catch (const std::system_error& error) {
    throw Napi::Error::New(info.Env(), "Could not map view of file (size=" + std::to_string(size) +
                                           "): error " + std::to_string(error.code().value()));
  }
  // The earlier view stays mapped only while a pending copy still uses it.
  segment.view = std::move(view);
  // Has to change together with the view: getString measures against this size, and a stale larger
  // value would let it read past the mapping.
  segment.size = static_cast<std::uint64_t>(size);
  return Napi::Boolean::New(info.Env(), true);
}

// The creator's close unlinks the name; an opener's close leaves it. There is no other removal.
Napi::Value unlinkSharedMemory(const Napi::CallbackInfo& info) { return closeSegment(info); }

// Does the same as unlinkSharedMemory, so a caller uses one or the other for a handle; the second
// would throw.
Napi::Value closeSharedMemory(const Napi::CallbackInfo& info) { return closeSegment(info); }

Napi::Value getMemorySize(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number}, "Expected (number fd)");
  // Works without a mapping: after create it gives the requested size, after open 0. A double
  // holds sizes up to 2^53 exactly.
  return Napi::Number::New(info.Env(), static_cast<double>(registeredSegmentArgument(info, 0).size));
}

Napi::Value getFloatArray(const Napi::CallbackInfo& info) { return readArray<float>(info); }

Napi::Value setFloatArray(const Napi::CallbackInfo& info) {
  return writeArray<float>(info, Kind::float32Array, "Expected (number fd, Float32Array data, number offset)");
}

Napi::Value getUint8Array(const Napi::CallbackInfo& info) { return readArray<std::uint8_t>(info); }

Napi::Value setUint8Array(const Napi::CallbackInfo& info) {
  return writeArray<std::uint8_t>(info, Kind::uint8Array, "Expected (number fd, Uint8Array data, number offset)");
}

// Reads up to the first zero byte, or up to the limit if there is none. Without maxLength the
// limit is the rest of the mapping.
Napi::Value getString(const Napi::CallbackInfo& info) {
  constexpr const char* kExpected = "Expected (number fd, number offset, number maxLength?)";
  requireArguments(info, {Kind::number, Kind::number}, kExpected);
  // Goes by the number of arguments, so an explicit undefined in third place counts as given and
  // throws TypeError.
  const bool hasMaxLength = info.Length() >= 3;
  if (hasMaxLength && !info[2].IsNumber()) throw Napi::TypeError::New(info.Env(), kExpected);
  const Segment& segment = mappedSegmentArgument(info, 0);
  const std::uint64_t offset = uint32Argument(info, 1);
  // Must precede the subtraction below, which would wrap for an offset beyond the size. An offset
  // equal to the size is refused as well, even with maxLength 0.
  if (offset >= segment.size) {
    throw Napi::RangeError::New(info.Env(), "Shared memory access out of range (offset " + std::to_string(offset) +
                                                " >= mapped size " + std::to_string(segment.size) + ")");
  }
  const std::uint64_t limit = hasMaxLength ? std::uint64_t{uint32Argument(info, 2)} : segment.size - offset;
  // The whole limit has to fit, even if a zero byte comes sooner: with size 16 and offset 10, a
  // maxLength of 8 would end at 18.
  checkSegmentRange(info.Env(), segment, offset, limit);
  const char* start = segment.data() + offset;
  const void* end = std::memchr(start, '\0', limit);
  // For the bytes a, b, 0, c and limit 4 the length is 2; without the zero byte it would be 4.
  const std::size_t length = end == nullptr ? limit : static_cast<const char*>(end) - start;
  return Napi::String::New(info.Env(), start, length);
}

Napi::Value setString(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::string, Kind::number}, "Expected (number fd, string data, number offset)");
  Segment& segment = mappedSegmentArgument(info, 0);
  const std::string text = stringArgument(info, 1);
  const std::uint64_t offset = uint32Argument(info, 2);
  // Counts UTF-8 bytes, not characters: "é" needs 2 + 1 = 3 bytes, and an empty string still
  // writes its zero byte. The terminator is what stops getString from running on into older data.
  const std::uint64_t length = std::uint64_t{text.size()} + 1;  // with its terminating zero byte
  checkSegmentRange(info.Env(), segment, offset, length);
  // Zero bytes inside the text are copied too, but getString stops at the first one, so "a\0b"
  // reads back as "a".
  std::memcpy(segment.data() + offset, text.c_str(), length);
  return Napi::Boolean::New(info.Env(), true);
}

}  // namespace tessaro::shmlink
