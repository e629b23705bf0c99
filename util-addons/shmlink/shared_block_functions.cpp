/*
 * Turns the JavaScript calls on shared blocks into work on SharedBlockRegistry, whose numeric ids
 * stand for the blocks on the JavaScript side. Allocating and opening check the size, obtain the
 * memory and then meet in mapAndRegister, which maps it and returns the id. The copy functions
 * resolve their arguments to memory, test both ranges with floatRangeFits and move the data with
 * copyFloats before they return. Failures leave as thrown Napi errors.
 */
#include "util-addons/shmlink/shared_block_functions.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "util-addons/shmlink/arguments.h"
#include "util-addons/shmlink/segment_functions.h"
#include "util-addons/shmlink/shared_block_registry.h"

namespace tessaro::shmlink {
namespace {

using platform::os::CreateMode;
using platform::os::MappedView;
using platform::os::NamedSharedMemory;

constexpr const char* kNameAndBytes = "Expected (string name, number bytes)";

SharedBlockRegistry& registry() { return SharedBlockRegistry::instance(); }

// The errno of a failed platform call; a name that cannot be a POSIX object name is EINVAL.
int errorNumber(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().value();
  return EINVAL;
}

// The number follows the text directly, so callers end the text with a space: code 13 gives "Could
// not open shared block: error 13".
Napi::Error errorWithCode(Napi::Env env, const std::string& text, int code) {
  return Napi::Error::New(env, text + std::to_string(code));
}

// The sign is tested first because the cast below would turn -1 into a huge unsigned size. The
// limit is read on each call, so a change made by setSharedBlockLimits applies from the next block
// on. A size equal to the limit passes.
void checkBlockSize(Napi::Env env, std::int64_t size) {
  if (size <= 0) throw Napi::Error::New(env, "Shared block size must be greater than zero");
  const std::uint64_t limit = registry().stats().maxBlockBytes;
  if (static_cast<std::uint64_t>(size) > limit) {
    throw Napi::Error::New(env, "Shared block size " + std::to_string(size) + " exceeds per-block limit " +
                                    std::to_string(limit));
  }
}

// Built from a fresh snapshot after the refusal, so the figure in use can differ from the one that
// caused it when another environment allocates or releases in between.
Napi::Error totalLimitError(Napi::Env env, std::int64_t bytes) {
  const SharedBlockRegistry::Stats stats = registry().stats();
  return Napi::Error::New(env, "Shared block allocation of " + std::to_string(bytes) + " bytes would exceed total limit " +
                                   std::to_string(stats.maxTotalBytes) + " (in use: " + std::to_string(stats.totalBytes) +
                                   ")");
}

// Checks the argument itself because retainSharedBlock and releaseSharedBlock come here without
// requireArguments. Another environment's id gives the same error as an unknown one. The reference
// points into the registry and ends with the block's last release.
SharedBlock& blockArgument(const Napi::CallbackInfo& info, std::size_t index) {
  if (index >= info.Length() || !info[index].IsNumber()) {
    throw Napi::TypeError::New(info.Env(), "Expected (number blockId)");
  }
  const std::int32_t id = int32Argument(info, index);
  SharedBlock* block = registry().find(info.Env(), id);
  if (block == nullptr) throw Napi::Error::New(info.Env(), "Shared block not found: " + std::to_string(id));
  return *block;
}

// Maps the whole block and registers it for this environment; the memory is closed again when
// mapping fails, or when `withinTotal` and the total limit refuses it.
Napi::Value mapAndRegister(Napi::Env env, NamedSharedMemory memory, std::int64_t bytes, bool withinTotal) {
  SharedBlock block;
  try {
    // Mapping comes before the move below, while `memory` still holds the descriptor.
    block.view = MappedView::map(memory.fd(), static_cast<std::uint64_t>(bytes));
  } catch (const std::system_error& error) {
    throw errorWithCode(env, "Could not map shared block (size=" + std::to_string(bytes) + "): error ",
                        error.code().value());
  }
  block.memory = std::move(memory);
  block.size = static_cast<std::uint64_t>(bytes);
  // The block is passed by value, so after a refusal there is nothing left to undo here.
  const std::optional<std::int32_t> id = registry().add(env, std::move(block), withinTotal);
  if (!id) throw totalLimitError(env, bytes);
  return Napi::Number::New(env, *id);
}

// Offsets and counts in floats: all non-negative, and both ranges within their sides.
bool floatRangeFits(std::uint64_t sourceFloats, std::uint64_t destinationFloats, std::int64_t sourceOffset,
                    std::int64_t destinationOffset, std::int64_t count) noexcept {
  // Negative values must be rejected before the casts: an offset of -1 with a count of 1 would
  // wrap to 0 and pass the comparisons below.
  if (sourceOffset < 0 || destinationOffset < 0 || count < 0) return false;
  // Two non-negative 64-bit signed values never overflow as an unsigned sum.
  const auto n = static_cast<std::uint64_t>(count);
  // With 10 source floats, offset 6 and count 4 reach 10 and fit, while offset 7 reaches 11 and
  // fails. A count of 0 fits even at an offset equal to the length.
  return static_cast<std::uint64_t>(sourceOffset) + n <= sourceFloats &&
         static_cast<std::uint64_t>(destinationOffset) + n <= destinationFloats;
}

// Offsets advance in floats through pointer arithmetic; only the count is scaled to bytes. Callers
// must have passed floatRangeFits, since no range is checked here.
void copyFloats(float* destination, std::int64_t destinationOffset, const float* source, std::int64_t sourceOffset,
                std::int64_t count) {
  // An empty Float32Array may have a null data pointer, which memmove must not be given even for
  // zero bytes.
  if (count > 0) std::memmove(destination + destinationOffset, source + sourceOffset, count * sizeof(float));
}

}  // namespace

// Both limits are tested before the name is created, so a request refused at that stage leaves no
// shared memory object behind.
Napi::Value allocSharedBlock(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::string, Kind::number}, kNameAndBytes);
  Napi::Env env = info.Env();
  const std::string name = stringArgument(info, 0);
  const std::int64_t bytes = int64Argument(info, 1);
  checkBlockSize(env, bytes);
  // Checked again when the block is registered, since another environment may allocate meanwhile.
  if (!registry().fitsTotal(static_cast<std::uint64_t>(bytes))) throw totalLimitError(env, bytes);
  NamedSharedMemory memory;
  try {
    memory = NamedSharedMemory::create(name, static_cast<std::uint64_t>(bytes), CreateMode::mustBeNew);
  } catch (const std::exception& error) {
    const int code = errorNumber(error);
    // mustBeNew makes a name in use fail instead of sharing its memory; that case is reported with
    // the name, other failures with their number.
    if (code == EEXIST) throw Napi::Error::New(env, "Shared block name already exists: " + name);
    throw errorWithCode(env, "Could not create shared block mapping: error ", code);
  }
  return mapAndRegister(env, std::move(memory), bytes, true);
}

