// The client's configuration, base URLs and construction.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include "beatport/client/core/client.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/settings/config.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/tests/client_harness.h"

namespace beatport {
namespace {

using testing::EventLog;
using testing::ServiceHarness;
using testing::TempFolder;

class WithoutServiceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TSO_BEATPORT_API_URL", "TSO_BEATPORT_AUTH_URL", "TSO_BEATPORT_CA_BUNDLE"}) ::unsetenv(name);
  }
};

TEST_F(WithoutServiceSettings, KindsTakeTheirBaseUrls) {
  struct Case {
    std::int32_t kind;
    const char* api;
    const char* auth;
  };
  const Case cases[] = {
      {0, "https://api.staging.beatport.com/v4", "https://account.staging.beatport.com"},
      {1, "https://api.beatport.com/v4", "https://account.beatport.com"},
      {2, "https://api.staging.beatsource.com/v4", "unset"},
      {3, "https://api.beatsource.com/v4", "unset"},
  };
  for (const Case& item : cases) {
    const Config config(item.kind, {});
    EXPECT_EQ(config.getString(kApiUrl), item.api) << item.kind;
    EXPECT_EQ(config.getString(kAuthApiUrl), item.auth) << item.kind;
  }
  // Beatsource kinds always take their own API; use_ids false copies the API for Beatport.
  EXPECT_EQ(Config(3, {{"api_url", "https://elsewhere/v4"}}).getString(kApiUrl), "https://api.beatsource.com/v4");
  EXPECT_EQ(Config(1, {{"use_ids", "false"}}).getString(kAuthApiUrl), "https://api.beatport.com/v4");
}

TEST_F(WithoutServiceSettings, SettingsPointEveryKindElsewhere) {
  ::setenv("TSO_BEATPORT_API_URL", "https://127.0.0.1:9/v4", 1);
  ::setenv("TSO_BEATPORT_AUTH_URL", "https://127.0.0.1:9", 1);
  ::setenv("TSO_BEATPORT_CA_BUNDLE", "/tmp/ca.pem", 1);
  for (std::int32_t kind = 0; kind < 4; ++kind) {
    const Config config(kind, {});
    EXPECT_EQ(config.getString(kApiUrl), "https://127.0.0.1:9/v4") << kind;
    EXPECT_EQ(config.getString(kAuthApiUrl), "https://127.0.0.1:9") << kind;
    EXPECT_EQ(config.getString(kCaBundlePath), "/tmp/ca.pem") << kind;
  }
  // A value given by the partner map stays.
  EXPECT_EQ(Config(1, {{"ca_bundle_path", "/own.pem"}}).getString(kCaBundlePath), "/own.pem");
}

TEST_F(WithoutServiceSettings, PartnerValuesAreCheckedByKind) {
  EXPECT_THROW(Config(1, {{"log_enable", "True"}}), std::out_of_range);
  EXPECT_THROW(Config(1, {{"log_level", "verbose"}}), std::out_of_range);
  EXPECT_THROW(Config(1, {{"http_timeout", "soon"}}), std::invalid_argument);
  EXPECT_THROW(Config(1, {{"http_timeout", "4294967296"}}), std::out_of_range);
  const Config config(1, {{"http_timeout", " 600s"}, {"log_level", "trace"}, {"no_such_key", "x"}, {"proactive_refresh", "false"}});
  EXPECT_EQ(config.getInt(kHttpTimeout), 600);
  EXPECT_EQ(config.getInt(kLogLevel), 6);
  EXPECT_FALSE(config.getBool(kProactiveRefresh));
  // Defaults of items without partner keys.
  EXPECT_EQ(config.getInt(kCacheCapacity), 20);
  EXPECT_EQ(config.getInt(kStoreSizeLimit), 52428800);
  EXPECT_EQ(config.getString(kLogFileName), "beatport.log");
  EXPECT_STREQ(config.getCString(99), "");
}

TEST_F(WithoutServiceSettings, NoClientIsMadeWithoutAClientId) {
  TempFolder folder;
  EXPECT_THROW(client(1, "", "", nullptr, 0, nullptr, nullptr, "x://y", folder.path().c_str()), std::invalid_argument);
  EXPECT_THROW(client(1, nullptr, nullptr, nullptr, 0, nullptr, nullptr, "x://y", folder.path().c_str()), std::invalid_argument);
}

TEST(ClientConstruction, DeviceIdentifierIsMadeOnceAndKeptPrivate) {
  ServiceHarness harness;
  EventLog events;
  std::string first;
  {
    auto owner = harness.makeClient(events);
    first = owner->impl().deviceId;
    EXPECT_EQ(owner->getState(), userState::SignedOut);
    EXPECT_FALSE(owner->goOffline());
    EXPECT_FALSE(owner->goOnline());
    EXPECT_STREQ(client::getVersion(), "v2.12.0");
  }
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  EXPECT_EQ(readWholeFile(harness.folder() + "/d.txt"), first);
  struct stat status {};
  ASSERT_EQ(::stat((harness.folder() + "/secret.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 32);
  auto again = harness.makeClient(events);
  EXPECT_EQ(again->impl().deviceId, first);
}

TEST(ClientConstruction, AnEmptyDeviceFileGivesAnEmptyIdentifierHeader) {
  ServiceHarness harness;
  std::ofstream(harness.folder() + "/d.txt").close();
  harness.service().route("GET", "/v4/ping/", {{"json", {{"ok", true}}}});
  EventLog events;
  auto owner = harness.makeClient(events);
  EXPECT_EQ(owner->impl().deviceId, "");
  std::promise<void> done;
  owner->impl().dispatcher->send(std::make_unique<request>("/ping/"), [&](request&, Response&) { done.set_value(); });
  done.get_future().wait();
  const auto sent = harness.service().requestsTo("GET", "/v4/ping/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["x-link-device-id"], "");
  EXPECT_EQ(sent[0]["headers"]["user-agent"], "libbeatport/v2.12.0");
}

TEST(ClientConstruction, AStoppedClientAnswersDefaults) {
  ServiceHarness harness;
  EventLog events;
  auto owner = harness.makeClient(events);
  owner->impl().stop();
  EXPECT_EQ(owner->getState(), userState::SignedOut);
  EXPECT_EQ(owner->getUsername(), "");
  EXPECT_EQ(owner->getMaximumDecks(), 0u);
  EXPECT_STREQ(owner->getSubscriptionEndDate(), "");
  EXPECT_FALSE(owner->isOfflineSupported());
}

}  // namespace
}  // namespace beatport
