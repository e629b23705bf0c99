// The worker's wire format, command line and memory figures, without a process.
#include "stems/worker/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "stems/worker/memory_probe.h"
#include "stems/worker/request_error.h"
#include "stems/worker/worker_options.h"

namespace tessaro::stems_worker {
namespace {

// Checks the worker's parsing, reply building, option reading and memory arithmetic by calling the
// functions directly, with no child process. Most cases compare exact texts, since clients and
// users see these messages as they stand. errorOf serves the table of shared block cases: it drops
// the parsed block and turns whatever parseSharedBlock throws into its message, or gives "no
// error", so that accepted and refused requests fit one table. The last test also queries the real
// machine, so it asks only whether figures exist, not how large they are.
std::string errorOf(const Json& request, separation::ModelType type) {
  try {
    parseSharedBlock(request, type);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(StemWorkerProtocol, LinesAndReplies) {
  // A UTF-8 byte order mark and blanks around the value are accepted.
  EXPECT_EQ(parseRequestLine("\xEF\xBB\xBF {\"cmd\":\"hello\"} ")["cmd"], "hello");
  // Text after the first value is refused, be it a word, a comment or a second object, so one line
  // can't carry two requests.
  for (const char* bad : {"", "   ", "{\"cmd\":\"hello\"} x", "{} // comment", "{\"a\":1}{}"}) {
    EXPECT_THROW(parseRequestLine(bad), Json::parse_error) << bad;
  }
  EXPECT_EQ(serialize(makeErrorReply(nullptr, "BAD_REQUEST", "x")),
            R"({"error":{"code":"BAD_REQUEST","message":"x"},"id":null,"ok":false})");
  // The lone byte FF is not valid UTF-8, which the JSON library's default dump answers with an
  // exception; here it becomes U+FFFD (EF BF BD), while the valid C3 A9 passes unchanged.
  EXPECT_EQ(serialize(makeReply(3, Json{{"z", "\xC3\xA9"}, {"a", std::string("\xFF", 1)}})),
            "{\"id\":3,\"ok\":true,\"result\":{\"a\":\"\xEF\xBF\xBD\",\"z\":\"\xC3\xA9\"}}");
}

TEST(StemWorkerProtocol, SharedBlockChecks) {
  using separation::ModelType;
  const auto request = [](Json shm) { return Json{{"shm", std::move(shm)}}; };
  struct Case {
    Json request;
    ModelType type;
    std::string error;
  };
  // The need is frames x channels x stems x 4 bytes: demucs 2 x 4 x 4 = 32 a frame, demucsFast 1 x
  // 4 x 4 = 16, the MDX types 2 x 2 x 4 = 16. Hence 31999 bytes fail for 1000 demucs frames and
  // 32000 pass. Absent size and frames count as 0, and that is refused too. 1000.9 frames are cut
  // to 1000, so 16000 bytes suffice. 2^60 MDX frames need 2^64 bytes, one more than the largest
  // size a request can state.
  const Case cases[] = {
      {Json::object(), ModelType::demucs, "Missing object field 'shm'"},
      {request(5), ModelType::demucs, "Missing object field 'shm'"},
      {request({{"size", 10}}), ModelType::demucs, "Missing string field 'name'"},
      {request({{"name", "b"}}), ModelType::demucs, "Shared memory of 0 bytes can't hold 0 frames of demucs output (0 bytes)"},
      {request({{"name", "b"}, {"size", 31999}, {"frames", 1000}}), ModelType::demucs,
       "Shared memory of 31999 bytes can't hold 1000 frames of demucs output (32000 bytes)"},
      {request({{"name", "b"}, {"size", 32000}, {"frames", 1000}}), ModelType::demucs, "no error"},
      {request({{"name", "b"}, {"size", 352799}, {"frames", 22050}}), ModelType::demucsFast,
       "Shared memory of 352799 bytes can't hold 22050 frames of demucsFast output (352800 bytes)"},
      {request({{"name", "b"}, {"size", 16000}, {"frames", 1000.9}}), ModelType::mdxVocals, "no error"},
      {request({{"name", "b"}, {"size", 10}, {"frames", -2}}), ModelType::mdxVocals,
       "Shared memory of 10 bytes can't hold -2 frames of mdxVocals output (-32 bytes)"},
      // A frame count whose need passes 64 bits is refused, not wrapped around to a small need.
      {request({{"name", "b"}, {"size", 18446744073709551615ull}, {"frames", 9223372036854775807ll}}), ModelType::demucs,
       "Shared memory of 18446744073709551615 bytes can't hold 9223372036854775807 frames of demucs output "
       "(295147905179352825824 bytes)"},
      {request({{"name", "b"}, {"size", 18446744073709551615ull}, {"frames", 1152921504606846976ll}}),
       ModelType::mdxInstrumental,
       "Shared memory of 18446744073709551615 bytes can't hold 1152921504606846976 frames of mdxInstrumental output "
       "(18446744073709551616 bytes)"},
      // Floats no integer of the field holds are refused, not converted.
      {request({{"name", "b"}, {"size", 1e30}, {"frames", 1000}}), ModelType::demucs, "Field 'size' is out of range"},
      {request({{"name", "b"}, {"size", -1.5}, {"frames", 1000}}), ModelType::demucs, "Field 'size' is out of range"},
      // A negative size is refused, not read as 2^64 - 1.
      {request({{"name", "b"}, {"size", -1}, {"frames", 1000}}), ModelType::demucs, "Field 'size' is out of range"},
      {request({{"name", "b"}, {"size", -9223372036854775807ll - 1}, {"frames", 1}}), ModelType::mdxVocals,
       "Field 'size' is out of range"},
      {request({{"name", "b"}, {"size", 32000}, {"frames", -1e19}}), ModelType::demucs, "Field 'frames' is out of range"},
      {request({{"name", "b"}, {"size", 32000}, {"frames", 9.3e18}}), ModelType::demucs, "Field 'frames' is out of range"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its request, as the loop gives each row the same source line.
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(errorOf(c.request, c.type), c.error);
  }
  // Calls the parser directly because errorOf would hide the exception's type. A frame count given
  // as text is a Json::type_error, which the worker answers with FAILED and not BAD_REQUEST.
  EXPECT_THROW(parseSharedBlock(request({{"name", "b"}, {"frames", "10"}}), ModelType::demucs), Json::type_error);
}

TEST(StemWorkerProtocol, RequestMembers) {
  EXPECT_EQ(parseDevice(Json::object()), "auto");
  // The colon decides: "directml:" passes with nothing after it, while "directml" is refused
  // below.
  EXPECT_EQ(parseDevice(Json{{"device", "directml:"}}), "directml:");
  EXPECT_THROW(parseDevice(Json{{"device", 3}}), Json::type_error);
  try {
    parseDevice(Json{{"device", "directml"}});
    // Reached only if nothing was thrown; FAIL records the failure and returns from the test. The
    // try block is there because EXPECT_THROW alone checks neither code nor message.
    FAIL();
  } catch (const RequestError& error) {
    EXPECT_EQ(error.code(), "BAD_REQUEST");
    EXPECT_STREQ(error.what(), "Invalid device: directml");
  }
  try {
    // Model names are matched with their case, so a capital letter makes the name unknown.
    parseModelType(Json{{"model", "Demucs"}});
    FAIL();
  } catch (const RequestError& error) {
    EXPECT_STREQ(error.what(), "Unknown model type: Demucs");
  }
  // The order matters as much as the names: clients find each stem in the shared block by its
  // position in this list.
  EXPECT_EQ(outputStemsOf(separation::ModelType::demucsFast), (std::vector<std::string>{"vocals", "bass", "drums", "other"}));
  EXPECT_EQ(outputStemsOf(separation::ModelType::mdxInstrumental), (std::vector<std::string>{"vocals", "instrumental"}));
}

TEST(StemWorkerOptions, CommandLines) {
  const auto parse = [](std::vector<std::string> arguments) { return parseWorkerOptions(arguments); };
  // Reduces the parsed variant to its error text; a PrintVersion result also reads "no error"
  // here.
  const auto error = [&](std::vector<std::string> arguments) {
    const ParsedCommandLine parsed = parse(std::move(arguments));
    return std::holds_alternative<OptionError>(parsed) ? std::get<OptionError>(parsed).text : "no error";
  };
  EXPECT_TRUE(std::holds_alternative<PrintVersion>(parse({"--mdx-idle-ms", "5", "--version"})));
  // Arguments are taken from left to right, so the unknown option is reported before --version is
  // reached.
  EXPECT_EQ(error({"--bogus", "--version"}), "tso-stems: unknown option --bogus\n");
  EXPECT_EQ(error({"--log-level"}), "tso-stems: --log-level needs a value\n");
  EXPECT_EQ(error({"--demucs-backend", "Onnx"}), "tso-stems: --demucs-backend takes onnx or torch\n");
  EXPECT_EQ(error({"--mdx-idle-ms", "soon"}), "tso-stems: --mdx-idle-ms takes a number, not soon\n");
  // Twenty nines exceed 64 bits; the value is refused like a word, not clamped to the largest
  // number.
  EXPECT_EQ(error({"--fake-memory-mb", "99999999999999999999"}),
            "tso-stems: --fake-memory-mb takes a number, not 99999999999999999999\n");

  // A repeated option keeps its last value, so -7 replaces 12. The figure before the comma is in
  // MiB: 4096 x 1048576 = 4294967296 bytes.
  const WorkerOptions options = std::get<WorkerOptions>(parse({"--mdx-idle-ms", " 12x", "--mdx-idle-ms", "-7",
                                                               "--fake-memory-mb", "4096,pressure",
                                                               "--evict-demucs-before-mdx", "--demucs-backend", "torch"}));
  EXPECT_EQ(options.mdxIdleMs, -7);
  EXPECT_EQ(options.demucsIdleMs, 300000);
  EXPECT_EQ(options.fakeMemoryBytes, 4294967296u);
  EXPECT_TRUE(options.fakePressure);
  EXPECT_TRUE(options.evictDemucsBeforeMdx);
  EXPECT_EQ(options.demucsBackend, separation::DemucsBackend::torch);
  // An unknown word after the comma is ignored without an error and leaves the pressure flag off.
  EXPECT_FALSE(std::get<WorkerOptions>(parse({"--fake-memory-mb", "4096,foo"})).fakePressure);
  // Leading blanks and trailing text around the digits are tolerated, whereas "soon", with no
  // digits, is an error.
  EXPECT_EQ(std::get<WorkerOptions>(parse({"--mdx-idle-ms", " 12x"})).mdxIdleMs, 12);

  EXPECT_EQ(logLevelOf("WARNING"), 3);
  // Level names are matched in capitals; these two spellings get 2 instead of an error.
  EXPECT_EQ(logLevelOf("warn"), 2);
  EXPECT_EQ(logLevelOf("Warning"), 2);
  EXPECT_EQ(logLevelOf("TRACE"), 0);
}

TEST(StemWorkerMemory, FiguresAndFakeBudgets) {
  // The limit is one percent of the total: 160000 of 16000000 kB. 159999 is under it and means
  // pressure, exactly 160000 does not, and a text without MemAvailable reports none.
  const SystemMemory memory = parseMeminfo("MemTotal:       16000000 kB\nMemFree: 1 kB\nMemAvailable:     159999 kB\n");
  EXPECT_EQ(memory.totalBytes, 16000000ull * 1024);
  EXPECT_EQ(memory.availableBytes, 159999ull * 1024);
  EXPECT_TRUE(underPressure(memory));
  EXPECT_FALSE(underPressure(parseMeminfo("MemTotal: 16000000 kB\nMemAvailable: 160000 kB\n")));
  EXPECT_FALSE(underPressure(parseMeminfo("MemTotal: 16000000 kB\n")));

  MemoryProbe probe{4096ull * 1048576, false};
  // 1153433600 bytes are 1100 MiB, taken off the fake budget of 4096 MiB to leave 2996.
  EXPECT_EQ(probe.headroom("cpu", 1153433600).availableBytes, (4096ull - 1100) * 1048576);
  // Use beyond the budget (5000 of 4096 MiB) gives 0; a plain unsigned subtraction would wrap to a
  // huge figure.
  EXPECT_EQ(probe.headroom("directml:0", 5000ull * 1048576).availableBytes, 0u);
  probe.fakePressure = true;
  EXPECT_TRUE(probe.headroom("auto", 0).pressure);
  // The real figures on this machine: some memory is available, and no adapter narrows it.
  EXPECT_TRUE(queryMemoryHeadroom("directml:0").availableBytes.has_value());
  EXPECT_EQ(queryAdapterMemory(0), std::nullopt);
  EXPECT_TRUE(memoryFootprint().has_value());
}

}  // namespace
}  // namespace tessaro::stems_worker
