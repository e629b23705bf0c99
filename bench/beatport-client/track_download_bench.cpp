// A 50 MB track downloaded through the client library (openTrackReader until FullyLoaded: the
// metadata request, the HEAD and the GET of the file, written into block files with the store's
// rows) against libcurl making the same three requests to the same servers and writing the file
// into a file on the same file system. The metadata comes from the scripted service, the file from
// a native HTTPS server (testing/beatport-service/file_server.h) so that the server is not the
// bottleneck. Each repetition downloads a track the client has not seen; the cache keeps two tracks.
// Beside the wall time, the benchmark reports the CPU time of the downloading side: the process's
// CPU time without the file server's threads.
// Both sides write to the same file system, and both leave it alike for the next repetition: what a
// repetition wrote is flushed to the disk before the next one is timed, so that neither side's timed
// work waits for the writeback of the other's last 50 MB (the library's store commits sync the disk;
// libcurl's side never does). After each library download, the block file and the stored size are
// checked against the served bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"
#include "testing/beatport-service/file_server.h"

namespace {

using beatport::testing::ServiceHarness;

constexpr std::size_t kTrackBytes = 50u * 1024u * 1024u;
constexpr std::int64_t kUserId = 42;
// Repetitions of each side, interleaved; a repetition of both sides takes about a second.
constexpr int kRepetitions = 30;
constexpr const char* kCpuCounter = "client_cpu_ms";

// Puts the file's data on the disk, untimed, so that the next repetition does not wait for it.
bool flushToDisk(const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool flushed = ::fdatasync(file) == 0;
  ::close(file);
  return flushed;
}

double processCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Setup {
 public:
  Setup()
      : files_(harness_.service().folder() + "/server.pem", harness_.service().folder() + "/server.key"),
        bytes_(std::make_shared<const std::string>(beatport::testing::SignedInClient::bytesOf(1, kTrackBytes))) {
    harness_.scriptSignIn(ServiceHarness::account(kUserId, 4, true, true, 3));
    owner_ = harness_.makeClient(events_);
    owner_->impl().config.setInt(beatport::kCacheCapacity, 2);
    if (!harness_.signIn(*owner_, events_)) throw std::runtime_error("the benchmark's user did not sign in");
  }

  beatport::client& owner() { return *owner_; }
  std::string peerFile() const { return peerFolder_.file("track.bin"); }
  std::string blockFile(std::int64_t id) const { return harness_.userFolder(kUserId) + "/tr/" + std::to_string(id) + ".trk"; }
  const std::string& caBundle() { return harness_.service().caBundle(); }
  std::string metadataUrl(std::int64_t id) {
    return harness_.service().apiUrl() + "/catalog/tracks/" + std::to_string(id) + "/download/?meta=true";
  }

  // A new track of the same bytes: its metadata on the scripted service, its file on the native one.
  std::int64_t serveTrack() {
    const std::int64_t id = nextId_++;
    const nlohmann::json answer = beatport::testing::SignedInClient::metadata(id, files_.origin());
    harness_.service().route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/", {{"json", answer}});
    files_.serve("/files/" + std::to_string(id), bytes_);
    return id;
  }

  // Whether the track's block file holds the served bytes (the track is a whole number of blocks)
  // and its row the track's size.
  bool keptWhole(std::int64_t id) const {
    std::ifstream file(blockFile(id), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (kept != *bytes_) return false;
    sqlite3* db = nullptr;
    const std::string database = harness_.userFolder(kUserId) + "/sqlite3.db";
    std::int64_t size = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT size FROM tracks WHERE id = ?", -1, &query, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(query, 1, id);
        if (sqlite3_step(query) == SQLITE_ROW) size = sqlite3_column_int64(query, 0);
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return size == static_cast<std::int64_t>(kTrackBytes);
  }

  // The CPU time of the downloading side so far.
  double clientCpuMilliseconds() const {
    return processCpuMilliseconds() - std::chrono::duration<double, std::milli>(files_.cpuTime()).count();
  }

 private:
  ServiceHarness harness_;
  tessaro::testing::FileServer files_;
  std::shared_ptr<const std::string> bytes_;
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
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = bench.serveTrack();
    beatport::testing::ReaderLog log;
    const double cpuBefore = bench.clientCpuMilliseconds();
    state.ResumeTiming();
    beatport::AssetReader* reader = bench.owner().openTrackReader(&beatport::testing::ReaderLog::callback, &log, id);
    const auto outcome = log.final(std::chrono::seconds(120));
    state.PauseTiming();
    cpu += bench.clientCpuMilliseconds() - cpuBefore;
    if (reader != nullptr) bench.owner().closeReader(reader);
    if (!outcome || outcome->event != 0 || outcome->downloaded != static_cast<std::int32_t>(kTrackBytes)) {
      state.SkipWithError("the track did not load");
      break;
    }
    if (!bench.keptWhole(id)) {
      state.SkipWithError("the block file or its row does not hold the track");
      break;
    }
    if (!flushToDisk(bench.blockFile(id))) {
      state.SkipWithError("the block file could not be flushed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters[kCpuCounter] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

std::size_t keepText(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

CURL* easyHandle(const std::string& caBundle, const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return easy;
}

// The library's three requests, made by libcurl alone: the metadata, then HEAD and GET of the file
// it names on one handle.
CURLcode curlDownload(Setup& bench, std::int64_t id, std::FILE* file) {
  std::string metadata;
  CURL* ask = easyHandle(bench.caBundle(), bench.metadataUrl(id));
  curl_easy_setopt(ask, CURLOPT_WRITEFUNCTION, &keepText);
  curl_easy_setopt(ask, CURLOPT_WRITEDATA, &metadata);
  CURLcode result = curl_easy_perform(ask);
  curl_easy_cleanup(ask);
  if (result != CURLE_OK) return result;
  const std::string location = nlohmann::json::parse(metadata).at("location").get<std::string>();
  CURL* fetch = easyHandle(bench.caBundle(), location);
  curl_easy_setopt(fetch, CURLOPT_NOBODY, 1L);
  result = curl_easy_perform(fetch);
  if (result == CURLE_OK) {
    curl_easy_setopt(fetch, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(fetch, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(fetch, CURLOPT_WRITEDATA, file);
    result = curl_easy_perform(fetch);
  }
  curl_easy_cleanup(fetch);
  return result;
}

void BM_CurlFileDownload(benchmark::State& state) {
  Setup& bench = setup();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = bench.serveTrack();
    const double cpuBefore = bench.clientCpuMilliseconds();
    state.ResumeTiming();
    std::FILE* file = std::fopen(bench.peerFile().c_str(), "wb");
    const CURLcode result = file != nullptr ? curlDownload(bench, id, file) : CURLE_WRITE_ERROR;
    if (file != nullptr) std::fclose(file);
    state.PauseTiming();
    cpu += bench.clientCpuMilliseconds() - cpuBefore;
    if (result != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(result));
      break;
    }
    if (!flushToDisk(bench.peerFile())) {
      state.SkipWithError("the file could not be flushed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters[kCpuCounter] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTrackBytes));
}

BENCHMARK(BM_LibraryTrackDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK(BM_CurlFileDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);

// The ratio reporter that also keeps each repetition's CPU time of the downloading side.
class CpuRatioReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto counter = run.counters.find(kCpuCounter);
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && counter != run.counters.end()) {
        cpu_[run.run_name.function_name].push_back(counter->second.value);
      }
    }
    RatioReporter::ReportRuns(runs);
  }

  void printCpuRatio(const std::string& measured, const std::string& peer) {
    const auto spread = [this](const std::string& name) -> std::pair<double, double> {
      std::vector<double> values = cpu_[name];
      if (values.empty()) return {0, 0};
      std::sort(values.begin(), values.end());
      const std::size_t n = values.size();
      return {n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
    };
    const auto [measuredMedian, measuredWorst] = spread(measured);
    const auto [peerMedian, peerWorst] = spread(peer);
    if (measuredMedian <= 0 || peerMedian <= 0) return;
    std::printf("cpu %s: median %.1f ms, worst %.1f ms; %s: median %.1f ms, worst %.1f ms\n", measured.c_str(), measuredMedian,
                measuredWorst, peer.c_str(), peerMedian, peerWorst);
    std::printf("cpu ratio %s / %s: %.2f; worst %s / median %s: %.2f\n", measured.c_str(), peer.c_str(),
                measuredMedian / peerMedian, measured.c_str(), peer.c_str(), measuredWorst / peerMedian);
  }

 private:
  std::map<std::string, std::vector<double>> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  CpuRatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios({{"BM_LibraryTrackDownload", "BM_CurlFileDownload"}});
  reporter.printCpuRatio("BM_LibraryTrackDownload", "BM_CurlFileDownload");
  return 0;
}
