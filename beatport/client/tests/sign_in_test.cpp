// Sign-in, tokens and sign-out against the scripted account service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/sign_in/code_verifier_slot.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/state_files.h"
#include "beatport/client/tests/client_harness.h"
#include "beatport/client/tests/python_check.h"

namespace beatport {
namespace {

using testing::EventLog;
using testing::ReaderLog;
using testing::ServiceHarness;

// Maps the names after the first '?' to their values, left percent-encoded. "a?x=1&y" gives x "1"
// and y ""; a repeated name keeps its last value, and a URL without '?' gives an empty map.
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> values;
  std::size_t pos = url.find('?');
  // pos stands on the separator before the next pair, '?' at first and '&' afterwards, which is
  // why the pair starts at pos + 1.
  while (pos != std::string::npos && pos < url.size()) {
    const std::size_t end = url.find('&', pos + 1);
    const std::string pair = url.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    const std::size_t equals = pair.find('=');
    values[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
    pos = end;
  }
  return values;
}

// A form body has the syntax of a query without its '?', so one is put in front to give queryOf
// the separator it starts from.
std::map<std::string, std::string> formOf(const std::string& body) { return queryOf("?" + body); }

// Lists the field names in the order they were sent, repeats included, which the sorted map of
// formOf cannot show.
std::vector<std::string> formNames(const std::string& body) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  // pos may equal the size: "a=1&" yields "a" and then an empty name, so a stray trailing '&'
  // shows up in the comparison.
  while (pos <= body.size()) {
    const std::size_t end = body.find('&', pos);
    const std::string pair = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    names.push_back(pair.substr(0, pair.find('=')));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return names;
}

// Searches the raw bytes of the regular files below the folder. It finds a secret stored in the
// clear, not one that is encoded or encrypted, and a file that cannot be read is passed over.
bool anyFileHolds(const std::string& folder, const std::string& secret) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const auto bytes = readWholeFile(entry.path().string());
    if (bytes && bytes->find(secret) != std::string::npos) return true;
  }
  return false;
}

// Returns the permission bits alone, so a regular file's 0100600 becomes 0600. A path that cannot
// be examined gives 0, which makes a missing file fail a comparison with 0600 or 0700.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 0777;
}

// A store that a client of a newer schema left in the user's folder.
void writeNewerStore(const std::string& userFolder) {
  // SQLite creates a missing database file but not the folder it lies in, so the folder comes
  // first.
  std::filesystem::create_directories(userFolder);
  testing::runPython("import sqlite3\ndb = sqlite3.connect('" + userFolder +
                     "/sqlite3.db')\ndb.executescript('CREATE TABLE future (x); PRAGMA user_version = 4;')\ndb.commit()\n");
}

// A host that frees its client as soon as a failed sign-in is reported, while the report's callback,
// on the library's thread, goes on to ask the client for its state.
class HostFreeingOnFailure {
 public:
  // Holds the library's thread inside the LoginFailed report until free() has announced the
  // release, then asks for the state while the destructor waits. Other events return at once.
  static void callback(client* owner, void* user, std::int32_t event, const char*) {
    auto& host = *static_cast<HostFreeingOnFailure*>(user);
    if (event != toInt(partnerEvent::LoginFailed)) return;
    std::unique_lock<std::mutex> guard(host.mutex_);
    host.failed_ = true;
    host.wake_.notify_all();
    // The wait gives up the mutex, which lets waitForFailure() and free() take it; the predicate
    // covers a flag set before the wait began and spurious wake-ups.
    host.wake_.wait(guard, [&host] { return host.freeing_; });
    // The host's mutex is not held across the pause and the call into the client, so host and
    // client locks are never nested here.
    guard.unlock();
    // The client's destructor is under way by now, waiting for this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const userState state = owner->getState();
    guard.lock();
    host.stateAsked_ = state;
  }

