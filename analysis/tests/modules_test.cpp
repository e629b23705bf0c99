// The module vocabulary (compute devices, SIMD levels, the factory) and the model-free modules:
// fingerprints against SHA-256 of the WAV image built here, views blocks read back by name.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "analysis/audio/audio_buffer.h"
#include "analysis/beatgrid/beatgrid_module.h"
#include "analysis/import/audio_view_module.h"
#include "analysis/import/fingerprint_module.h"
#include "analysis/ipc/exception.h"
#include "analysis/ipc/shared_memory.h"
#include "analysis/worker/compute_device.h"
#include "analysis/worker/module_factory.h"
#include "analysis/worker/simd_level.h"
#include "analysis/worker/watchdog.h"

namespace inference = tessaro::inference;
using inference::audio::AudioBuffer;

namespace {

// Writes the high half of each byte first and in lower case, so 0xa3 becomes "a3". The tests
// compare this text directly with the module's digest, so the case of the letters matters.
std::string hexOf(const unsigned char* digest, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return text;
}

// Appends the lowest byte first: 44100 is 0xac44, so four bytes come out as 44 ac 00 00. The count
// must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The canonical image written out as a reader of WAV files expects it, then hashed at once.
std::string wavImageDigest(const std::vector<std::int16_t>& interleavedStereo, std::uint32_t rate) {
  std::vector<std::uint8_t> image;
  const auto dataBytes = static_cast<std::uint32_t>(interleavedStereo.size() * 2);
  image.insert(image.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own eight leading bytes, so a 44-byte header adds 36 to the data
  // size.
  putLe(image, dataBytes + 36, 4);
  image.insert(image.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLe(image, 16, 4);
  putLe(image, 1, 2);
  putLe(image, 2, 2);
  putLe(image, rate, 4);
  // A stereo frame of two 16-bit samples takes 4 bytes. That gives the byte rate here and the
  // frame size of 4 on the next line.
  putLe(image, rate * 4, 4);
  putLe(image, 4, 2);
  putLe(image, 16, 2);
  image.insert(image.end(), {'d', 'a', 't', 'a'});
  putLe(image, dataBytes, 4);
  // Negative samples go out in two's complement, so -32768 becomes the bytes 00 80.
  for (const std::int16_t sample : interleavedStereo) putLe(image, static_cast<std::uint16_t>(sample), 2);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(image.data(), image.size(), digest);
  return hexOf(digest, sizeof digest);
}

AudioBuffer buffer(std::vector<std::vector<float>> channels, std::int32_t rate = 44100) {
  return AudioBuffer(std::move(channels), rate);
}

// The values follow a slow sine and not a straight line. The peak reaches the scale near frame
// 1571, where 0.001 * i passes pi / 2; shorter buffers stay below it.
std::vector<float> ramp(std::size_t frames, float scale) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = scale * std::sin(0.001f * static_cast<float>(i));
  return samples;
}

}  // namespace

TEST(AnalysisVocabulary, DeviceNamesAndSimdLevels) {
  using inference::ComputeDevice;
  EXPECT_EQ(inference::computeDeviceName(ComputeDevice::OnnxCpu), "onnx-cpu");
  EXPECT_EQ(inference::computeDeviceName(ComputeDevice::WinMlGpu), "winml-gpu");
  EXPECT_EQ(inference::computeDeviceName(static_cast<ComputeDevice>(12)), "unknown");
  // Parsing and naming are not exact inverses: "coreml-all" is accepted as a second spelling, but
  // the device is written back as "coreml-ane".
  EXPECT_EQ(inference::parseComputeDevice("coreml-all"), ComputeDevice::CoreMlAne);
  EXPECT_EQ(inference::computeDeviceName(inference::parseComputeDevice("coreml-all")), "coreml-ane");
  EXPECT_EQ(inference::parseComputeDevice("onnx-openvino-gpu"), ComputeDevice::OnnxOpenVinoGpu);
  // Names are matched with their case, and a name that is not recognised falls back to the ONNX
  // CPU device instead of failing. Empty text does the same.
  EXPECT_EQ(inference::parseComputeDevice("ONNX-CUDA"), ComputeDevice::OnnxCpu);
  EXPECT_EQ(inference::parseComputeDevice(""), ComputeDevice::OnnxCpu);

  using inference::SimdLevel;
  // These are the x86 CPUID feature bits: the first three belong to one register word, AVX2 to
  // another. The third word in the cases below tells which register state the operating system
  // saves.
  const std::uint32_t osxsave = 1u << 27, avx = 1u << 28, fma = 1u << 12, avx2 = 1u << 5;
  const inference::CpuIdWords avx2Machine{osxsave | avx | fma, avx2, 0x7};
  const inference::CpuIdWords avxMachine{osxsave | avx | fma, 0, 0x7};
  const inference::CpuIdWords noFma{osxsave | avx, avx2, 0x7};
  // 0x3 lacks bit 2, the state of the upper AVX register halves. Without it AVX code could lose
  // register contents at a task switch, so the level must drop to SSE2 although the processor bits
  // are all set.
  const inference::CpuIdWords stateNotSaved{osxsave | avx | fma, avx2, 0x3};
  // An override can lower the level but not raise it: "avx2" on the AVX machine still gives Avx,
  // and "avx" on empty words still gives Sse2. AVX2 without FMA counts as Avx, because the top
  // level needs both.
  const struct {
    inference::CpuIdWords words;
    const char* override;
    SimdLevel expected;
  } cases[] = {
      {avx2Machine, nullptr, SimdLevel::Avx2Fma}, {avxMachine, "avx2", SimdLevel::Avx},
      {avx2Machine, "sse2", SimdLevel::Sse2},     {avx2Machine, "AVX2", SimdLevel::Avx2Fma},
      {avx2Machine, "scalar", SimdLevel::Scalar}, {noFma, nullptr, SimdLevel::Avx},
      {stateNotSaved, nullptr, SimdLevel::Sse2},  {inference::CpuIdWords{}, "avx", SimdLevel::Sse2},
  };
  for (const auto& c : cases) {
    // Streaming a null character pointer is undefined, so an absent override is printed as
    // "unset".
    EXPECT_EQ(inference::simdLevelFor(c.words, c.override), c.expected) << (c.override ? c.override : "unset");
  }
  EXPECT_EQ(inference::simdLevelName(SimdLevel::Avx2Fma), "AVX2+FMA");
  EXPECT_EQ(inference::simdLevelName(static_cast<SimdLevel>(7)), "unknown");
}

TEST(AnalysisModuleFactory, MakesTheBuiltModulesByExactName) {
  for (const char* name : {"beatgrid", "fingerprint", "audioview", "key", "veskfeatures", "veskfeatures-energy"}) {
    const auto module = inference::worker::createModule(name);
    // The fatal form stops the test here, because the next lines call through the pointer.
    ASSERT_NE(module, nullptr) << name;
    EXPECT_EQ(module->name(), name);
    EXPECT_TRUE(module->needsAudio());
    // Creating a module does not load it; loading is a separate call that needs a folder and a
    // device.
    EXPECT_FALSE(module->isLoaded());
  }
  // The near misses differ from real names by case, a trailing space or one extra letter, so a
  // lookup by prefix or without case would be caught.
  for (const char* name : {"Fingerprint", "", "beatgrid ", "audioviews", "Key", "lyrics"}) {
    EXPECT_EQ(inference::worker::createModule(name), nullptr) << name;
  }
}

TEST(AnalysisModuleFactory, ModelFreeModulesRecordTheirLoadAndCancel) {
  const auto module = inference::worker::createModule("fingerprint");
  // The folder does not exist, yet the load succeeds: this module reads no model and merely
  // records the device it was given.
  module->load("/nowhere", inference::ComputeDevice::OnnxCuda);
  EXPECT_TRUE(module->isLoaded());
  EXPECT_EQ(module->loadedDevice(), inference::ComputeDevice::OnnxCuda);
  EXPECT_TRUE(module->prepare(1));
  EXPECT_EQ(module->analyzeFile("/x.wav", nullptr), "{}");
  // The result tells whether a cancel was already on record, so the first call answers false and
  // the second true.
  EXPECT_FALSE(module->cancel());
  EXPECT_TRUE(module->cancel());
  module->unload();
  EXPECT_FALSE(module->isLoaded());
}

TEST(AnalysisModuleFactory, TheBeatGridModuleNeedsAModelItCanOpen) {
  const auto module = inference::beatgrid::makeBeatgridModule();
  // The downcast is not checked at run time, so it holds only as long as makeBeatgridModule
  // returns a BeatgridModule. The reference points into the module and must not outlive it.
  const auto& config = static_cast<inference::beatgrid::BeatgridModule&>(*module).config();
  EXPECT_EQ(config.params.maxBpm, 240.0);
  EXPECT_EQ(config.params.beatsPerBar, std::vector<std::int32_t>{4});
  EXPECT_EQ(config.params.barObservationWeight, 100.0);
  EXPECT_TRUE(config.head.flags[1]);
  EXPECT_FALSE(config.head.flags[3]);

  // The process id keeps test programs running at the same time out of each other's folder, which
  // is removed at the end.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tso-models-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  try {
    module->load(folder.string(), inference::ComputeDevice::OnnxCpu);
    // Reached only if the load did not throw. The try block is used instead of EXPECT_THROW
    // because the message text is checked as well.
    ADD_FAILURE() << "loaded without a model";
  } catch (const inference::ModelLoadError& error) {
    EXPECT_EQ(std::string(error.what()), "beatgrid model not found in " + folder.string());
  }
  // A file of that name that is no model (the beat grid suite loads real ones).
  std::ofstream(folder / "beatgrid.onnx") << "model";
  // The file now exists, so the failure comes from opening it and not from looking for it. Both
  // cases give the same exception type, and a failed load must leave the module unloaded.
  EXPECT_THROW(module->load(folder.string(), inference::ComputeDevice::OnnxCpu), inference::ModelLoadError);
  EXPECT_FALSE(module->isLoaded());
  std::filesystem::remove_all(folder);
  const AudioBuffer audio = buffer({ramp(10, 0.5f)});
  // Analysing without a successful load throws too, so a caller that ignored the load error still
  // gets no result.
  EXPECT_THROW(module->analyze(audio, [](int) {}), inference::ModelLoadError);
}

