/*
 * Backs the track tests with a scripted service, a client holder and a log that can be searched. A
 * test first signs in or enables guest mode, which creates the client, and scripts the routes of a
 * track before asking for it. The two callbacks then append what they are told to one list under a
 * lock, and tests read that list and the log to check what happened.
 */
#include "beatport/tracks/tests/track_test_context.h"

namespace beatport::testing {

TrackTestContext::TrackTestContext() : holder_(0, &EventLog::callback, &events) {
  log_.configure("", 0, 100000, false, false);
}

// The body runs before any member is destroyed, so the client goes while the call list and its
// lock still exist.
TrackTestContext::~TrackTestContext() { holder_.destroyClient(); }

void TrackTestContext::callDownloadProgressCallback(std::int64_t trackId, std::int32_t downloaded, std::int32_t total) {
  std::lock_guard<std::mutex> guard(callsLock_);
  // Progress carries no status, so -1 marks it apart from a track load. The record takes total
  // before downloaded, the reverse of the parameters.
  calls_.push_back({trackId, -1, total, downloaded});
}

void TrackTestContext::callTrackLoadCallback(std::int64_t trackId, std::int32_t status, std::int32_t total,
                                             std::int32_t downloaded) {
  std::lock_guard<std::mutex> guard(callsLock_);
  calls_.push_back({trackId, status, total, downloaded});
}

bool TrackTestContext::signIn(std::uint32_t decks, bool offline, std::uint32_t offlineTracks) {
  // The account is scripted before the client exists, so the sign-in finds its answers in place.
  harness.scriptSignIn(ServiceHarness::account(42, decks, offline, true, offlineTracks));
  holder_.createClient(false, harness.folder(), "tessaro://signed-in");
  return harness.signIn(*holder_.client(), events);
}

bool TrackTestContext::enableGuest() {
  harness.service().route(
      "POST", "/o/token/",
      {{"json", {{"access_token", "anon-1"}, {"scope", "catalog user:anon"}, {"expires_in", 3600}}}});
  holder_.createClient(false, harness.folder(), "tessaro://signed-in");
  struct Outcome {
    // Stays -1 if the callback has not run by the time the result is read, which then counts as
    // failure.
    std::int32_t code = -1;
  } outcome;
  holder_.client()->enableGuestMode(
      holder_.guestCredential().c_str(), &outcome,
      [](std::int32_t code, const char*, void* user) { static_cast<Outcome*>(user)->code = code; });
  return outcome.code == 0 && holder_.client()->isGuestModeEnabled();
}

void TrackTestContext::servePreview(std::int64_t id, std::size_t size, std::int32_t chunkBytes,
                                    std::int32_t chunkDelayMs) {
  auto& service = harness.service();
  service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/",
                {{"json", SignedInClient::metadata(id, service.origin(), {{"location", nullptr}, {"length_ms", nullptr}})}});
  nlohmann::json body = {{"bytes", {{"size", size}, {"seed", id}}}, {"contentType", "audio/mp4"}};
  if (chunkBytes > 0) {
    // Only a positive chunk size sets pacing; with 0 the delay is ignored too. For example, 200000
    // bytes in chunks of 20000 make 10 chunks.
    body["chunkBytes"] = chunkBytes;
    body["chunkDelayMs"] = chunkDelayMs;
  }
  service.route("HEAD", "/files/" + std::to_string(id), body);
  service.route("GET", "/files/" + std::to_string(id), body);
}

void TrackTestContext::serveTrack(std::int64_t id, std::size_t size, std::int32_t chunkBytes, std::int32_t chunkDelayMs,
                                  nlohmann::json extra) {
  auto& service = harness.service();
  const nlohmann::json answer = SignedInClient::metadata(id, service.origin(), std::move(extra));
  service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/", {{"json", answer}});
  service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/", {{"json", answer}});
  // The id seeds the bytes, so a test can rebuild the expected content from id and size alone.
  nlohmann::json body = {{"bytes", {{"size", size}, {"seed", id}}}, {"contentType", "audio/mp4"}};
  if (chunkBytes > 0) {
    body["chunkBytes"] = chunkBytes;
    body["chunkDelayMs"] = chunkDelayMs;
  }
  const std::string path = "/files/" + std::to_string(id);
  service.route("HEAD", path, body);
  service.route("GET", path, body);
}

std::vector<TrackCall> TrackTestContext::calls() {
  std::lock_guard<std::mutex> guard(callsLock_);
  // Returns a copy made under the lock, so tests can iterate while further callbacks arrive.
  return calls_;
}

std::size_t TrackTestContext::logCount(const std::string& text) {
  std::size_t count = 0;
  // Counts matching lines, not occurrences, and matches substrings: "tracks to: 2" would also
  // count a line ending in "tracks to: 20".
  for (const std::string& line : log_.linesForTesting()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace beatport::testing