  bool waitForFailure() {
    // failed_ stays set once raised, so a failure reported before this call is still seen. The
    // result is false when none arrives within ten seconds.
    std::unique_lock<std::mutex> guard(mutex_);
    return wake_.wait_for(guard, std::chrono::seconds(10), [this] { return failed_; });
  }
  void free(std::unique_ptr<client>& owner) {
    {
      // The lock ends with this block, before the client is destroyed. Held across reset(), it
      // would deadlock: the destructor waits for the callback's thread, and that thread needs this
      // mutex to leave its wait.
      std::lock_guard<std::mutex> guard(mutex_);
      freeing_ = true;
    }
    wake_.notify_all();
    owner.reset();
  }
  // Meant to be read after free(), when the destructor has waited for the callback. It is empty if
  // the callback never got as far as asking.
  std::optional<userState> stateAsked() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stateAsked_;
  }

 private:
  // Guards the two flags and the recorded state, which the test's thread and the library's thread
  // share.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool failed_ = false;
  bool freeing_ = false;
  std::optional<userState> stateAsked_;
};

class SignIn : public ::testing::Test {
 protected:
  // The verifier slot belongs to no client object, so a verifier left by an earlier test would
  // otherwise be taken up by the next one.
  void SetUp() override { codeVerifierSlot::clear(); }
  // The service and the event log are fixture members, so they outlive the clients that the tests
  // create as locals and that report into them.
  ServiceHarness harness;
  EventLog events;
};

TEST_F(SignIn, ACodeSignInExchangesTheVerifierOfItsAuthorizeUrl) {
  harness.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-42");
  auto owner = harness.makeClient(events);
  owner->loginWithSavedUser();
  const auto authorize = events.next();
  ASSERT_TRUE(authorize);
  ASSERT_EQ(authorize->code, toInt(partnerEvent::AuthorizationRequired));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the prefix is the challenge, which differs from run to run.
  EXPECT_EQ(authorize->text.rfind(harness.service().origin() + "/o/authorize/?client_id=test-client&response_type=code&redirect_uri=tessaro%3A%2F%2Fsigned-in&code_challenge=", 0), 0u)
      << authorize->text;
  const auto query = queryOf(authorize->text);
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  const std::string verifier = codeVerifierSlot::read();
  // PKCE (RFC 7636) allows verifiers of 43 to 128 characters from the unreserved set, which is the
  // set listed below.
  ASSERT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._~"), std::string::npos);
  // Python computes the S256 challenge independently: SHA-256 of the verifier, base64url, padding
  // removed. The permitted characters include no quote or backslash, so the verifier can stand in
  // the script's literal as it is.
  const std::string expected = testing::runPython(
      "import base64, hashlib\nprint(base64.urlsafe_b64encode(hashlib.sha256(b'" + verifier + "').digest()).decode().rstrip('='))\n");
  // print() ends its output with a newline, hence the one added here. The base64url alphabet needs
  // no percent-encoding, so the undecoded query value compares directly.
  EXPECT_EQ(query.at("code_challenge") + "\n", expected);

  // A second authorize URL carries the same verifier, and the exchange sends it.
  owner->loginWithSavedUser();
  EXPECT_EQ(queryOf(events.next()->text).at("code_challenge"), query.at("code_challenge"));
  owner->loginWithCode("code-1");
  const auto signedIn = events.next();
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->code, toInt(partnerEvent::LoginSucceeded));
  EXPECT_EQ(signedIn->text, "Login success.");
  // A completed exchange empties the slot, so the verifier is not used for a later sign-in.
  EXPECT_EQ(codeVerifierSlot::read(), "");

  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  ASSERT_EQ(grants.size(), 1u);
  const std::string body = grants[0]["body"];
  // The comparison covers the order of the fields too, so adding or moving one in the token
  // request fails here.
  EXPECT_EQ(formNames(body), (std::vector<std::string>{"code", "client_id", "grant_type", "redirect_uri", "code_verifier"}));
  const auto form = formOf(body);
  EXPECT_EQ(form.at("code"), "code-1");
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code_verifier"), verifier);
  const auto account = harness.service().requestsTo("GET", "/v4/my/account/");
  ASSERT_EQ(account.size(), 1u);
  // The profile is requested with the access token that the exchange has just returned.
  EXPECT_EQ(account[0]["headers"]["authorization"], "Bearer access-42");

  EXPECT_EQ(owner->getState(), userState::Online);
  EXPECT_EQ(owner->getUsername(), "dj42");
  EXPECT_EQ(owner->getMaximumDecks(), 4u);
  EXPECT_EQ(owner->getMaximumOfflineTracks(), 10u);
  EXPECT_STREQ(owner->getSubscriptionStartDate(), "2024-01-01");
  EXPECT_TRUE(owner->isOfflineSupported());
  // Calls in the wrong state do nothing.
  owner->loginWithCode("again");
  EXPECT_EQ(harness.service().requestsTo("POST", "/o/token/").size(), 1u);
}