TEST(FingerprintModule, DigestIsTheSha256OfTheCanonicalWavImage) {
  const float infinity = std::numeric_limits<float>::infinity();
  // Samples are scaled by 32768, rounded half to even and clamped to 16 bits. 1.0 gives 32768 and
  // is clamped to 32767, 0.5 / 32768 rounds to 0, and both 1.5 / 32768 and 2.5 / 32768 round to 2.
  // Not-a-number becomes -32768.
  const std::vector<float> edge = {1.0f, -1.0f, 0.5f, 1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                                   0.25f / 32768.0f * 2.0f, 1.5f / 32768.0f, 2.5f / 32768.0f, -0.0f,
                                   infinity, -infinity, 1e10f, -1e10f, 32767.5f / 32768.0f, -32768.5f / 32768.0f};
  const std::vector<std::int16_t> edgePcm = {32767, -32768, 16384, 32767, -32768, -32768, 0, 2,
                                             2, 0, 32767, -32768, 32767, -32768, 32767, -32768};
  // Every length, so that each value falls both in the four-frame groups and in the remainder.
  for (std::size_t length = 1; length <= edge.size(); ++length) {
    std::vector<std::int16_t> interleaved;
    // Each value is added twice because a mono buffer is hashed as a stereo image with equal
    // channels.
    for (std::size_t i = 0; i < length; ++i) interleaved.insert(interleaved.end(), {edgePcm[i], edgePcm[i]});
    const std::vector<float> samples(edge.begin(), edge.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(inference::import::hashAudioAsWav(buffer({samples})).first, wavImageDigest(interleaved, 44100)) << length;
  }

  // Over one chunk of 65536 frames, stereo, and a third channel that is not hashed.
  const std::vector<float> left = ramp(70000, 0.9f), right = ramp(70000, -0.3f);
  std::vector<std::int16_t> stereo;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // No clamping is needed here, since the peak of 0.9 scales to about 29491. Under the default
    // rounding mode nearbyint rounds halves to even, as the module must.
    stereo.push_back(static_cast<std::int16_t>(std::nearbyint(left[i] * 32768.0f)));
    stereo.push_back(static_cast<std::int16_t>(std::nearbyint(right[i] * 32768.0f)));
  }
  const auto [digest, bytes] = inference::import::hashAudioAsWav(buffer({left, right}, 48000));
  EXPECT_EQ(digest, wavImageDigest(stereo, 48000));
  // The count covers the header and 4 bytes a frame: 44 + 4 * 70000 = 280044.
  EXPECT_EQ(bytes, 44u + 4u * 70000u);
  EXPECT_EQ(inference::import::hashAudioAsWav(buffer({left, right, ramp(70000, 0.1f)}, 48000)).first, digest);
  // The samples are the same and only the rate differs, so this shows that the header is part of
  // the hash.
  EXPECT_NE(inference::import::hashAudioAsWav(buffer({left, right}, 44100)).first, digest);
  EXPECT_EQ(inference::import::hashAudioAsWav(buffer({left})).first,
            inference::import::hashAudioAsWav(buffer({left, left})).first);
}

