// The data folder's state files: enciphered texts (the last user, the version, the refresh token),
// the saved account record, and stored analytics events. Deciphering anything must fail cleanly,
// and what the library enciphers must decipher to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "beatport/client/core/sign_in/account_record.h"
#include "beatport/client/store/event_store.h"
#include "beatport/client/store/state_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace beatport;
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const StateKey key = [] {
    StateKey fixed;
    for (std::size_t i = 0; i < fixed.bytes().size(); ++i) fixed.bytes()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return fixed;
  }();
  decipherText(key, text);
  decipherText(deriveEventKey(1700000000), text);
  const std::string decoded = base64UrlDecode(text);
  if (base64UrlDecode(base64UrlEncode(decoded)) != decoded) std::abort();
  if (decipherText(key, encipherText(key, text)) != text) std::abort();
  if (auto record = accountRecordFromText(text)) {
    // A saved record reads back as itself once its texts hold nothing the reader drops (\u0000).
    const auto again = accountRecordFromText(accountRecordText(*record));
    if (!again) std::abort();
    const std::string saved = accountRecordText(*again);
    const auto third = accountRecordFromText(saved);
    if (!third || accountRecordText(*third) != saved || again->maxDecks != record->maxDecks ||
        again->offlineAllowed != record->offlineAllowed || again->qualityIndex != record->qualityIndex) {
      std::abort();
    }
  }
  StoredEventError error = StoredEventError::None;
  if (auto event = readStoredEvent(text, error)) {
    if (!isEventPath(event->uri)) std::abort();
  }
  return 0;
}