TEST_F(SignIn, TheSavedSignInIsPrivateAndHoldsNoTokenInTheClear) {
  // The files are base64 ciphertext, which holds a short number such as "42" by chance about once in
  // a hundred sign-ins: a long user id cannot turn up by chance.
  constexpr std::uint64_t kUserId = 731840529617;
  const std::string id = std::to_string(kUserId);
  harness.scriptSignIn(ServiceHarness::account(kUserId), "access-secret-42", "refresh-secret-42");
  {
    // The client lives only in this block, so it has been destroyed before the files are examined.
    auto owner = harness.makeClient(events);
    ASSERT_TRUE(harness.signIn(*owner, events));
  }
  const std::string user = harness.userFolder(kUserId);
  for (const std::string& file : {harness.folder() + "/u.txt", harness.folder() + "/v.txt", user + "/u.txt", user + "/r.txt",
                                  user + "/l.txt", user + "/sqlite3.db"}) {
    // Owner-only access is checked exactly: a missing file gives mode 0 and fails as well.
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
  for (const std::string& folder : {user, user + "/ev", user + "/pl", user + "/tr"}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
  EXPECT_FALSE(anyFileHolds(harness.folder(), "refresh-secret-42"));
  EXPECT_FALSE(anyFileHolds(harness.folder(), "access-secret-42"));
  // The two u.txt files differ: the one in the user's folder holds the account as readable JSON,
  // while the one in the top folder must not show the id in the clear.
  EXPECT_NE(readWholeFile(user + "/u.txt")->find("\"username\":\"dj" + id + "\""), std::string::npos);
  EXPECT_EQ(readWholeFile(harness.folder() + "/u.txt")->find(id), std::string::npos);
}

TEST_F(SignIn, ASavedUserSignsInAgainWithTheRefreshToken) {
  harness.scriptSignIn(ServiceHarness::account(42), "access-1", "refresh-1");
  {
    auto owner = harness.makeClient(events);
    ASSERT_TRUE(harness.signIn(*owner, events));
  }
  // Drops the first client's requests, so the single token request counted below is the second
  // client's.
  harness.service().clearLog();
  // The service now hands out a second pair of tokens; sending refresh-1 and storing refresh-2
  // shows which token is used at which point.
  harness.scriptSignIn(ServiceHarness::account(42), "access-2", "refresh-2");
  EventLog again;
  auto owner = harness.makeClient(again);
  owner->loginWithSavedUser();
  const auto event = again.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::LoginSucceeded));
  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(formNames(grants[0]["body"]), (std::vector<std::string>{"client_id", "refresh_token", "grant_type"}));
  EXPECT_EQ(formOf(grants[0]["body"]).at("refresh_token"), "refresh-1");
  // The refresh token from the answer replaces the saved one. Keeping the old one would break the
  // next sign-in with a service that accepts each refresh token once.
  EXPECT_EQ(owner->impl().readRefreshToken(42), "refresh-2");
}

TEST_F(SignIn, ADeadRefreshTokenAsksForANewSignIn) {
  harness.scriptSignIn(ServiceHarness::account(42));
  {
    auto owner = harness.makeClient(events);
    ASSERT_TRUE(harness.signIn(*owner, events));
  }
  // Takes over the token route after the first sign-in, so the saved refresh token is the one
  // refused.
  harness.service().route("POST", "/o/token/", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}});
  EventLog again;
  auto owner = harness.makeClient(again);
  owner->loginWithSavedUser();
  const auto event = again.next();
  ASSERT_TRUE(event);
  // A refused refresh token leads back to the authorize step, whereas a refused code, in the table
  // of failures below, raises LoginFailed.
  EXPECT_EQ(event->code, toInt(partnerEvent::AuthorizationRequired));
  // The refresh token and the offline sign-in record go together, while the user's account file
  // stays.
  EXPECT_FALSE(isRegularFile(harness.userFolder(42) + "/r.txt"));
  EXPECT_FALSE(isRegularFile(harness.userFolder(42) + "/l.txt"));
  EXPECT_TRUE(isRegularFile(harness.userFolder(42) + "/u.txt"));
  EXPECT_EQ(owner->getState(), userState::SignedOut);
}