TEST(FingerprintModule, ResultTextAndProgress) {
  inference::import::FingerprintModule module;
  std::vector<int> progress;
  // The buffer has one channel with no frames, so the image is the bare 44-byte header, while
  // duration is 0 and the channel count stays 1.
  const std::string empty = module.analyze(buffer({{}}), [&](int percent) { progress.push_back(percent); });
  EXPECT_EQ(empty, "{\"sha256\": \"" + wavImageDigest({}, 44100) +
                       "\", \"wavBytes\": 44, \"duration\": 0, \"channels\": 1, \"sampleRate\": 44100}");
  EXPECT_EQ(progress, (std::vector<int>{10, 100}));
  // The reported channel count is that of the input, 3, but the byte count is that of the stereo
  // image: 44 + 100 * 4 = 444. The duration 100 / 3000 is printed with six significant digits.
  const std::string text = module.analyze(buffer({ramp(100, 0.1f), ramp(100, 0.1f), ramp(100, 0.1f)}, 3000), [](int) {});
  EXPECT_NE(text.find("\"wavBytes\": 444, \"duration\": 0.0333333, \"channels\": 3, \"sampleRate\": 3000}"),
            std::string::npos)
      << text;
  // A null callback becomes an empty std::function, which throws when called, so analyze needs a
  // real one.
  EXPECT_THROW(module.analyze(buffer({{0.0f}}), nullptr), std::bad_function_call);
}

