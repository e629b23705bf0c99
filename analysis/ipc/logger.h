#pragma once
// The one process-wide logger of the analysis program, compiled into its add-on too: a level, a
// format text with "{}" placeholders and the values for them. Each line goes to the console,
// coloured by level (ERROR and unknown levels to standard error, the rest to standard output), and,
// once a log file is open, to that file with a time stamp. Formats and arguments that do not match
// never throw: surplus arguments are dropped, the first surplus placeholder writes nothing and later
// ones stay as they are.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaro::inference {

class Logger {
 public:
  // Any other value logs as "?" to standard error.
  enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

  struct FormatSpec {
    std::int32_t precision = -1;  // -1: absent
    char type = 0;                // 'x' hexadecimal integers, 'e' scientific floats; 0: absent
    std::int32_t width = 0;
    char alignment = 0;  // '<', '>', '^'; 0: the kind's default
  };

  static Logger& instance();

  Level level() const noexcept { return minimum_.load(std::memory_order_relaxed); }
  void setLevel(Level level) noexcept { minimum_.store(level, std::memory_order_relaxed); }
  bool fileOpen() const noexcept { return fileOpen_.load(std::memory_order_relaxed); }

  // Opens the log file for appending, creating missing folders, and replaces any file opened
  // before. A failure is said on standard error and leaves file logging off.
  void openFile(const std::string& path);

  template <typename... Args>
  void log(Level level, std::string_view format, const Args&... args) {
    if (static_cast<std::uint8_t>(level) < static_cast<std::uint8_t>(this->level())) return;
    std::ostream& console = consoleFor(level);
    console << colourOf(level) << '[' << levelName(level) << "] " << kReset;
    formatMessage(console, true, format, args...);
    console << std::endl;
    if (!fileOpen()) return;
    std::ostringstream line;
    line << '[' << levelName(level) << ' ' << timeStamp() << "] ";
    formatMessage(line, false, format, args...);
    line << '\n';
    writeFileLine(line.str());
  }

  // The message of one line, as it goes to the console (numbers coloured) or to the file.
  template <typename... Args>
  static void formatMessage(std::ostream& out, [[maybe_unused]] bool console, std::string_view format, const Args&... args) {
    std::size_t position = 0;
    bool formatting = true;
    // Each argument takes the next placeholder; once none is left, the rest are dropped.
    (
        [&] {
          if (!formatting) return;
          const std::optional<FormatSpec> spec = nextPlaceholder(out, format, position);
          if (!spec) {
            formatting = false;
            return;
          }
          formatArg(out, args, console, *spec);
        }(),
        ...);
    if (formatting) writeTail(out, format, position);
  }

  // The formatting steps, public for their tests. nextPlaceholder copies the format's literal text
  // from `position` up to the next placeholder and returns it parsed, or copies the rest and
  // returns nothing. writeTail consumes one more placeholder and copies the rest with "{{" and "}}"
  // unescaped. formatArg writes one value under a placeholder; `console` colours numbers.
  static std::optional<FormatSpec> nextPlaceholder(std::ostream& out, std::string_view format, std::size_t& position);
  static void writeTail(std::ostream& out, std::string_view format, std::size_t& position);

  template <typename T>
  static void formatArg(std::ostream& out, const T& value, bool console, const FormatSpec& spec) {
    using Plain = std::remove_cvref_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<Plain, bool>) {
      writeText(out, value ? "true" : "false", spec);
    } else if constexpr (std::is_same_v<Plain, char>) {
      writeText(out, std::string_view(&value, 1), spec);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      writeText(out, std::string_view(value), spec);
    } else if constexpr (std::is_enum_v<Plain>) {
      formatArg(out, static_cast<std::underlying_type_t<Plain>>(value), console, spec);
    } else if constexpr (std::integral<Plain>) {
      bool negative = false;
      if constexpr (std::is_signed_v<Plain>) negative = value < 0;
      writeNumber(out, integerText(static_cast<std::make_unsigned_t<Plain>>(value), negative, spec), console, spec);
    } else if constexpr (std::floating_point<Plain>) {
      writeNumber(out, floatText(static_cast<float>(value), spec), console, spec);
    } else {
      std::ostringstream text;
      text << value;
      writeText(out, text.str(), spec);
    }
  }

  static const char* levelName(Level level) noexcept;

 private:
  static constexpr const char* kReset = "\033[0m";

  Logger() = default;

  static std::ostream& consoleFor(Level level) noexcept;
  static const char* colourOf(Level level) noexcept;
  static std::string timeStamp();
  void writeFileLine(const std::string& line);

  // The digits of an integer: decimal, or "0x" and lower-case hexadecimal of its two's complement.
  template <typename Unsigned>
  static std::string integerText(Unsigned bits, bool negative, const FormatSpec& spec) {
    if (spec.type == 'x') return hexText(static_cast<std::uint64_t>(bits));
    if (negative) return "-" + std::to_string(static_cast<std::uint64_t>(static_cast<Unsigned>(Unsigned{} - bits)));
    return std::to_string(static_cast<std::uint64_t>(bits));
  }
  static std::string hexText(std::uint64_t bits);
  static std::string floatText(float value, const FormatSpec& spec);
  static void writeText(std::ostream& out, std::string_view text, const FormatSpec& spec);
  static void writeNumber(std::ostream& out, const std::string& text, bool console, const FormatSpec& spec);

  std::atomic<Level> minimum_{Level::Info};
  std::atomic<bool> fileOpen_{false};
  std::string filePath_;
  std::ofstream file_;
  std::mutex fileMutex_;
};

inline const char* levelName(Logger::Level level) noexcept { return Logger::levelName(level); }

}  // namespace tessaro::inference
