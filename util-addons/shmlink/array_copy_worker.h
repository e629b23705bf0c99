#pragma once
// Copies between a segment's view and the worker's own buffer on a pool thread; the JavaScript
// arrays are touched only on the JavaScript thread. The worker shares ownership of the view, so a
// close or a new map of the segment while the copy is pending never unmaps the memory it copies.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <napi.h>

#include "platform/os/memory/shared_memory.h"
#include "util-addons/shared/safe_async_worker.h"

namespace tessaro::shmlink {

template <class Element>
class ArrayCopyWorker : public util_addons::SafeAsyncWorker {
 public:
  enum class Direction { read, write };

  // `offset` and `count` are in elements; `buffer` holds `count` elements (zeroed for a read, the
  // data to write for a write).
  ArrayCopyWorker(Napi::Env env, Napi::Promise::Deferred promise,
                  std::shared_ptr<const platform::os::MappedView> view, std::uint64_t offset, std::uint64_t count,
                  Direction direction, std::vector<Element> buffer)
      : SafeAsyncWorker(env),
        promise_(promise),
        view_(std::move(view)),
        offset_(offset),
        count_(count),
        direction_(direction),
        buffer_(std::move(buffer)) {}

 protected:
  util_addons::SettleOnceDeferred& CompletionPromise() override { return promise_; }

  void Execute() override {
    if (count_ == 0) return;
    char* position = static_cast<char*>(view_->data()) + offset_ * sizeof(Element);
    if (direction_ == Direction::read) {
      std::memcpy(buffer_.data(), position, byteCount());
    } else {
      std::memcpy(position, buffer_.data(), byteCount());
    }
  }

  void OnOK() override {
    Napi::Env env = Env();
    if (direction_ == Direction::write) {
      promise_.Resolve(env.Undefined());
      return;
    }
    Napi::ArrayBuffer result = Napi::ArrayBuffer::New(env, byteCount());
    if (count_ > 0) std::memcpy(result.Data(), buffer_.data(), byteCount());
    promise_.Resolve(Napi::TypedArrayOf<Element>::New(env, count_, result, 0));
  }

  void OnError(const Napi::Error& error) override { promise_.Reject(error.Value()); }

 private:
  std::size_t byteCount() const noexcept { return count_ * sizeof(Element); }

  util_addons::SettleOnceDeferred promise_;
  std::shared_ptr<const platform::os::MappedView> view_;
  std::uint64_t offset_;
  std::uint64_t count_;
  Direction direction_;
  std::vector<Element> buffer_;
};

using FloatArrayWorker = ArrayCopyWorker<float>;
using Uint8ArrayWorker = ArrayCopyWorker<std::uint8_t>;

}  // namespace tessaro::shmlink