TEST(AudioViewModule, ViewsBlockHoldsBothViewsAndTheResultNamesIt) {
  inference::import::AudioViewModule module;
  // A buffer without frames gets gain 1, unlike silent samples, which get the top gain of 16 in
  // the table further down.
  const std::string empty = module.analyze(buffer({{}}), [](int) {});
  EXPECT_NE(empty.find("{\"autoGain\": 1, \"durationSeconds\": 0, \"sampleRate\": 44100, \"viewsShm\": \"tsov-"),
            std::string::npos)
      << empty;
  // Even without audio the compressed view has one entry: 16 header bytes + 0 * 4 + 1 * 2 = 18.
  EXPECT_NE(empty.find("\"viewsShmSize\": 18, \"audioViewLength\": 0, \"compressedViewLength\": 1}"), std::string::npos);

  const std::vector<float> mono = ramp(2000, 0.5f);
  std::vector<int> progress;
  const std::string text = module.analyze(buffer({mono}), [&](int percent) { progress.push_back(percent); });
  EXPECT_EQ(progress, (std::vector<int>{10, 70, 100}));
  // 13 is the length of the searched text, from its first quote to the one that opens the value,
  // so the name starts right behind it.
  const auto nameAt = text.find("\"viewsShm\": \"") + 13;
  const std::string name = text.substr(nameAt, text.find('"', nameAt) - nameAt);
  // The views are computed a second time to compare with the block, so the computation must give
  // the same bytes for the same input.
  const auto views = inference::import::computeAudioViews(buffer({mono}));
  const std::uint64_t size = 16 + 4 * views.audioView.size() + 2 * views.compressedAudioView.size();
  EXPECT_NE(text.find("\"viewsShmSize\": " + std::to_string(size)), std::string::npos) << text;
  // The sine peaks at 0.5, so the gain is 1 / 0.5 = 2, and 2000 / 44100 gives the duration.
  EXPECT_NE(text.find("\"autoGain\": 2, \"durationSeconds\": 0.0453514739"), std::string::npos) << text;
  // Size 0 maps the whole block. It can still be opened after analyze has returned, so the module
  // side keeps it alive for the reader.
  const auto block = inference::ipc::SharedMemory::open(name, 0);
  ASSERT_EQ(block.mappedLength(), size);
  EXPECT_EQ(std::memcmp(block.data(), "TSOV", 4), 0);
  // The header is a four-byte tag, the two entry counts and a zero word, 16 bytes in all. The
  // first view follows with 4 bytes an entry, then the compressed one with 2.
  std::uint32_t header[3];
  std::memcpy(header, block.data() + 4, sizeof header);
  EXPECT_EQ(header[0], views.audioView.size());
  EXPECT_EQ(header[1], views.compressedAudioView.size());
  EXPECT_EQ(header[2], 0u);
  EXPECT_EQ(std::memcmp(block.data() + 16, views.audioView.data(), 4 * views.audioView.size()), 0);
  EXPECT_EQ(std::memcmp(block.data() + 16 + 4 * views.audioView.size(), views.compressedAudioView.data(),
                        2 * views.compressedAudioView.size()),
            0);
  // A mono track gives two equal halves.
  const std::size_t half = views.audioView.size() / 2;
  EXPECT_TRUE(std::equal(views.audioView.begin(), views.audioView.begin() + half, views.audioView.begin() + half));
}