// The total limit does not refuse an opened block, yet its size is still counted. With a total
// limit of 100 and 90 in use, opening 20 brings the total to 110, and allocations then fail until
// enough is released.
Napi::Value openSharedBlock(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::string, Kind::number}, kNameAndBytes);
  Napi::Env env = info.Env();
  const std::int64_t bytes = int64Argument(info, 1);
  checkBlockSize(env, bytes);
  NamedSharedMemory memory;
  try {
    memory = NamedSharedMemory::open(stringArgument(info, 0));
  } catch (const std::exception& error) {
    throw errorWithCode(env, "Could not open shared block: error ", errorNumber(error));
  }
  return mapAndRegister(env, std::move(memory), bytes, false);
}

Napi::Value retainSharedBlock(const Napi::CallbackInfo& info) {
  SharedBlock& block = blockArgument(info, 0);
  // The count changes through the reference, without the registry's lock, which relies on a block
  // being used only by its own environment. A new block starts at 1, so the first retain returns
  // 2.
  return Napi::Number::New(info.Env(), ++block.referenceCount);
}

Napi::Value releaseSharedBlock(const Napi::CallbackInfo& info) {
  // Called only for its errors: release answers 0 for an unknown id as well as for the last
  // reference dropped. With this check first, a result of 0 means that the block is gone.
  blockArgument(info, 0);
  return Napi::Number::New(info.Env(), registry().release(info.Env(), int32Argument(info, 0)));
}

Napi::Value copyFromSharedBlock(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number, Kind::float32Array, Kind::number, Kind::number},
                   "Expected (number blockId, number srcFloatOffset, Float32Array dest, number destFloatOffset, "
                   "number floatCount)");
  const SharedBlock& block = blockArgument(info, 0);
  const std::int64_t sourceOffset = int64Argument(info, 1);
  auto destination = info[2].As<Napi::Float32Array>();
  const std::int64_t destinationOffset = int64Argument(info, 3);
  const std::int64_t count = int64Argument(info, 4);
  // The block is the source here, so its float count goes first; copyToSharedBlock passes the two
  // lengths the other way round.
  if (!floatRangeFits(block.floatCount(), destination.ElementLength(), sourceOffset, destinationOffset, count)) {
    throw Napi::RangeError::New(info.Env(), "copyFromSharedBlock out of range (src " + std::to_string(sourceOffset) +
                                                " + " + std::to_string(count) + " of " +
                                                std::to_string(block.floatCount()) + ", dest " +
                                                std::to_string(destinationOffset) + " of " +
                                                std::to_string(destination.ElementLength()) + ")");
  }
  copyFloats(destination.Data(), destinationOffset, block.floats(), sourceOffset, count);
  return Napi::Boolean::New(info.Env(), true);
}

