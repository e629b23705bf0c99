/*
 * Writes the files of a signed-in user into a data folder, so that a later client can find a saved
 * login there. The account is checked first, then a real client supplies the identifiers and keys,
 * and the files are written last.
 */
#include "beatport-addon/sign-in/tests/saved_login.h"

#include <stdexcept>

#include "beatport/client/core/client.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/sign_in/account_record.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/json/json_node.h"
#include "beatport/client/store/state_files.h"

namespace beatport::testing {

// The default account, named after the id: user 7 becomes "dj7".
nlohmann::json savedAccount(std::uint64_t userId) {
  return {{"id", userId},
          {"username", "dj" + std::to_string(userId)},
          {"max_decks", 4},
          {"max_offline_tracks", 10},
          {"stream_quality", 1},
          {"full_track", true},
          {"offline_allowed", true},
          {"subscription_start", "2024-01-01"},
          {"subscription_end", "2030-01-01"}};
}

void saveLogin(const std::string& dataFolder, const SavedLogin& login) {
  const nlohmann::json account = login.account.is_null() ? savedAccount(login.userId) : login.account;
  // The order matters: on a const JSON object, reading a key that is absent is undefined, so
  // contains must come before the comparison.
  if (!account.is_object() || !account.contains("id") || account["id"] != login.userId) {
    throw std::runtime_error("the account answer's \"id\" is not the user id");
  }
  // A client on the folder makes its device identifier and secret, as a first run does.
  client owner(login.kind, login.clientId.c_str(), "", nullptr, 0, nullptr, nullptr, "tessaro://signed-in", dataFolder.c_str());
  client_impl& impl = owner.impl();
  if (!impl.folderSecret) throw std::runtime_error("the data folder's secret cannot be made");
  // The keys depend on the folder's secret and the device identifier, so they have to come from
  // this client's impl. The user key also takes the user id.
  const StateKey clientKey = deriveClientKey(*impl.folderSecret, impl.keyMaterial, impl.clientId, impl.deviceId);
  const StateKey userKey = deriveUserKey(*impl.folderSecret, impl.keyMaterial, impl.clientId, impl.deviceId, login.userId);
  const std::string userFolder = impl.userFolderOf(login.userId);
  const JsonDocument answer = parseJson(account.dump());
  const auto record = accountRecordFromAnswer(answer.root());
  // User id 0 passes the equality check above, so an id that is not above 0 is refused here.
  if (!record) throw std::runtime_error("the account answer needs an \"id\" above 0");
  // The folder comes first because three of the files go into it. The chain stops at the first
  // failure and leaves what was already written. The two u.txt files differ: the outer one holds
  // the user id, the inner one the account JSON.
  const bool written = makePrivateFolder(userFolder) && writeStateFile(clientKey, joinPath(dataFolder, "u.txt"), std::to_string(login.userId)) &&
                       writeStateFile(clientKey, joinPath(dataFolder, "v.txt"), login.version) &&
                       writePrivateFile(joinPath(userFolder, "u.txt"), account.dump()) &&
                       writeStateFile(userKey, joinPath(userFolder, "r.txt"), login.refreshToken) &&
                       writeStateFile(userKey, joinPath(userFolder, "l.txt"), accountRecordText(*record));
  if (!written) throw std::runtime_error("the saved login could not be written");
}

}  // namespace beatport::testing
