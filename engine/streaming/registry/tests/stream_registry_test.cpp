/*
 * Checks the scheme test, the process-wide registry and the dispatch by prefix. Two recording
 * providers stand behind a StreamProviders object; their call logs show which one a URL reached,
 * and their listener maps show what a subscription left behind. The registry tests install what
 * they need themselves, because the registry outlives a single test.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/streaming/registry/stream_providers.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::streaming {
namespace {

// Records what reaches it and answers with its own name.
class RecordingProvider : public codec::StreamProvider {
 public:
  explicit RecordingProvider(std::string name) : name_(std::move(name)) {}

  std::shared_ptr<codec::ByteSource> open(const std::string& url, std::string& error) override {
    calls.push_back("open " + url);
    // The name comes back as the error text, so a test can tell which provider answered although
    // nothing is opened.
    error = name_;
    return nullptr;
  }
  std::int32_t availability(const std::string& url, std::string* reason) override {
    calls.push_back("availability " + url);
    if (reason != nullptr) *reason = name_;
    return 1;
  }
  void setPriority(const std::string& url, double priority) override {
    // The cast to int keeps the log text short: 3.0 is logged as "3", not as "3.000000".
    calls.push_back("setPriority " + url + " " + std::to_string(static_cast<int>(priority)));
  }
  void needBy(const std::string& url, double seconds) override {
    calls.push_back("needBy " + url + " " + std::to_string(static_cast<int>(seconds)));
  }
  void clearNeeds() override { calls.push_back("clearNeeds"); }
  bool waitReady(const std::string& url, double) override {
    calls.push_back("waitReady " + url);
    return true;
  }
  std::int32_t subscribe(codec::StreamListener listener) override {
    listeners[nextId] = std::move(listener);
    return nextId++;
  }
  void unsubscribe(std::int32_t id) override { listeners.erase(id); }

  void notify(const std::string& url) {
    for (auto& [id, listener] : listeners) listener(url);
  }

  std::vector<std::string> calls;
  std::map<std::int32_t, codec::StreamListener> listeners;
  // Starts far from the 1 with which StreamProviders numbers its own subscriptions, so handing the
  // outer id to a provider by mistake would remove nothing and be noticed.
  std::int32_t nextId = 100;

 private:
  std::string name_;
};

// "tso-stream:/" has only twelve bytes and fails, as does the empty text: substr shortens to what
// is there and the comparison then finds unequal lengths. Case matters, and the scheme must stand
// at the very start.
TEST(StreamUrl, RecognisesTheSchemeByItsThirteenBytes) {
  EXPECT_TRUE(isStreamUrl("tso-stream://"));
  EXPECT_TRUE(isStreamUrl("tso-stream://beatport/123"));
  EXPECT_FALSE(isStreamUrl("tso-stream:/"));
  EXPECT_FALSE(isStreamUrl(""));
  EXPECT_FALSE(isStreamUrl("TSO-STREAM://beatport/1"));
  EXPECT_FALSE(isStreamUrl("/music/tso-stream://x"));
}

TEST(StreamRegistry, WithoutProvidersNothingOpens) {
  // Empties the registry first, since a test run earlier in the process may have left a provider
  // installed.
  installProviders(nullptr);
  std::string error;
  EXPECT_EQ(openStream("tso-stream://beatport/1", error), nullptr);
  EXPECT_EQ(error, "no streaming sources");
  EXPECT_EQ(currentProviders(), nullptr);
}

TEST(StreamRegistry, OpensThroughTheInstalledProviderAndKeepsCopiesAlive) {
  auto provider = std::make_shared<RecordingProvider>("only");
  installProviders(provider);
  std::shared_ptr<codec::StreamProvider> held = currentProviders();
  // Emptying the registry drops only its own reference; the copy in `held` must still reach the
  // same object.
  installProviders(nullptr);
  EXPECT_EQ(held.get(), provider.get());
  std::string error;
  EXPECT_EQ(held->open("tso-stream://x", error), nullptr);
  EXPECT_EQ(error, "only");
}

class StreamProvidersTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingProvider> tracks = std::make_shared<RecordingProvider>("tracks");
  std::shared_ptr<RecordingProvider> previews = std::make_shared<RecordingProvider>("previews");
  // Neither prefix begins with the other: after "beatport" one goes on with a slash and the other
  // with a hyphen, so the order of these two entries does not affect the result.
  StreamProviders providers{{{"tso-stream://beatport/", tracks}, {"tso-stream://beatport-preview/", previews}}};
};

TEST_F(StreamProvidersTest, DispatchesByTheFirstMatchingPrefix) {
  std::string error;
  providers.open("tso-stream://beatport-preview/77", error);
  providers.setPriority("tso-stream://beatport/5", 3);
  providers.needBy("tso-stream://beatport/5", 12);
  EXPECT_TRUE(providers.waitReady("tso-stream://beatport-preview/77", 1));
  std::string reason;
  EXPECT_EQ(providers.availability("tso-stream://beatport/5", &reason), 1);
  EXPECT_EQ(reason, "tracks");
  // The whole logs are compared, which proves both that the calls arrived in order and that none
  // leaked to the other provider.
  EXPECT_EQ(previews->calls, (std::vector<std::string>{"open tso-stream://beatport-preview/77",
                                                       "waitReady tso-stream://beatport-preview/77"}));
  EXPECT_EQ(tracks->calls, (std::vector<std::string>{"setPriority tso-stream://beatport/5 3",
                                                     "needBy tso-stream://beatport/5 12",
                                                     "availability tso-stream://beatport/5"}));
}

TEST_F(StreamProvidersTest, AnUnclaimedUrlIsAnUnknownTrack) {
  std::string error;
  EXPECT_EQ(providers.open("tso-stream://other/1", error), nullptr);
  EXPECT_EQ(error, "no streaming source for tso-stream://other/1");
  std::string reason;
  EXPECT_EQ(providers.availability("tso-stream://other/1", &reason), 2);
  EXPECT_EQ(reason, "unknownTrack");
  // A null reason is allowed and must not be written through.
  EXPECT_EQ(providers.availability("tso-stream://other/1", nullptr), 2);
  EXPECT_FALSE(providers.waitReady("tso-stream://other/1", 0));
  // Hints for an unclaimed URL are dropped silently; the empty logs below prove that they reached
  // neither provider.
  providers.setPriority("tso-stream://other/1", 1);
  providers.needBy("tso-stream://other/1", 1);
  EXPECT_TRUE(tracks->calls.empty());
  EXPECT_TRUE(previews->calls.empty());
}

TEST_F(StreamProvidersTest, ClearNeedsReachesEveryProvider) {
  providers.clearNeeds();
  EXPECT_EQ(tracks->calls, std::vector<std::string>{"clearNeeds"});
  EXPECT_EQ(previews->calls, std::vector<std::string>{"clearNeeds"});
}

// The first subscription is held as provider ids {100, 100} and the second as {101, 101}. Removing
// the first must therefore leave exactly one listener, number 101, in both providers.
TEST_F(StreamProvidersTest, SubscriptionsSpanEveryProviderUntilUnsubscribed) {
  std::vector<std::string> heard;
  const std::int32_t first = providers.subscribe([&](const std::string& url) { heard.push_back(url); });
  const std::int32_t second = providers.subscribe([](const std::string&) {});
  EXPECT_NE(first, second);
  tracks->notify("tso-stream://beatport/1");
  previews->notify("tso-stream://beatport-preview/2");
  EXPECT_EQ(heard, (std::vector<std::string>{"tso-stream://beatport/1", "tso-stream://beatport-preview/2"}));

  providers.unsubscribe(first);
  // The repeated call must change nothing, in particular not touch the second subscription.
  providers.unsubscribe(first);
  tracks->notify("tso-stream://beatport/3");
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(tracks->listeners.size(), 1u);
  EXPECT_EQ(previews->listeners.size(), 1u);
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
