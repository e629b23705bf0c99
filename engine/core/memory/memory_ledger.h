#pragma once
// The process-wide ledger behind memory accounts and reports (internal to this folder).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/core/memory/memory_account.h"

namespace tessaro::audio_engine::core::memory {

struct LedgerCell {
  std::atomic<std::int64_t> current{0};
  std::atomic<std::int64_t> peak{0};
  std::atomic<std::int64_t> count{0};
  std::atomic<std::int64_t> windowPeak{0};
  std::atomic<std::int64_t> countAtPeak{0};
};

struct OwnerTable {
  std::mutex mutex;
  std::vector<std::string> names{std::string()};
  std::unordered_map<std::string, std::uint32_t> index;
  std::map<std::tuple<std::uint32_t, Category, Kind>, std::int64_t> bytesByOwner;
};

LedgerCell& ledgerCell(Category category, Kind kind) noexcept;
OwnerTable& ownerTable();

// The one operation behind every change: delta bytes and countChange bookings under
// (category, kind, owner).
void book(Category category, Kind kind, std::uint32_t owner, std::int64_t delta, std::int64_t countChange);

}  // namespace tessaro::audio_engine::core::memory
