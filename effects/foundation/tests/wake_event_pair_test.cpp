#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "effects/foundation/process/wake_event_pair.h"
#include "platform/os/descriptors/unique_fd.h"

namespace tessaro {
namespace {

std::vector<OwnedHandle> duplicates(const std::vector<OwnedHandle>& handles) {
  std::vector<OwnedHandle> copies;
  for (const OwnedHandle& handle : handles) copies.emplace_back(platform::os::UniqueFd::duplicate(handle.get()));
  return copies;
}

TEST(WakeEventPair, AdoptsExactlyTwoHandles) {
  std::string error;
  auto created = WakeEventPair::create(error);
  ASSERT_TRUE(created) << error;
  ASSERT_EQ(created->peerHandles.size(), 2u);
  std::vector<OwnedHandle> one;
  one.emplace_back(platform::os::UniqueFd::duplicate(created->peerHandles[0].get()));
  std::vector<std::vector<OwnedHandle>> wrong;
  wrong.push_back(std::move(one));
  wrong.push_back(duplicates(created->peerHandles));
  wrong.back().emplace_back(platform::os::UniqueFd::duplicate(created->peerHandles[0].get()));
  wrong.push_back({});
  wrong.back().emplace_back(platform::os::UniqueFd::duplicate(created->peerHandles[0].get()));
  wrong.back().emplace_back();
  for (std::vector<OwnedHandle>& handles : wrong) {
    error.clear();
    EXPECT_FALSE(WakeEventPair::fromInherited(std::move(handles), error));
    EXPECT_EQ(error, "Expected two wake-up events");
  }
}

class WakeEventPairLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto made = WakeEventPair::create(error);
    ASSERT_TRUE(made) << error;
    creator = std::move(made->pair);
    auto adopted = WakeEventPair::fromInherited(std::move(made->peerHandles), error);
    ASSERT_TRUE(adopted) << error;
    peer = std::move(*adopted);
  }
  WakeEventPair creator;
  WakeEventPair peer;
};

TEST_F(WakeEventPairLink, OneSignalReleasesExactlyOneWaitEachWay) {
  ASSERT_TRUE(creator.signal());
  EXPECT_TRUE(peer.wait(1000));
  EXPECT_FALSE(peer.wait(0));
  EXPECT_FALSE(creator.wait(0));
  ASSERT_TRUE(peer.signal());
  EXPECT_TRUE(creator.wait(1000));
  EXPECT_FALSE(creator.wait(0));
}

TEST_F(WakeEventPairLink, WaitForPeerReportsATimeOutAsFalse) {
  EXPECT_FALSE(WakeEventPair::waitForPeer(&peer, 10));
  ASSERT_TRUE(WakeEventPair::wakePeer(&creator));
  EXPECT_TRUE(WakeEventPair::waitForPeer(&peer, 1000));
}

TEST_F(WakeEventPairLink, WaitWhileOpenReportsOnlyTheEnd) {
  EXPECT_TRUE(WakeEventPair::waitWhileOpen(&peer, 10));  // a late peer is no lost one
  ASSERT_TRUE(WakeEventPair::wakePeer(&creator));
  EXPECT_TRUE(WakeEventPair::waitWhileOpen(&peer, 1000));
  bool result = true;
  std::thread waiter([&] { result = WakeEventPair::waitWhileOpen(&peer, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.close();
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(WakeEventPair::waitWhileOpen(&peer, 10));
}

TEST_F(WakeEventPairLink, ClosingWakesAWaiterWhichThenReportsTheEnd) {
  bool result = true;
  std::thread waiter([&] { result = WakeEventPair::waitForPeer(&peer, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.close();
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(peer.closed());
  // The close travels with a move.
  WakeEventPair moved = std::move(peer);
  EXPECT_TRUE(moved.closed());
  ASSERT_TRUE(creator.signal());
  EXPECT_FALSE(WakeEventPair::waitForPeer(&moved, 1000));
}

}  // namespace
}  // namespace tessaro
