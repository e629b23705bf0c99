/*
 * Starts typed-array copies that run on a pool thread and report through a promise. Each exported
 * function fixes an element type and goes through readAsync or writeAsync, which check the
 * arguments and find the mapped segment, then startCopy, which checks the range, fills a buffer
 * and queues an ArrayCopyWorker. Bad arguments and ranges throw at the call, while a failed buffer
 * allocation rejects the promise.
 */
#include "util-addons/shmlink/async_copy_functions.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "util-addons/shmlink/array_copy_worker.h"
#include "util-addons/shmlink/arguments.h"
#include "util-addons/shmlink/segment_functions.h"
#include "util-addons/shmlink/segment_range.h"

namespace tessaro::shmlink {
namespace {

template <class Element>
Napi::Value startCopy(Napi::Env env, const Segment& segment, std::uint64_t offset, std::uint64_t count,
                      typename ArrayCopyWorker<Element>::Direction direction, const Element* source) {
  using Worker = ArrayCopyWorker<Element>;
  // Runs before the allocation, so an impossible length is refused without reserving memory for
  // it. The 64-bit products cannot wrap for 32-bit arguments: 4294967295 floats are 17179869180
  // bytes.
  checkSegmentRange(env, segment, offset * sizeof(Element), count * sizeof(Element));
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  std::unique_ptr<Worker> worker;
  try {
    // A null source means a read and gives zeroed elements. A write copies the caller's data now,
    // on the JavaScript thread, so later changes to the array do not reach the segment.
    std::vector<Element> buffer = source == nullptr ? std::vector<Element>(count)
                                                    : std::vector<Element>(source, source + count);
    worker = std::make_unique<Worker>(env, deferred, segment.view, offset, count, direction, std::move(buffer));
  } catch (const std::bad_alloc&) {
    const char* kind = direction == Worker::Direction::read ? "read" : "write";
    deferred.Reject(Napi::Error::New(env, std::string("Out of memory allocating shmlink ") + kind +
                                              " buffer of " + std::to_string(count * sizeof(Element)) + " bytes")
                        .Value());
    return deferred.Promise();
  }
  // If Queue throws, the unique_ptr still deletes the worker. Completion runs on this same thread,
  // so it cannot delete the worker before release.
  worker->Queue();
  worker.release();  // deleted by its own completion step
  return deferred.Promise();
}

template <class Element>
Napi::Value readAsync(const Napi::CallbackInfo& info) {
  requireArguments(info, {Kind::number, Kind::number, Kind::number}, "Expected (number fd, number offset, number length)");
  // The reference is used during this call only; the worker keeps its own share of the view.
  const Segment& segment = mappedSegmentArgument(info, 0);
  return startCopy<Element>(info.Env(), segment, uint32Argument(info, 1), uint32Argument(info, 2),
                            ArrayCopyWorker<Element>::Direction::read, nullptr);
}

template <class Element>
Napi::Value writeAsync(const Napi::CallbackInfo& info, Kind arrayKind, const char* expected) {
  requireArguments(info, {Kind::number, arrayKind, Kind::number}, expected);
  const Segment& segment = mappedSegmentArgument(info, 0);
  const auto data = info[1].As<Napi::TypedArrayOf<Element>>();
  // The count comes from the array, so argument 2 is the offset here, where readAsync takes it
  // from argument 1.
  return startCopy<Element>(info.Env(), segment, uint32Argument(info, 2), data.ElementLength(),
                            ArrayCopyWorker<Element>::Direction::write, data.Data());
}

}  // namespace

Napi::Value getFloatArrayAsync(const Napi::CallbackInfo& info) { return readAsync<float>(info); }

Napi::Value setFloatArrayAsync(const Napi::CallbackInfo& info) {
  return writeAsync<float>(info, Kind::float32Array, "Expected (number fd, Float32Array data, number offset)");
}

Napi::Value getUint8ArrayAsync(const Napi::CallbackInfo& info) { return readAsync<std::uint8_t>(info); }

Napi::Value setUint8ArrayAsync(const Napi::CallbackInfo& info) {
  return writeAsync<std::uint8_t>(info, Kind::uint8Array, "Expected (number fd, Uint8Array data, number offset)");
}

}  // namespace tessaro::shmlink
