#pragma once
// How many descriptors of held files the process keeps open at once. A mix holds a file for each
// of its tracks for as long as it is loaded, which a long one could otherwise take to the process's
// limit, failing every other open of the process (an output file, a tag edit). Past a quarter of
// the limit the descriptors that no read uses and that were used least recently are closed; each is
// opened again when it is read next (HeldDescriptor).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tessaro::media {

class HeldDescriptor;

class DescriptorBudget {
 public:
  static DescriptorBudget& process();

  // The descriptor was opened (or opened again) and counts from now on; closes the idle ones that
  // were used least recently while more are open than the budget allows. Without memory for its
  // lists it counts the descriptor where it can and closes none.
  void opened(const HeldDescriptor& descriptor) noexcept;
  // The descriptor is closed for good and no longer counts.
  void closed(const HeldDescriptor& descriptor) noexcept;
  // A number that grows with every use of any descriptor: what orders them by their last use.
  std::uint64_t nextUse() noexcept { return uses_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Held descriptors open now.
  std::size_t openCount() const;
  // How many may stay open under a soft limit of the process's descriptors.
  static std::size_t allowedUnder(std::uint64_t softLimit) noexcept;

 private:
  mutable std::mutex mutex_;
  std::vector<const HeldDescriptor*> open_;
  std::atomic<std::uint64_t> uses_{0};
};

}  // namespace tessaro::media