// Each row scripts the token answer and, where the sign-in gets that far, the account answer. The
// outcome must be exactly one event, a signed-out client and a reader that is refused.
TEST_F(SignIn, FailuresRaiseOneEventWithTheirText) {
  struct Case {
    const char* name;
    nlohmann::json token;
    // Null, written {} in the table, means that the sign-in ends at the token answer and no
    // account route is needed.
    nlohmann::json account;
    partnerEvent event;
    const char* text;
  };
  const nlohmann::json tokens = {{"json", {{"access_token", "a"}, {"refresh_token", "r"}}}};
  // The deck rows cover three cases: 0 has an event of its own, 200000000 fits 32 bits but is
  // refused, and 1e12 does not fit at all. The 20000000-byte answers exceed the limit of 16777216
  // (16 * 1024 * 1024), once without an announced length, so the limit cannot depend on the
  // header.
  const Case cases[] = {
      {"refused code", {{"status", 400}, {"json", {{"error", "invalid_grant"}}}}, {}, partnerEvent::LoginFailed,
       "Failed to login, check your credentials or user subscription plan!"},
      {"server error", {{"status", 500}, {"body", "oops"}}, {}, partnerEvent::LoginFailed,
       "Failed to login due to unknown error, please report this issue!"},
      {"not json", {{"body", "<html>"}}, {}, partnerEvent::LoginFailed, "Token response parse failed."},
      {"no refresh token", {{"json", {{"access_token", "a"}}}}, {}, partnerEvent::LoginFailed, "Token response invalid."},
      {"account fails", tokens, {{"status", 500}}, partnerEvent::LoginFailed, "Profile update failed."},
      {"account without id", tokens, {{"json", {{"username", "x"}}}}, partnerEvent::LoginFailed, "Profile parse failed."},
      {"account with a text id", tokens, {{"json", {{"id", "42"}}}}, partnerEvent::LoginFailed, "Profile parse failed."},
      {"no decks", tokens, {{"json", ServiceHarness::account(42, 0)}}, partnerEvent::NoDecks, "User has no decks."},
      {"decks beyond reason", tokens, {{"json", ServiceHarness::account(42, 200000000)}}, partnerEvent::LoginFailed,
       kDecksOutOfRange},
      {"decks beyond 32 bits", tokens, {{"body", R"({"id": 42, "max_decks": 1e12})"}}, partnerEvent::LoginFailed,
       kDecksOutOfRange},
      {"a huge token answer", {{"bytes", {{"size", 20000000}, {"seed", 1}}}}, {}, partnerEvent::LoginFailed,
       "The answer is larger than 16777216 bytes."},
      {"a huge account answer without a length", tokens, {{"bytes", {{"size", 20000000}, {"seed", 1}}}, {"noLength", true}},
       partnerEvent::LoginFailed, "The answer is larger than 16777216 bytes."},
  };
  for (const Case& item : cases) {
    harness.service().route("POST", "/o/token/", item.token);
    // An account route from an earlier row may still be in place; that does no harm, because the
    // rows without one fail before the account is requested.
    if (!item.account.is_null()) harness.service().route("GET", "/v4/my/account/", item.account);
    EventLog log;
    auto owner = harness.makeClient(log);
    owner->loginWithCode("code");
    const auto event = log.next();
    ASSERT_TRUE(event) << item.name;
    EXPECT_EQ(event->code, toInt(item.event)) << item.name;
    EXPECT_EQ(event->text, item.text) << item.name;
    // Waits another 200 ms, so a second event for the same failure would be noticed.
    EXPECT_FALSE(log.next(std::chrono::milliseconds(200))) << item.name;
    EXPECT_EQ(owner->getState(), userState::SignedOut) << item.name;
    // A signed-out client still answers: the reader is refused at once.
    ReaderLog readers;
    // The refusal arrives through the callback before the call returns, which is why the log is
    // read below without waiting.
    EXPECT_EQ(owner->openTrackReader(&ReaderLog::callback, &readers, 5), nullptr);
    ASSERT_EQ(readers.all().size(), 1u) << item.name;
    EXPECT_EQ(readers.all()[0].event, toInt(LoadStatus::LoginRequired)) << item.name;
  }
}

