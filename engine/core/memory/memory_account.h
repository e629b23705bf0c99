#pragma once
// Memory accounts: the engine books each of its large buffers in a process-wide ledger under a
// category, a kind and optionally an owner, for exactly as long as the buffer lives. Booking is
// lock-free per (category, kind); only the per-owner totals take a mutex.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::core::memory {

enum class Category : std::uint8_t {
  sources = 0,
  stems = 1,
  stretchInputs = 2,
  stretchPending = 3,
  streamCache = 4,
  liveCache = 5,
  chunkMaps = 6,
  plans = 7,
  output = 8,
  scratch = 9,
  stretcherState = 10,
  effectInstances = 11,
  effectsLibrary = 12,
  synthLines = 13,
  records = 14,
  other = 15,
};
inline constexpr int kCategoryCount = 16;

enum class Kind : std::uint8_t {
  heap = 0,
  mapped = 1,  // views of memory-mapped files
};
inline constexpr int kKindCount = 2;

// "sources", "stems", ...; "other" for every value outside 0 to 14.
const char* categoryName(Category category) noexcept;
// True for the categories whose byte counts are estimates rather than allocation sizes.
bool isEstimated(Category category) noexcept;
// "mapped" for mapped, "heap" for every other value.
const char* kindName(Kind kind) noexcept;

// The id of an owner name: 0 for an empty name; a new name gets the next free id (from 1).
// Names are never removed.
std::uint32_t ownerId(std::string_view name);

// One booked buffer. Move-only; moving moves the booking, the moved-from account is inactive.
class Account {
 public:
  Account() noexcept = default;
  // Books the bytes (count + 1). Throws std::bad_alloc only when a new owner entry cannot be made.
  Account(Category category, Kind kind, std::uint64_t bytes, std::uint32_t owner = 0);
  Account(Account&& other) noexcept;
  Account& operator=(Account&& other) noexcept;
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;
  ~Account() { release(); }

  // Removes the booking; a second call, or a call on an inactive account, does nothing.
  void release() noexcept;
  // Books the difference to the new size (count unchanged); nothing on an inactive account.
  void resize(std::uint64_t bytes);

  std::uint64_t bytes() const noexcept { return bytes_; }
  std::uint32_t owner() const noexcept { return owner_; }
  Category category() const noexcept { return category_; }
  Kind kind() const noexcept { return kind_; }
  bool active() const noexcept { return active_; }

 private:
  friend void recategorize(const std::shared_ptr<const std::vector<float>>& buffer, Category from,
                           Category to);

  std::uint64_t bytes_ = 0;
  std::uint32_t owner_ = 0;
  Category category_ = Category::other;
  Kind kind_ = Kind::heap;
  bool active_ = false;
};

// Moves the vector into a holder that books its capacity × 4 bytes (kind heap) until the last
// reference goes. Such buffers can later change category with recategorize.
std::shared_ptr<const std::vector<float>> share(std::vector<float> buffer, Category category,
                                                std::uint32_t owner);

// Moves the booking of a buffer made by share from one category to another; nothing when the
// pointer is empty, unknown, or its category is not `from`.
void recategorize(const std::shared_ptr<const std::vector<float>>& buffer, Category from, Category to);

namespace detail {
template <typename T>
struct BookedHolder {
  std::shared_ptr<const T> value;
  Account account;
};
}  // namespace detail

// Returns a pointer to the same object that also keeps a heap account of `bytes` alive until its
// last copy goes. An empty input comes back unchanged.
template <typename T>
std::shared_ptr<const T> booked(std::shared_ptr<const T> value, Category category, std::uint64_t bytes,
                                std::uint32_t owner) {
  if (!value) return value;
  const T* object = value.get();
  auto holder = std::make_shared<detail::BookedHolder<T>>(
      detail::BookedHolder<T>{std::move(value), Account(category, Kind::heap, bytes, owner)});
  return std::shared_ptr<const T>(std::move(holder), object);
}

}  // namespace tessaro::audio_engine::core::memory
