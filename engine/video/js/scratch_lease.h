#pragma once
// One call's hold on an instance's scratch storage, from the conversion of its list to its GL call.
// Converting a list runs JavaScript (an element's valueOf, a getter), which may call back into the
// same instance: the call that holds the storage has taken it out of the instance, so a call made
// meanwhile converts into storage of its own and can neither move nor free the storage that the
// first call's pointer points into. The larger of the two is kept for later calls.
#include <utility>
#include <vector>

namespace tessaro::audio_engine::video::js {

template <typename Element>
class ScratchLease {
 public:
  // A moved-from vector is empty: a call made during the lease finds no storage to reuse.
  explicit ScratchLease(std::vector<Element>& home) : home_(home), storage_(std::move(home)) {}
  ~ScratchLease() {
    if (storage_.capacity() >= home_.capacity()) home_ = std::move(storage_);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  std::vector<Element>& storage() { return storage_; }

 private:
  std::vector<Element>& home_;
  std::vector<Element> storage_;
};

}  // namespace tessaro::audio_engine::video::js
