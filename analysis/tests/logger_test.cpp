#include "analysis/ipc/logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace tessaro::inference {
namespace {

namespace fs = std::filesystem;

template <typename... Args>
std::string formatted(bool console, std::string_view format, const Args&... args) {
  std::ostringstream out;
  Logger::formatMessage(out, console, format, args...);
  return out.str();
}

// Swaps a stream's buffer for a string while it lives.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(saved_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream text_;
  std::streambuf* saved_;
};

class LevelScope {
 public:
  explicit LevelScope(Logger::Level level) : saved_(Logger::instance().level()) { Logger::instance().setLevel(level); }
  ~LevelScope() { Logger::instance().setLevel(saved_); }

 private:
  Logger::Level saved_;
};

TEST(LoggerFormat, PlaceholdersEscapesAndMismatchedArguments) {
  EXPECT_EQ(formatted(false, "a{{b}}c"), "a{b}c");
  EXPECT_EQ(formatted(false, "x {} y {} z", 1), "x 1 y  z");
  EXPECT_EQ(formatted(false, "x {} y {} z {}", 1), "x 1 y  z {}");
  EXPECT_EQ(formatted(false, "{}", 1, 2), "1");
  EXPECT_EQ(formatted(false, "end {", 1), "end {");
  EXPECT_EQ(formatted(false, "open {x and more", 1), "open {x and more");
  EXPECT_EQ(formatted(false, "lone } here"), "lone } here");
  EXPECT_EQ(formatted(false, "{0} and {name}", "a", "b"), "a and b");
  EXPECT_EQ(formatted(false, "no placeholder", 5), "no placeholder");
}

TEST(LoggerFormat, ValuesUnderTheirSpecs) {
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {formatted(false, "{:>6}", "ab"), "    ab"},
      {formatted(false, "{:^7}", 42), "  42   "},
      {formatted(false, "{:5}", "abc"), "abc  "},
      {formatted(false, "{:5}", 7), "    7"},
      {formatted(false, "{:2}", "longer"), "longer"},
      {formatted(false, "{:x}", 255), "0xff"},
      {formatted(false, "{:x}", std::int32_t{-1}), "0xffffffff"},
      {formatted(false, "{:x}", std::int64_t{-1}), "0xffffffffffffffff"},
      {formatted(false, "{:08x}", 255u), "    0xff"},
      {formatted(false, "{}", std::int64_t{-9000000000}), "-9000000000"},
      {formatted(false, "{}", std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {formatted(false, "{:.2f}", 3.14159), "3.14"},
      {formatted(false, "{}", 0.5), "0.500000"},
      {formatted(false, "{:.0f}", 16777217.0), "16777216"},
      {formatted(false, "{:.2e}", 1234.5), "1.23e+03"},
      {formatted(false, "{:.f}", 2.5f), "2"},
      {formatted(false, "{} {}", std::string("s"), std::string_view("v")), "s v"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(LoggerFormat, TheConsoleColoursNumbersOutsideTheirWidth) {
  EXPECT_EQ(formatted(true, "n={:3} t={}", 7, "x"), "n=  \033[33m7\033[0m t=x");
  EXPECT_EQ(formatted(true, "{:.1f}", 1.25), "\033[33m1.2\033[0m");
}

TEST(LoggerSinks, LevelsPickTheirStreamAndTheMinimumFiltersBeforeFormatting) {
  LevelScope info(Logger::Level::Info);
  {
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    Logger::instance().log(Logger::Level::Debug, "hidden {}", 1);
    Logger::instance().log(Logger::Level::Info, "shown {}", "text");
    Logger::instance().log(Logger::Level::Warn, "careful");
    Logger::instance().log(Logger::Level::Error, "broken {}", 2);
    Logger::instance().log(static_cast<Logger::Level>(9), "odd");
    EXPECT_EQ(out.text(), "\033[32m[INFO] \033[0mshown text\n\033[33m[WARN] \033[0mcareful\n");
    EXPECT_EQ(err.text(), "\033[1;31m[ERROR] \033[0mbroken \033[33m2\033[0m\n\033[0m[?] \033[0modd\n");
  }
  LevelScope errorsOnly(Logger::Level::Error);
  StreamCapture out(std::cout);
  StreamCapture err(std::cerr);
  Logger::instance().log(Logger::Level::Warn, "quiet");
  Logger::instance().log(Logger::Level::Error, "loud");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "\033[1;31m[ERROR] \033[0mloud\n");
}

TEST(LoggerSinks, TheFileGetsPlainStampedLinesInAFolderItCreates) {
  LevelScope info(Logger::Level::Info);
  const fs::path folder = fs::temp_directory_path() / ("tso_logger_" + std::to_string(::getpid()));
  const fs::path file = folder / "nested" / "log.txt";
  StreamCapture out(std::cout);
  Logger::instance().openFile(file.string());
  ASSERT_TRUE(Logger::instance().fileOpen());
  Logger::instance().log(Logger::Level::Info, "value {} of {:>3}", 5, "x");
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // "[INFO 2025-01-31 17:04:09] value 5 of   x"
  ASSERT_EQ(line.size(), std::string("[INFO 2025-01-31 17:04:09] value 5 of   x").size()) << line;
  EXPECT_EQ(line.substr(0, 6), "[INFO ");
  EXPECT_EQ(line.substr(25), "] value 5 of   x");

  StreamCapture err(std::cerr);
  Logger::instance().openFile((folder / "nested" / "log.txt" / "not-a-folder" / "x.log").string());
  EXPECT_FALSE(Logger::instance().fileOpen());
  EXPECT_NE(err.text().find("[Logger] Failed to open: "), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessaro::inference