TEST_F(SignIn, WithoutIdsTheOlderAccountPathsAreUsed) {
  // Without ids the account service is the API itself.
  harness.service().route("POST", "/v4/auth/o/token/", {{"json", {{"access_token", "a"}, {"refresh_token", "r"}}}});
  harness.service().route("GET", "/v4/my/account/", {{"json", ServiceHarness::account(7)}});
  // Turning use_ids off moves authorize, token and logout below the API URL and leaves PKCE out:
  // no code_challenge in the URL and no code_verifier in the form.
  auto owner = harness.makeClient(events, {{"use_ids", "false"}});
  owner->loginWithSavedUser();
  const auto authorize = events.next();
  ASSERT_TRUE(authorize);
  EXPECT_EQ(authorize->text.rfind(harness.service().apiUrl() + "/auth/o/authorize/?client_id=", 0), 0u) << authorize->text;
  EXPECT_EQ(authorize->text.find("code_challenge"), std::string::npos);
  owner->loginWithCode("code");
  EXPECT_EQ(events.next()->code, toInt(partnerEvent::LoginSucceeded));
  EXPECT_EQ(formNames(harness.service().requestsTo("POST", "/v4/auth/o/token/").at(0)["body"]),
            (std::vector<std::string>{"code", "client_id", "grant_type", "redirect_uri"}));
  owner->logout();
  // The logout event carries the address of the logout page as its text, here the one under the
  // API.
  EXPECT_EQ(events.next()->text, harness.service().apiUrl() + "/auth/logout/");
}

TEST_F(SignIn, AnotherMinorVersionWipesTheSavedSignIn) {
  harness.scriptSignIn(ServiceHarness::account(42));
  {
    auto owner = harness.makeClient(events);
    ASSERT_TRUE(harness.signIn(*owner, events));
  }
  const std::string user = harness.userFolder(42);
  struct Case {
    const char* saved;
    bool wiped;
  };
  // This client records v2.12.0. A saved v2.12.5 shares its major and minor numbers, so the
  // sign-in is kept; v2.11.0 differs in the minor number, so it is wiped.
  for (const Case& item : {Case{"v2.12.5", false}, Case{"v2.11.0", true}}) {
    EventLog log;
    auto owner = harness.makeClient(log);
    const auto secret = loadFolderSecret(harness.folder());
    // The version file has to be written under the key the client derives itself, which includes
    // its device id; that is why the client is made before the file is replaced.
    ASSERT_TRUE(writeStateFile(deriveClientKey(*secret, "", "test-client", owner->impl().deviceId), harness.folder() + "/v.txt",
                               item.saved));
    // The token request checks the version first; refusing it keeps the files as the check left them.
    harness.service().route("POST", "/o/token/", {{"status", 500}});
    owner->loginWithCode("code");
    ASSERT_EQ(log.next()->code, toInt(partnerEvent::LoginFailed));
    // The refresh token and the account file share one fate: both remain or both are gone.
    EXPECT_EQ(isRegularFile(user + "/r.txt"), !item.wiped) << item.saved;
    EXPECT_EQ(isRegularFile(user + "/u.txt"), !item.wiped) << item.saved;
    // A wipe also records the current version, so the next check finds a match. Without a wipe the
    // saved text stays v2.12.5 and is not rewritten.
    EXPECT_EQ(owner->impl().readSavedVersion(), item.wiped ? "v2.12.0" : item.saved);
    // Signs in again with a working service, so that the next round starts with the saved files in
    // place.
    harness.scriptSignIn(ServiceHarness::account(42));
    ASSERT_TRUE(harness.signIn(*owner, log));
  }
}