// Argument 1 is the offset into the block, as in copyFromSharedBlock, but here that makes it the
// destination offset.
Napi::Value copyToSharedBlock(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number, Kind::float32Array, Kind::number, Kind::number},
                   "Expected (number blockId, number destFloatOffset, Float32Array src, number srcFloatOffset, "
                   "number floatCount)");
  SharedBlock& block = blockArgument(info, 0);
  const std::int64_t destinationOffset = int64Argument(info, 1);
  auto source = info[2].As<Napi::Float32Array>();
  const std::int64_t sourceOffset = int64Argument(info, 3);
  const std::int64_t count = int64Argument(info, 4);
  if (!floatRangeFits(source.ElementLength(), block.floatCount(), sourceOffset, destinationOffset, count)) {
    throw Napi::RangeError::New(info.Env(), "copyToSharedBlock out of range (dest " +
                                                std::to_string(destinationOffset) + " + " + std::to_string(count) +
                                                " of " + std::to_string(block.floatCount()) + ", src " +
                                                std::to_string(sourceOffset) + " of " +
                                                std::to_string(source.ElementLength()) + ")");
  }
  copyFloats(block.floats(), destinationOffset, source.Data(), sourceOffset, count);
  return Napi::Boolean::New(info.Env(), true);
}

// Copies straight from segment to block, with no JavaScript array in between. Each handle is
// followed by its own offset, so the block id is argument 2, and the segment must already be
// mapped.
Napi::Value copySharedMemoryToBlock(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number, Kind::number, Kind::number, Kind::number},
                   "Expected (number fd, number srcFloatOffset, number blockId, number destFloatOffset, "
                   "number floatCount)");
  const Segment& segment = mappedSegmentArgument(info, 0);
  SharedBlock& block = blockArgument(info, 2);
  const std::int64_t sourceOffset = int64Argument(info, 1);
  const std::int64_t destinationOffset = int64Argument(info, 3);
  const std::int64_t count = int64Argument(info, 4);
  // The division drops a partial float at the end: a 10-byte segment offers 2 floats, and its last
  // 2 bytes are out of reach here.
  const std::uint64_t segmentFloats = segment.size / sizeof(float);
  if (!floatRangeFits(segmentFloats, block.floatCount(), sourceOffset, destinationOffset, count)) {
    throw Napi::RangeError::New(info.Env(), "copySharedMemoryToBlock out of range (src " +
                                                std::to_string(sourceOffset) + " + " + std::to_string(count) +
                                                " of " + std::to_string(segmentFloats) + ", dest " +
                                                std::to_string(destinationOffset) + " of " +
                                                std::to_string(block.floatCount()) + ")");
  }
  copyFloats(block.floats(), destinationOffset, reinterpret_cast<const float*>(segment.data()), sourceOffset, count);
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value sharedBlockStats(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // One snapshot taken under the lock, so the four figures belong to the same moment.
  const SharedBlockRegistry::Stats counts = registry().stats();
  Napi::Object stats = Napi::Object::New(env);
  // JavaScript numbers are doubles, which hold whole byte counts exactly up to 2^53.
  stats.Set("blockCount", Napi::Number::New(env, static_cast<double>(counts.blockCount)));
  stats.Set("totalBytes", Napi::Number::New(env, static_cast<double>(counts.totalBytes)));
  stats.Set("maxBlockBytes", Napi::Number::New(env, static_cast<double>(counts.maxBlockBytes)));
  stats.Set("maxTotalBytes", Napi::Number::New(env, static_cast<double>(counts.maxTotalBytes)));
  return stats;
}

Napi::Value setSharedBlockLimits(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsObject()) {
    throw Napi::TypeError::New(info.Env(), "Expected ({ maxBlockBytes?, maxTotalBytes? })");
  }
  const Napi::Object options = info[0].As<Napi::Object>();
  // Only a positive number changes a limit; anything else leaves it as it is.
  const auto positiveLimit = [&options](const char* key) -> std::int64_t {
    if (!options.Has(key)) return 0;
    const Napi::Value value = options.Get(key);
    return value.IsNumber() ? value.As<Napi::Number>().Int64Value() : 0;
  };
  // Zero stands for no change, which also covers a fraction such as 0.5, since the conversion to
  // an integer truncates it.
  if (const std::int64_t bytes = positiveLimit("maxBlockBytes"); bytes > 0) {
    registry().setMaxBlockBytes(static_cast<std::uint64_t>(bytes));
  }
  // A total limit set below what is in use closes nothing; it only makes allocations fail until
  // the usage has dropped.
  if (const std::int64_t bytes = positiveLimit("maxTotalBytes"); bytes > 0) {
    registry().setMaxTotalBytes(static_cast<std::uint64_t>(bytes));
  }
  return info.Env().Undefined();
}

}  // namespace tessaro::shmlink
