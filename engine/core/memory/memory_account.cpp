/*
 * Keeps running totals of memory in use, with peaks, per category and kind, and per owner as well.
 * An Account books its bytes when constructed and withdraws them on release, and every change goes
 * through book, which updates an atomic ledger cell first and then, under a mutex, the owner's
 * entry. Float buffers handed out by share carry their Account with them, and a table keyed by
 * buffer address lets recategorize move the booking while the buffer is in use.
 */
#include "engine/core/memory/memory_account.h"

#include <algorithm>
#include <unordered_map>

#include "engine/core/memory/memory_ledger.h"

namespace tessaro::audio_engine::core::memory {
namespace {

// Values past the last category are counted in the last one, which keeps array indexing in range.
int categoryIndex(Category category) noexcept {
  return std::min<int>(static_cast<int>(category), kCategoryCount - 1);
}

int kindIndex(Kind kind) noexcept { return kind == Kind::mapped ? 1 : 0; }

void raiseTo(std::atomic<std::int64_t>& maximum, std::int64_t value, std::atomic<std::int64_t>* countAtPeak,
             std::int64_t count) noexcept {
  std::int64_t seen = maximum.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
  // has stored one at least as high.
  while (value > seen) {
    if (maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
      if (countAtPeak != nullptr) countAtPeak->store(count, std::memory_order_relaxed);
      return;
    }
  }
}

// Maps a shared buffer's address to the Account beside it in the same SharedFloats. The pointers
// are not owned: an entry must go before its holder is deleted.
struct SharedBufferTable {
  std::mutex mutex;
  std::unordered_map<const void*, Account*> accounts;
};

SharedBufferTable& sharedBufferTable() {
  // Never destroyed, so buffers released during static destruction still find the table and its
  // mutex.
  static SharedBufferTable* table = new SharedBufferTable;
  return *table;
}

struct SharedFloats {
  std::vector<float> data;
  Account account;
};

}  // namespace

LedgerCell& ledgerCell(Category category, Kind kind) noexcept {
  static LedgerCell cells[kCategoryCount][kKindCount];
  return cells[categoryIndex(category)][kindIndex(kind)];
}

OwnerTable& ownerTable() {
  static OwnerTable* table = new OwnerTable;
  return *table;
}

void book(Category category, Kind kind, std::uint32_t owner, std::int64_t delta, std::int64_t countChange) {
  LedgerCell& cell = ledgerCell(category, kind);
  // fetch_add returns the old value, hence the added change. The count is updated before the bytes
  // so that a new peak is recorded with this booking included: 100 bytes in 1 block plus 50 in
  // another gives peak 150 with count 2.
  const std::int64_t count = countChange != 0
                                 ? cell.count.fetch_add(countChange, std::memory_order_relaxed) + countChange
                                 : cell.count.load(std::memory_order_relaxed);
  const std::int64_t value = cell.current.fetch_add(delta, std::memory_order_relaxed) + delta;
  raiseTo(cell.peak, value, &cell.countAtPeak, count);
  raiseTo(cell.windowPeak, value, nullptr, 0);
  if (owner == 0 || delta == 0) return;
  OwnerTable& table = ownerTable();
  std::lock_guard lock(table.mutex);
  // The key uses the clamped indices, so owner entries and ledger cells agree on the category.
  const auto key = std::make_tuple(owner, static_cast<Category>(categoryIndex(category)),
                                   static_cast<Kind>(kindIndex(kind)));
  // An entry stays at 0 (owners are as few as their names, which stay too): a render thread whose
  // blocks move between categories would otherwise free and make it block by block.
  auto [entry, inserted] = table.bytesByOwner.try_emplace(key, 0);
  entry->second += delta;
}

const char* categoryName(Category category) noexcept {
  static constexpr const char* names[kCategoryCount] = {
      "sources",        "stems",           "stretchInputs",  "stretchPending", "streamCache", "liveCache",
      "chunkMaps",      "plans",           "output",         "scratch",        "stretcherState",
      "effectInstances", "effectsLibrary", "synthLines",     "records",        "other"};
  return names[categoryIndex(category)];
}

bool isEstimated(Category category) noexcept {
  return category == Category::stretcherState || category == Category::effectInstances ||
         category == Category::effectsLibrary;
}

const char* kindName(Kind kind) noexcept { return kind == Kind::mapped ? "mapped" : "heap"; }

std::uint32_t ownerId(std::string_view name) {
  if (name.empty()) return 0;
  OwnerTable& table = ownerTable();
  std::lock_guard lock(table.mutex);
  std::string key(name);
  if (auto found = table.index.find(key); found != table.index.end()) return found->second;
  // The id is the name's position in names, so entries there must not be removed or reordered.
  const auto id = static_cast<std::uint32_t>(table.names.size());
  table.names.push_back(key);
  table.index.emplace(std::move(key), id);
  return id;
}

Account::Account(Category category, Kind kind, std::uint64_t bytes, std::uint32_t owner)
    : bytes_(bytes), owner_(owner), category_(category), kind_(kind) {
  book(category_, kind_, owner_, static_cast<std::int64_t>(bytes_), 1);
  active_ = true;
}

// The booking changes hands without touching the ledger; clearing active_ in the source keeps it
// from being withdrawn twice.
Account::Account(Account&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)),
      owner_(other.owner_),
      category_(other.category_),
      kind_(other.kind_),
      active_(std::exchange(other.active_, false)) {}