TEST_F(SignIn, OfflineSignInNeedsTheSavedAccountAndItsPermission) {
  struct Case {
    const char* name;
    bool offlineAllowed;
    // False deletes l.txt after the online sign-in, leaving the other saved files as they were.
    bool keepRecord;
    partnerEvent event;
    const char* text;
    userState state;
  };
  const Case cases[] = {
      {"permitted", true, true, partnerEvent::LoginSucceeded, "Login success.", userState::Offline},
      {"not permitted", false, true, partnerEvent::LoginFailed, "Offline mode not supported.", userState::SignedOut},
      {"no saved account", true, false, partnerEvent::LoginFailed, "No saved account for an offline login.", userState::SignedOut},
  };
  for (const Case& item : cases) {
    // Each case has a service and a folder of its own, so files saved by one case cannot let
    // another one sign in.
    ServiceHarness local;
    // The permission comes with the account during this online sign-in and is read back from disk
    // by the second client.
    local.scriptSignIn(ServiceHarness::account(42, 4, item.offlineAllowed));
    EventLog first;
    {
      auto owner = local.makeClient(first);
      ASSERT_TRUE(local.signIn(*owner, first)) << item.name;
    }
    if (!item.keepRecord) {
      ASSERT_TRUE(removeFile(local.userFolder(42) + "/l.txt"));
    }
    local.service().clearLog();
    EventLog log;
    auto owner = local.makeClient(log);
    {
      // restoreSavedUser is called on the implementation directly, past the public methods, so the
      // test takes the client's lock itself.
      std::lock_guard<ClientLock> guard(owner->impl().lock);
      // With true the saved user is restored offline, which the last check confirms: no token
      // request was sent in any of the cases.
      owner->impl().restoreSavedUser(true);
    }
    const auto event = log.next();
    ASSERT_TRUE(event) << item.name;
    EXPECT_EQ(event->code, toInt(item.event)) << item.name;
    EXPECT_EQ(event->text, item.text) << item.name;
    EXPECT_EQ(owner->getState(), item.state) << item.name;
    EXPECT_TRUE(local.service().requestsTo("POST", "/o/token/").empty()) << item.name;
  }
}

TEST_F(SignIn, ASavedUserIdThatIsNoNumberIsNoSavedUser) {
  auto owner = harness.makeClient(events);
  const auto secret = loadFolderSecret(harness.folder());
  // The file is written under the client's own key, so it can be decrypted and the text alone
  // decides. "12x" begins with digits; a parser that stopped at the first other character would
  // take it for user 12.
  ASSERT_TRUE(writeStateFile(deriveClientKey(*secret, "", "test-client", owner->impl().deviceId), harness.folder() + "/u.txt", "12x"));
  owner->loginWithSavedUser();
  const auto event = events.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::AuthorizationRequired));
}

TEST_F(SignIn, LogoutForgetsTheSignInButKeepsTheAccount) {
  auto owner = harness.makeClient(events);
  // Logging out without a sign-in still raises LoggedOut with the logout address, so a host can
  // count on the event in either state.
  owner->logout();
  auto event = events.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::LoggedOut));
  EXPECT_EQ(event->text, harness.service().origin() + "/identity/v1/logout/");

  harness.scriptSignIn(ServiceHarness::account(42));
  ASSERT_TRUE(harness.signIn(*owner, events));
  owner->logout();
  event = events.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::LoggedOut));
  EXPECT_EQ(owner->getState(), userState::SignedOut);
  // The top folder's u.txt names the user to restore and is removed with the tokens; the u.txt in
  // the user's own folder holds the account and remains.
  EXPECT_FALSE(isRegularFile(harness.folder() + "/u.txt"));
  EXPECT_FALSE(isRegularFile(harness.userFolder(42) + "/r.txt"));
  EXPECT_FALSE(isRegularFile(harness.userFolder(42) + "/l.txt"));
  EXPECT_TRUE(isRegularFile(harness.userFolder(42) + "/u.txt"));
  // The dispatcher must drop its authorization as well, or later requests would still carry the
  // signed-out user's token.
  EXPECT_FALSE(owner->impl().dispatcher->hasAuthorization());
}

TEST_F(SignIn, AFailingAssetStoreEndsTheSignInNotTheProcess) {
  harness.scriptSignIn(ServiceHarness::account(42));
  // The user's folder must exist first, or the stream below could not create its file.
  std::filesystem::create_directories(harness.userFolder(42));
  // A regular file already bears the name of the track folder, so that folder cannot be created
  // and setting up the asset store fails after the account has been accepted.
  std::ofstream(harness.userFolder(42) + "/tr") << "a file where the track folder belongs";
  auto owner = harness.makeClient(events);
  owner->loginWithCode("code");
  const auto event = events.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::LoginFailed));
  EXPECT_EQ(event->text, "Failed to initialize Client.");
  EXPECT_EQ(owner->getState(), userState::SignedOut);
  // Neither half of the local storage may be left behind: a signed-out client holding one would be
  // half initialized.
  EXPECT_FALSE(owner->impl().assets);
  EXPECT_FALSE(owner->impl().store);
}

