// The words of stem work: models, requests and jobs, failure kinds, and what the engine's stem
// settings make of the service's options.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/stems/service/blocking_range.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/stems/service/controller/stems_events.h"
#include "engine/stems/service/controller/stems_settings.h"
#include "engine/stems/service/stem_events.h"
#include "engine/stems/service/stem_service_options.h"
#include "engine/stems/service/stem_source.h"
#include "engine/stems/service/failure_kind.h"
#include "engine/stems/service/stem_job.h"
#include "engine/stems/service/stem_model.h"

namespace tessaro::audio_engine::stems {
namespace {

TEST(StemServiceVocabulary, ModelsNameTheirProtocolNameAndFile) {
  struct Case {
    StemModel model;
    const char* protocol;
    const char* file;
  };
  const Case cases[] = {
      {StemModel::demucs, "demucs", "htdemucs.onnx"},
      {StemModel::demucsFast, "demucsFast", "htdemucs_fast.onnx"},
      {StemModel::mdxVocals, "mdxVocals", "mdx_vocals.onnx"},
      {StemModel::mdxInstrumental, "mdxInstrumental", "mdx_instrumental.onnx"},
  };
  // ModelsFolder copies its networks under these same four file names, so a renamed model file has
  // to change there as well.
  for (const Case& c : cases) {
    EXPECT_EQ(modelProtocolName(c.model), c.protocol);
    EXPECT_EQ(modelFileName(c.model), c.file);
    EXPECT_EQ(modelPath("/models", c.model), std::filesystem::path("/models") / c.file);
  }
}

TEST(StemServiceVocabulary, AJobViewedAsARequestKeepsTheRequestsFields) {
  // The model deliberately does not match the file type, so a model derived from the type instead
  // of copied would fail the comparison. The numbers all differ, which exposes swapped fields.
  const StemRequest request{"k/1", FileType::mdxVocals, StemModel::mdxInstrumental, 308700, 617400, 1000000, true,
                            96000};
  StemJob job = StemJob::of(7, request);
  // A job made from a request alone is one part in group 0, that is, not a piece of a larger
  // separation.
  EXPECT_EQ(job.id, 7u);
  EXPECT_EQ(job.parts, 1);
  EXPECT_EQ(job.group, 0u);
  // Priority and blocking belong to the job and not to the request, so changing them must leave
  // request() equal to the original.
  job.priority = 3;
  job.blocking = true;
  EXPECT_EQ(job.request(), request);
}

TEST(StemServiceVocabulary, FailureKinds) {
  struct Case {
    const char* code;
    const char* message;
    std::optional<std::string> kind;
  };
  // The code decides first: BAD_REQUEST is "request" whatever the message says, and a time-out has
  // no kind even though its text has "Failed to load". Only FAILED is sorted by its message, where
  // a phrase may stand in the middle. A source that is missing or unreadable has no kind, and text
  // that matches nothing, even an empty one, is "separation".
  const Case cases[] = {
      {"BAD_REQUEST", "anything", "request"},
      {"BAD_REQUEST", "the source of x could not be read", "request"},
      {"timeout", "Failed to load the model", std::nullopt},
      {"crashed", "the stem helper exited during the request", std::nullopt},
      {"CANCELLED", "Cancelled", std::nullopt},
      {"cancelled", "Cancelled", std::nullopt},
      {"unavailable", "shared memory: x", std::nullopt},
      {"FAILED", "the source of k could not be read", std::nullopt},
      {"FAILED", "no source for k", std::nullopt},
      {"FAILED", "the network said: Failed to load (code 3)", "model"},
      {"FAILED", "Model file not found: /m/htdemucs.onnx", "model"},
      {"FAILED", "ONNX loading error in session", "model"},
      {"FAILED", "shared memory: mmap failed: 12", "sharedMemory"},
      {"FAILED", "Failed to open shared memory 'Local\\tso_s1_1': error 2", "sharedMemory"},
      {"FAILED", "writing the stem cache failed: cannot create /x", "cache"},
      {"FAILED", "Model output for 'vocals' has the wrong length", "separation"},
      {"FAILED", "failed to load", "separation"},  // case-sensitive
      {"FAILED", "", "separation"},
  };
  for (const Case& c : cases) {
    const char* kind = failureKind(c.code, c.message);
    // A null kind must become nullopt before a string is made from it. Going through std::string
    // also compares the text rather than the pointers.
    EXPECT_EQ(kind == nullptr ? std::nullopt : std::optional<std::string>(kind), c.kind) << c.code << " " << c.message;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::stems

namespace tessaro::audio_engine::engine {
namespace {

TEST(StemServiceSettings, ServiceOptionsTakeTheSettingsOverTheServiceDefaults) {
  StemsSettings settings;
  settings.cacheDirectory = "/cache/stems";
  settings.helper = "/bin/tso-stems";
  settings.models = "/models";
  settings.helperArguments = {"--log-level", "DEBUG", "--demucs-idle-ms", "5"};
  settings.device = "cpu";
  settings.cacheSizeMB = 10000;
  const stems::StemServiceOptions options = serviceOptions(settings);
  EXPECT_EQ(options.cacheDirectory, settings.cacheDirectory);
  EXPECT_EQ(options.helper, settings.helper);
  EXPECT_EQ(options.models, settings.models);
  EXPECT_EQ(options.helperArguments, settings.helperArguments);
  EXPECT_EQ(options.device, "cpu");
  // 10000 MB times 1048576 is 10485760000 bytes, which no longer fits in 32 bits, so the product
  // has to be formed in 64.
  EXPECT_EQ(options.cacheLimitBytes, 10485760000u);
  // None of the settings above touches these three, so they show the service's own defaults: ten
  // minutes idle, and a stall limit of one minute after progress but two before it.
  EXPECT_EQ(options.idleStopMs, 600000u);
  EXPECT_EQ(options.stallAfterProgressMs, 60000u);
  EXPECT_EQ(options.stallBeforeProgressMs, 120000u);
  // Calling an empty function would throw, so the test stops here if no log was set.
  ASSERT_TRUE(options.log);

  testing::internal::CaptureStderr();
  // The sink puts the engine's prefix, level and area before the line and keeps the service's own
  // "[stems]" tag.
  options.log("[stems] evicted 3 segment files");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio-engine] warning: stems: [stems] evicted 3 segment files\n");

  EXPECT_EQ(StemsSettings{}.helperArguments, (std::vector<std::string>{"--log-level", "WARNING"}));
  EXPECT_EQ(StemsSettings{}.device, "auto");
}

TEST(StemServiceSettings, ACacheSizeTooLargeForBytesIsNoLimitRatherThanAWrappedOne) {
  StemsSettings settings;
  // 2^50 MB is 2^70 bytes, which a plain 64-bit shift would wrap to 0. The expected result is the
  // largest value instead.
  settings.cacheSizeMB = std::uint64_t{1} << 50;
  EXPECT_EQ(serviceOptions(settings).cacheLimitBytes, std::numeric_limits<std::uint64_t>::max());
  // This is 2^44 - 1, the largest size whose shift by 20 still fits, giving 2^64 - 2^20. It must
  // come through exactly, so the cap starts only one step above it.
  settings.cacheSizeMB = (std::numeric_limits<std::uint64_t>::max() >> 20);
  EXPECT_EQ(serviceOptions(settings).cacheLimitBytes, settings.cacheSizeMB << 20);
}

TEST(StemServiceSettings, TheModelOfAFileTypeOnADevice) {
  struct Case {
    stems::FileType type;
    const char* device;
    stems::StemModel model;
  };
  // The device matters for mdxVocals: on "cpu" it runs the instrumental model, on "auto" its own.
  // The match is exact, so "CPU" does not count as "cpu".
  const Case cases[] = {
      {stems::FileType::stems, "cpu", stems::StemModel::demucs},
      {stems::FileType::stemsFast, "auto", stems::StemModel::demucsFast},
      {stems::FileType::mdxVocals, "auto", stems::StemModel::mdxVocals},
      {stems::FileType::mdxVocals, "CPU", stems::StemModel::mdxVocals},
      {stems::FileType::mdxVocals, "cpu", stems::StemModel::mdxInstrumental},
      {stems::FileType::mdxInstrumental, "directml:0", stems::StemModel::mdxInstrumental},
  };
  for (const Case& c : cases) EXPECT_EQ(stemModelFor(c.type, c.device), c.model) << c.device;
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