Account& Account::operator=(Account&& other) noexcept {
  if (this == &other) return *this;
  // The old booking is withdrawn before its fields are overwritten; without the self-check above,
  // this would drop the account's own booking.
  release();
  bytes_ = std::exchange(other.bytes_, 0);
  owner_ = other.owner_;
  category_ = other.category_;
  kind_ = other.kind_;
  active_ = std::exchange(other.active_, false);
  return *this;
}

void Account::release() noexcept {
  if (!active_) return;
  // Cleared first, so a repeated release does nothing.
  active_ = false;
  try {
    book(category_, kind_, owner_, -static_cast<std::int64_t>(bytes_), -1);
  } catch (...) {
    // Only the owner entry can fail (it is being shrunk, so in practice never); the cell is updated.
  }
  bytes_ = 0;
}

void Account::resize(std::uint64_t bytes) {
  if (!active_ || bytes == bytes_) return;
  // Books only the difference and leaves the count alone: going from 1000 to 400 bytes books -600.
  book(category_, kind_, owner_, static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(bytes_), 0);
  bytes_ = bytes;
}

std::shared_ptr<const std::vector<float>> share(std::vector<float> buffer, Category category,
                                                std::uint32_t owner) {
  // Capacity, not size, is what the vector holds on the heap: room for 1024 floats books 4096
  // bytes even if fewer are in use.
  const std::uint64_t bytes = static_cast<std::uint64_t>(buffer.capacity()) * sizeof(float);
  auto* holder = new SharedFloats{std::move(buffer), Account()};
  std::shared_ptr<SharedFloats> owned;
  try {
    holder->account = Account(category, Kind::heap, bytes, owner);
    owned = std::shared_ptr<SharedFloats>(holder, [](SharedFloats* dying) {
      {
        SharedBufferTable& table = sharedBufferTable();
        std::lock_guard lock(table.mutex);
        table.accounts.erase(&dying->data);
      }
      delete dying;
    });
  } catch (...) {
    delete holder;
    throw;
  }
  {
    SharedBufferTable& table = sharedBufferTable();
    std::lock_guard lock(table.mutex);
    table.accounts[&holder->data] = &holder->account;
  }
  // The result points at the vector but shares ownership of the whole holder, so the Account lives
  // until the last reference goes. Its get() is the table's key.
  return std::shared_ptr<const std::vector<float>>(std::move(owned), &holder->data);
}

void recategorize(const std::shared_ptr<const std::vector<float>>& buffer, Category from, Category to) {
  if (!buffer) return;
  SharedBufferTable& table = sharedBufferTable();
  std::lock_guard lock(table.mutex);
  const auto found = table.accounts.find(buffer.get());
  // Buffers that did not come from share have no entry and are left alone.
  if (found == table.accounts.end()) return;
  Account& account = *found->second;
  // With the lock held, a second request for the same move finds the category already changed and
  // books nothing.
  if (account.category_ != from) return;
  if (account.active_ && to != from) {
    const auto bytes = static_cast<std::int64_t>(account.bytes_);
    // book takes the owner table's mutex while this table's is held, so no code may lock the two
    // in the opposite order.
    book(from, account.kind_, account.owner_, -bytes, -1);
    account.category_ = to;
    book(to, account.kind_, account.owner_, bytes, 1);
  } else {
    account.category_ = to;
  }
}

}  // namespace tessaro::audio_engine::core::memory