TEST(AudioViewModule, GainTableAndTheSixteenNewestBlocks) {
  const struct {
    float loudest;
    double gain;
  } gains[] = {{1.0f, 1.00000001}, {0.5f, 2.0}, {0.01f, 16.0}, {0.0f, 16.0}};
  for (const auto& c : gains) {
    // The loudest sample is negative and the positive one is half as loud, so a peak search that
    // ignored negative values would give twice the gain for 0.5. A peak of 0.01 would need a gain
    // of 100 and is held at 16.
    EXPECT_EQ(inference::import::computeAudioViews(buffer({{0.0f, -c.loudest, c.loudest / 2}})).autoGain, c.gain)
        << c.loudest;
  }
  const auto views = inference::import::computeAudioViews(buffer({{0.1f}}));
  const std::string first = inference::import::writeAudioViews(views).first;
  std::string previous = first;
  // Together with the first block this fills the kept set exactly, so the first is now the oldest
  // and must still open.
  for (std::size_t i = 0; i < inference::import::kViewsBlocksKept - 1; ++i) {
    const std::string name = inference::import::writeAudioViews(views).first;
    EXPECT_NE(name, previous);
    previous = name;
  }
  EXPECT_NO_THROW(inference::ipc::SharedMemory::open(first, 0));
  // One write more pushes the oldest block out, and its name can no longer be opened. A reader
  // therefore has to open its block before that many newer ones are written.
  inference::import::writeAudioViews(views);
  EXPECT_THROW(inference::ipc::SharedMemory::open(first, 0), inference::IpcError);
}

TEST(AnalysisWatchdog, FiresOnceAfterSilenceAndNeverWhileTouched) {
  using namespace std::chrono_literals;
  // Declared outside the block so that the counter outlives the watchdog whose handler changes it.
  std::atomic<int> fired{0};
  {
    tessaro::inference::worker::Watchdog watchdog;
    watchdog.setHandler([&] { ++fired; });
    watchdog.start(-1);  // no value switches it off: a negative time-out fires at the first tick
    // Polls for up to about one second, so a slow machine gets time while a quick one moves on at
    // once.
    for (int i = 0; i < 100 && fired.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fired.load(), 1);
    watchdog.stop();
    // A second stop must do nothing, since callers may stop a watchdog that is already stopped.
    watchdog.stop();
  }
  tessaro::inference::worker::Watchdog touched;
  std::atomic<int> late{0};
  touched.setHandler([&] {
    touched.stop();  // from its own thread: detached, not joined
    ++late;
  });
  touched.start(250);
  // Eight touches 50 ms apart span about 400 ms, longer than the 250 ms time-out. The handler
  // would have run by now if touching did not restart the wait.
  for (int i = 0; i < 8; ++i) {
    touched.touch();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(late.load(), 0);
  for (int i = 0; i < 100 && late.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(late.load(), 1);
  // The handler has already stopped the watchdog from its own thread, so this call also covers
  // stopping it again from outside.
  touched.stop();
}
