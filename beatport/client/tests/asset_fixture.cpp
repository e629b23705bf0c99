#include "beatport/client/tests/asset_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "beatport/client/core/impl/client_impl.h"

namespace beatport::testing {

SignedInClient::SignedInClient(ServiceHarness& harness, nlohmann::json account, std::int64_t cacheCapacity) : harness_(harness) {
  harness_.scriptSignIn(account);
  client_ = harness_.makeClient(events_);
  client_->impl().config.setInt(kCacheCapacity, cacheCapacity);
  EXPECT_TRUE(harness_.signIn(*client_, events_));
}

void SignedInClient::restart(std::int64_t cacheCapacity) {
  client_.reset();
  client_ = harness_.makeClient(events_);
  client_->impl().config.setInt(kCacheCapacity, cacheCapacity);
  client_->loginWithSavedUser();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto event = events_.next(std::chrono::milliseconds(100));
    if (event && event->code == toInt(partnerEvent::LoginSucceeded)) return;
  }
  ADD_FAILURE() << "the saved user did not sign in again";
}

nlohmann::json SignedInClient::metadata(std::int64_t id, const std::string& origin, nlohmann::json extra) {
  nlohmann::json track = {{"id", id},
                          {"name", "Track " + std::to_string(id)},
                          {"artists", {{{"name", "A"}}, {{"name", "B"}}}},
                          {"length_ms", 354000},
                          {"stream_quality", ".128k.aac"},
                          {"bpm", 124},
                          {"key", {{"name", "A minor"}}},
                          {"release", {{"name", "Release"}, {"image", {{"uri", "https://img.example/1.jpg"}}}}},
                          {"genre", {{"name", "House"}}},
                          {"location", origin + "/files/" + std::to_string(id)},
                          {"sample_url", origin + "/files/" + std::to_string(id)}};
  if (extra.is_object()) track.merge_patch(extra);
  return track;
}

void SignedInClient::serveTrack(std::int64_t id, std::size_t size, nlohmann::json extra, nlohmann::json file) {
  auto& service = harness_.service();
  const nlohmann::json answer = metadata(id, service.origin(), std::move(extra));
  service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/", {{"json", answer}});
  service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/", {{"json", answer}});
  nlohmann::json body = {{"bytes", {{"size", size}, {"seed", id}}}, {"contentType", "audio/mp4"}};
  if (file.is_object()) body.merge_patch(file);
  const std::string path = "/files/" + std::to_string(id);
  service.route("HEAD", path, body);
  service.route("GET", path, body);
}

std::string SignedInClient::readAll(AssetReader* reader, std::int32_t piece) {
  std::string bytes;
  std::string buffer(static_cast<std::size_t>(piece), '\0');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::uint8_t end = 0;
    const std::int32_t got = client_->readAsset(reader, reinterpret_cast<std::uint8_t*>(buffer.data()),
                                                static_cast<std::int32_t>(bytes.size()), piece, &end);
    if (got > 0) {
      bytes.append(buffer.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got == -2 && end == 1) return bytes;
    if (got != -2) {
      ADD_FAILURE() << "read failed with " << got << " at " << bytes.size();
      return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the track did not arrive";
  return bytes;
}

}  // namespace beatport::testing
