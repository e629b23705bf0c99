#pragma once
// The signed-in account's entitlements, read from the account answer ("/my/account/"):
//   "id" (integer above 0), "username", "max_decks", "max_offline_tracks", "stream_quality" (0 to 3),
//   "full_track", "offline_allowed", "subscription_start", "subscription_end".
// Missing entitlements read as 0, false and empty. The record is also kept enciphered as "l.txt"
// of the user folder for offline sign-in.
#include <cstdint>
#include <optional>
#include <string>

#include "beatport/client/json/json_node.h"

namespace beatport {

// The most decks an account may have: the asset store sizes its table of open readers by it, so a
// larger count from the service is refused rather than reserved.
inline constexpr std::uint32_t kMaxAccountDecks = 1024;

// The sign-in error of an account whose deck count is above kMaxAccountDecks.
inline constexpr const char* kDecksOutOfRange = "The account's number of decks is out of range (at most 1024).";

struct AccountRecord {
  std::uint32_t maxDecks = 0;
  std::uint32_t maxOfflineTracks = 0;
  std::string subscriptionStart;
  std::string subscriptionEnd;
  bool offlineAllowed = false;
  std::int32_t qualityIndex = 0;
  bool fullTrack = false;
};

// The record of an account answer; empty without an object holding an "id" above 0.
std::optional<AccountRecord> accountRecordFromAnswer(const JsonNode* answer);
// The record's own text (a JSON object of the same members) and back.
std::string accountRecordText(const AccountRecord& record);
std::optional<AccountRecord> accountRecordFromText(const std::string& text);

}  // namespace beatport
