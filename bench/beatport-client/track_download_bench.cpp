// A 50 MB track downloaded through the client library from the scripted service (openTrackReader
// until FullyLoaded: metadata, download into block files, the store's rows) against libcurl
// fetching the same file URL from the same server into a file on the same file system. Each
// repetition downloads a track the client has not seen; the cache keeps two tracks.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/common/ratio_reporter.h"
#include "beatport/client/core/client_impl.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"

namespace {

using beatport::testing::ServiceHarness;

constexpr std::size_t kTrackBytes = 50u * 1024u * 1024u;

class Setup {
 public:
  Setup() {
    harness_.scriptSignIn(ServiceHarness::account(42, 4, true, true, 3));
    owner_ = harness_.makeClient(events_);
    owner_->impl().config.setInt(beatport::kCacheCapacity, 2);
    if (!harness_.signIn(*owner_, events_)) throw std::runtime_error("the benchmark's user did not sign in");
  }

  beatport::client& owner() { return *owner_; }
  std::string peerFile() const { return peerFolder_.file("track.bin"); }
  const std::string& caBundle() { return harness_.service().caBundle(); }
  std::string fileUrl(std::int64_t id) { return harness_.service().origin() + "/files/" + std::to_string(id); }

  // A new track of the same bytes (the server generates them once).
  std::int64_t serveTrack() {
    const std::int64_t id = nextId_++;
    auto& service = harness_.service();
    const nlohmann::json answer = beatport::testing::SignedInClient::metadata(id, service.origin());
    service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/", {{"json", answer}});
    const nlohmann::json body = {{"bytes", {{"size", kTrackBytes}, {"seed", 1}}}, {"contentType", "audio/mp4"}};
    service.route("HEAD", "/files/" + std::to_string(id), body);
    service.route("GET", "/files/" + std::to_string(id), body);
    service.clearLog();
    return id;
  }

 private:
  ServiceHarness harness_;
  beatport::testing::EventLog events_;
  std::unique_ptr<beatport::client> owner_;
  beatport::testing::TempFolder peerFolder_;
  std::int64_t nextId_ = 1000;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_LibraryTrackDownload(benchmark::State& state) {
  Setup& bench = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = bench.serveTrack();
    beatport::testing::ReaderLog log;
    state.ResumeTiming();
    beatport::AssetReader* reader = bench.owner().openTrackReader(&beatport::testing::ReaderLog::callback, &log, id);
    const auto outcome = log.final(std::chrono::seconds(120));
    state.PauseTiming();
    if (reader != nullptr) bench.owner().closeReader(reader);
    if (!outcome || outcome->event != 0 || outcome->downloaded != static_cast<std::int32_t>(kTrackBytes)) {
      state.SkipWithError("the track did not load");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_CurlFileDownload(benchmark::State& state) {
  Setup& bench = setup();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string url = bench.fileUrl(bench.serveTrack());
    state.ResumeTiming();
    std::FILE* file = std::fopen(bench.peerFile().c_str(), "wb");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, bench.caBundle().c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const CURLcode result = file != nullptr ? curl_easy_perform(easy) : CURLE_WRITE_ERROR;
    curl_easy_cleanup(easy);
    if (file != nullptr) std::fclose(file);
    if (result != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(result));
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

BENCHMARK(BM_LibraryTrackDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CurlFileDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_LibraryTrackDownload", "BM_CurlFileDownload", "at most 1.10"}});
}
