/*
 * Turns a JSON object into an AccountRecord and a record back into JSON text. Both readers end in
 * entitlementsOf, which fetches members through small typed helpers and puts a default in place of
 * one that is not found, so a gap does not fail the whole record. The reader of service answers
 * first demands a positive id; the reader of saved text does not, because accountRecordText writes
 * none.
 */
#include "beatport/client/core/sign_in/account_record.h"

#include <algorithm>

namespace beatport {
namespace {

// Negative counts read as 0 and large ones stop at the 32-bit maximum: 5000000000 gives 4294967295
// instead of a wrapped number.
std::uint32_t countOf(const JsonNode* object, const char* key) {
  const JsonNode* member = getIntegerMember(object, key);
  if (member == nullptr || member->integer < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(member->integer, 4294967295LL));
}

bool flagOf(const JsonNode* object, const char* key) {
  const JsonNode* member = getBoolMember(object, key);
  return member != nullptr && member->boolean;
}

std::string textOf(const JsonNode* object, const char* key) {
  const JsonNode* member = getStringMember(object, key);
  return member != nullptr ? member->text : std::string();
}

AccountRecord entitlementsOf(const JsonNode* object) {
  AccountRecord record;
  record.maxDecks = countOf(object, "max_decks");
  record.maxOfflineTracks = countOf(object, "max_offline_tracks");
  record.subscriptionStart = textOf(object, "subscription_start");
  record.subscriptionEnd = textOf(object, "subscription_end");
  record.offlineAllowed = flagOf(object, "offline_allowed");
  const JsonNode* quality = getIntegerMember(object, "stream_quality");
  // A value outside 0 to 3 becomes 0, not the nearest end, so 4 reads as 0.
  record.qualityIndex = quality != nullptr && quality->integer >= 0 && quality->integer <= 3 ? static_cast<std::int32_t>(quality->integer) : 0;
  record.fullTrack = flagOf(object, "full_track");
  return record;
}

}  // namespace

std::optional<AccountRecord> accountRecordFromAnswer(const JsonNode* answer) {
  const JsonNode* id = getIntegerMember(answer, "id");
  // The id is checked here but not kept in the record; applyProfile reads it again for the user.
  if (id == nullptr || id->integer <= 0) return std::nullopt;
  return entitlementsOf(answer);
}

// The member names must match those entitlementsOf reads, or a value comes back as its default.
std::string accountRecordText(const AccountRecord& record) {
  JsonDocument document(newJsonNode(JsonType::Object));
  JsonNode* root = document.root();
  addJsonMember(root, "max_decks", newJsonInteger(record.maxDecks));
  addJsonMember(root, "max_offline_tracks", newJsonInteger(record.maxOfflineTracks));
  addJsonMember(root, "subscription_start", newJsonString(record.subscriptionStart));
  addJsonMember(root, "subscription_end", newJsonString(record.subscriptionEnd));
  JsonNode* offline = newJsonNode(JsonType::Boolean);
  offline->boolean = record.offlineAllowed;
  addJsonMember(root, "offline_allowed", offline);
  addJsonMember(root, "stream_quality", newJsonInteger(record.qualityIndex));
  JsonNode* full = newJsonNode(JsonType::Boolean);
  full->boolean = record.fullTrack;
  addJsonMember(root, "full_track", full);
  return printJson(*root);
}

std::optional<AccountRecord> accountRecordFromText(const std::string& text) {
  const JsonDocument document = parseJson(text);
  if (!document || document.root()->type != JsonType::Object) return std::nullopt;
  return entitlementsOf(document.root());
}

}  // namespace beatport