TEST_F(SignIn, AStoreOfANewerSchemaEndsTheSignInSayingSo) {
  harness.scriptSignIn(ServiceHarness::account(42));
  // The database is marked with schema 4, one above the 3 this client reads, and the message must
  // name both numbers.
  writeNewerStore(harness.userFolder(42));
  auto owner = harness.makeClient(events);
  owner->loginWithCode("code");
  const auto event = events.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, toInt(partnerEvent::LoginFailed));
  EXPECT_EQ(event->text, "The local store of user 42 is newer than this client (schema 4; this client reads schema 3).");
  EXPECT_EQ(owner->getState(), userState::SignedOut);
  EXPECT_FALSE(owner->impl().store);
}

TEST_F(SignIn, AClientFreedWhileItsEventCallbackAsksItAnswersAsSignedOut) {
  harness.scriptSignIn(ServiceHarness::account(42));
  writeNewerStore(harness.userFolder(42));
  // Declared before the client, so the host outlives it even when an assertion leaves the test
  // early.
  HostFreeingOnFailure host;
  // Constructed directly rather than through the harness, because the callback and its user
  // pointer have to be the host's.
  auto owner = std::make_unique<client>(1, "test-client", "test-secret", nullptr, 0, &HostFreeingOnFailure::callback,
                                        &host, "tessaro://signed-in", harness.folder().c_str(),
                                        ClientOptions{{}, testing::shortTimings()});
  owner->loginWithCode("code");
  ASSERT_TRUE(host.waitForFailure());
  host.free(owner);
  // The recorded state is optional, so this also fails if the callback never managed to ask.
  EXPECT_EQ(host.stateAsked(), userState::SignedOut);
}

// 0 when the log of a whole sign-in and sign-out holds no token, code or verifier; the first client of
// a process fixes the log's sinks, so this runs in a process of its own.
int signInLogHoldsNoSecret(ServiceHarness& harness, EventLog& events) {
  testing::TempFolder cwd;
  // The log file is created in the working directory, so the process moves to a temporary folder
  // before the first client opens it. The codes 2 to 5 tell the ways of failing apart.
  if (::chdir(cwd.path().c_str()) != 0) return 2;
  // The trailing '?' is a character that form encoding changes. The searches below leave it out,
  // so they match a secret in its raw and in its encoded form.
  harness.scriptSignIn(ServiceHarness::account(42), "access-in-log?", "refresh-in-log?");
  // Trace level with network debugging makes the log carry the request headers, the place where a
  // token is most likely to appear.
  auto owner = harness.makeClient(events, {{"log_enable", "true"}, {"log_level", "trace"}, {"debug_networking", "true"}});
  owner->loginWithSavedUser();
  events.next();
  // Has to be read before the code is exchanged, since a successful exchange empties the slot.
  const std::string verifier = codeVerifierSlot::read();
  owner->loginWithCode("code-in-log?");
  const auto signedIn = events.next();
  if (!signedIn || signedIn->code != toInt(partnerEvent::LoginSucceeded)) return 3;
  owner->logout();
  events.next();
  // Lines may still be buffered in the logger; flushing writes them out before the file is read.
  obtainLogger("beatport", Config())->flush();
  const std::string log = readWholeFile(cwd.file("beatport.log")).value_or("");
  // The masked header proves that requests were logged at all. Without this check an empty or
  // missing log would pass as one that holds no secrets.
  if (log.find("Authorization: ***") == std::string::npos) return 4;
  for (const std::string& secret : {std::string("access-in-log"), std::string("refresh-in-log"), std::string("code-in-log"), verifier}) {
    if (log.find(secret) != std::string::npos) {
      std::cerr << "the log holds " << secret << "\n";
      return 5;
    }
  }
  return 0;
}

TEST_F(SignIn, TheLogShowsNoTokenOrCode) {
  // In this style GoogleTest runs the test program anew for the statement, instead of continuing
  // in a fork of a process whose threads and log sinks already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result becomes the exit code of the child process, so the changed working directory and
  // the log's settings end with it.
  EXPECT_EXIT(std::exit(signInLogHoldsNoSecret(harness, events)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace beatport
