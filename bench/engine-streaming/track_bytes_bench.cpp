// A downloaded 50 MB track read from start to end through TrackBytes (the streaming sources over
// the loaded stream library, whose reads are bpsReadStream) in 131072-byte reads, the size of the
// FFmpeg input's buffer, against pread of the same bytes from a local file in the same run, with
// the page cache warm for both. The table's own reads of the same stream are measured too, so
// that the ratio tells the sources' share from the library's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "beatport-addon/sign-in/tests/saved_login.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"
#include "engine/streaming/tracks/streaming_sources.h"
#include "engine/streaming/tracks/streaming_sources_impl.h"
#include "testing/paths/test_folders.h"

namespace {

using beatport::testing::ServiceHarness;
using namespace tessaro::audio_engine;

// Reads one downloaded track from start to end along three paths and compares their wall times.
// Setup, built once on first use, signs in, loads the stream library, waits for the download and
// writes the local peer file; each benchmark then takes its handle from it, a byte source, a
// stream of the table or a file descriptor. The three loops have the same shape and share one
// buffer, so what differs is the read call.
constexpr std::int64_t kTrackBytes = 50LL * 1024 * 1024;
// The track is 52,428,800 bytes, so full reads cover it in exactly 400 calls.
constexpr std::int64_t kReadBytes = 131072;
constexpr std::int64_t kTrackId = 7;

// Every failed step throws, so a benchmark does not start on a half-built fixture. The order
// matters: login and routes come first, then the library, the settings, the download and the open.
class Setup {
 public:
  Setup() {
    // The scripted sign-in and the saved login use the same account, and both are in place before
    // configure is given the folder and told the session is signed in.
    harness_.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-42");
    beatport::testing::SavedLogin login;
    login.account = ServiceHarness::account(42);
    beatport::testing::saveLogin(harness_.folder(), login);
    auto& service = harness_.service();
    const std::string id = std::to_string(kTrackId);
    service.route("GET", "/v4/catalog/tracks/" + id + "/download/",
                  {{"json", beatport::testing::SignedInClient::metadata(kTrackId, service.origin())}});
    // HEAD and GET get the same description, a size and a seed. The peer file below is made from
    // the same two numbers.
    const nlohmann::json body = {{"bytes", {{"size", kTrackBytes}, {"seed", kTrackId}}}, {"contentType", "audio/mp4"}};
    service.route("HEAD", "/files/" + id, body);
    service.route("GET", "/files/" + id, body);

    std::string error;
    const std::string library = (test_folders::out() / "libtso_beatport_stream.so").string();
    streaming::StreamTableChoice choice = streaming::loadBeatportStreamLibrary(library, error);
    if (!choice.usable) throw std::runtime_error(error);
    streaming::StreamingSourcesOptions options;
    options.waitLimit = 20.0;
    sources_ = std::make_unique<streaming::StreamingSources>(choice, options);
    streaming::StreamingSessionSettings settings;
    settings.folder = harness_.folder();
    settings.signedIn = true;
    sources_->configure(settings);
    const std::string url = "tso-stream://beatport/" + id;
    // Waiting here keeps the download out of the timed reads.
    if (!sources_->waitReady(url, 120.0)) throw std::runtime_error("the track did not download");
    bytes_ = sources_->open(url, error);
    // The size must match exactly, because the read loops run to kTrackBytes and a shorter source
    // would end them with an error.
    if (!bytes_ || bytes_->size() != kTrackBytes) throw std::runtime_error("the track did not open: " + error);

    peerPath_ = peerFolder_.file("track.bin");
    const std::string content = beatport::testing::SignedInClient::bytesOf(kTrackId, kTrackBytes);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is opened for reading.
    std::ofstream(peerPath_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    // This is the last step that can fail. A destructor does not run for an object whose
    // constructor threw, so no earlier failure leaves this descriptor open.
    peer_ = ::open(peerPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (peer_ < 0) throw std::runtime_error("the peer file did not open");
  }
  // The byte source is released before the sources it came from are shut down.
  ~Setup() {
    bytes_.reset();
    sources_->shutDown();
    if (peer_ >= 0) ::close(peer_);
  }

  codec::ByteSource& bytes() { return *bytes_; }
  // The table and its stream of the track, which TrackBytes reads through.
  std::pair<const BeatportStreamAbi*, BpsStream*> tableStream() {
    // The lock covers only the lookup. The returned pointers are used without it, and the static
    // Setup keeps the sources alive through the benchmarks. at() throws if the track is not in the
    // map.
    streaming::StreamingSources::Impl& impl = *sources_->impl();
    std::lock_guard lock(impl.mutex);
    return {impl.table, impl.tracks.at("tso-stream://beatport/" + std::to_string(kTrackId))->stream};
  }
  int peer() const { return peer_; }

 private:
  ServiceHarness harness_;
  beatport::testing::TempFolder peerFolder_;
  std::unique_ptr<streaming::StreamingSources> sources_;
  std::shared_ptr<codec::ByteSource> bytes_;
  std::string peerPath_;
  int peer_ = -1;
};

// The benchmarks call this ahead of their loops, so the first one to run pays for the setup
// outside its measured time. If the constructor throws, the next call tries again.
Setup& setup() {
  static Setup instance;
  return instance;
}

// One buffer serves all three paths, so they write to the same memory; it has room for exactly one
// full read.
std::vector<char>& buffer() {
  static std::vector<char> instance(kReadBytes);
  return instance;
}

void BM_TrackBytesSequentialRead(benchmark::State& state) {
  codec::ByteSource& bytes = setup().bytes();
  for (auto _ : state) {
    for (std::int64_t offset = 0; offset < kTrackBytes;) {
      const std::int64_t got = bytes.readAt(offset, buffer().data(), kReadBytes);
      // Zero counts as a failure as well as a negative result: the offset would not move and the
      // loop would not end.
      if (got <= 0) {
        state.SkipWithError("a read failed");
        return;
      }
      // Moving on by the bytes received, not by kReadBytes, lets a short read continue where it
      // stopped.
      offset += got;
    }
    benchmark::DoNotOptimize(buffer().data());
  }
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

void BM_StreamTableRead(benchmark::State& state) {
  const auto [table, stream] = setup().tableStream();
  for (auto _ : state) {
    for (std::int64_t offset = 0; offset < kTrackBytes;) {
      std::int32_t end = 0;
      // This calls the library's table directly, without the byte source in between. The loop ends
      // by offset, as the others do, and not by the end flag.
      const std::int64_t got = table->bpsReadStream(stream, offset, buffer().data(), kReadBytes, &end);
      if (got <= 0) {
        state.SkipWithError("a read failed");
        return;
      }
      offset += got;
    }
    benchmark::DoNotOptimize(buffer().data());
  }
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

void BM_LocalFilePread(benchmark::State& state) {
  const int file = setup().peer();
  for (auto _ : state) {
    for (std::int64_t offset = 0; offset < kTrackBytes;) {
      // pread takes its offset as an argument and leaves the file position alone, so each
      // iteration can start again at 0 without a seek.
      const ssize_t got = ::pread(file, buffer().data(), kReadBytes, offset);
      if (got <= 0) {
        state.SkipWithError("a read failed");
        return;
      }
      offset += got;
    }
    benchmark::DoNotOptimize(buffer().data());
  }
  state.SetBytesProcessed(state.iterations() * kTrackBytes);
}

// Wall time also counts any time a read spends waiting, which CPU time would leave out.
BENCHMARK(BM_TrackBytesSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamTableRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalFilePread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv,
                       {{"BM_TrackBytesSequentialRead", "BM_LocalFilePread"},
                        {"BM_TrackBytesSequentialRead", "BM_StreamTableRead"}});
}
