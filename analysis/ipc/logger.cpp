#include "analysis/ipc/logger.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace tessaro::inference {
namespace {

constexpr const char* kNumberColour = "\033[33m";

std::string_view::size_type widthGap(std::int32_t width, std::size_t length) {
  return width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
}

void writeSpaces(std::ostream& out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.put(' ');
}

// Writes `value` padded to the width: alignment '>' pads before, '<' after, '^' half before (rounded
// down) and the rest after; an absent alignment takes the kind's default.
template <typename Write>
void padded(std::ostream& out, std::size_t length, const Logger::FormatSpec& spec, char defaultAlignment,
            Write&& write) {
  const std::size_t gap = widthGap(spec.width, length);
  const char alignment = spec.alignment != 0 ? spec.alignment : defaultAlignment;
  std::size_t before = 0;
  if (alignment == '>') before = gap;
  if (alignment == '^') before = gap / 2;
  writeSpaces(out, before);
  write();
  writeSpaces(out, gap - before);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

const char* Logger::levelName(Level level) noexcept {
  switch (static_cast<std::uint8_t>(level)) {
    case 0: return "TRACE";
    case 1: return "DEBUG";
    case 2: return "INFO";
    case 3: return "WARN";
    case 4: return "ERROR";
    default: return "?";
  }
}

std::ostream& Logger::consoleFor(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= 3 ? std::cout : std::cerr;
}

const char* Logger::colourOf(Level level) noexcept {
  switch (static_cast<std::uint8_t>(level)) {
    case 0: return "\033[90m";
    case 1: return "\033[37m";
    case 2: return "\033[32m";
    case 3: return "\033[33m";
    case 4: return "\033[1;31m";
    default: return kReset;
  }
}

std::string Logger::timeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

void Logger::openFile(const std::string& path) {
  std::lock_guard lock(fileMutex_);
  if (file_.is_open()) file_.close();
  file_.clear();
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  file_.open(path, std::ios::out | std::ios::app);
  filePath_ = path;
  fileOpen_.store(file_.is_open(), std::memory_order_relaxed);
  if (!file_.is_open()) std::cerr << "\033[1;31m" << "[Logger] Failed to open: " << path << kReset << std::endl;
}

void Logger::writeFileLine(const std::string& line) {
  std::lock_guard lock(fileMutex_);
  if (!file_.is_open()) return;
  file_ << line;
  file_.flush();
}

std::optional<Logger::FormatSpec> Logger::nextPlaceholder(std::ostream& out, std::string_view format,
                                                          std::size_t& position) {
  while (position < format.size()) {
    const char c = format[position];
    if (c == '{' && position + 1 < format.size() && format[position + 1] == '{') {
      out.put('{');
      position += 2;
      continue;
    }
    if (c == '}' && position + 1 < format.size() && format[position + 1] == '}') {
      out.put('}');
      position += 2;
      continue;
    }
    if (c != '{') {
      out.put(c);
      ++position;
      continue;
    }
    const std::size_t close = position + 1 < format.size() ? format.find('}', position + 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out << format.substr(position);
      position = format.size();
      return std::nullopt;
    }
    const std::string_view content = format.substr(position + 1, close - position - 1);
    position = close + 1;
    FormatSpec spec;
    if (content.empty() || content[0] != ':') return spec;
    std::size_t i = 1;
    if (i < content.size() && (content[i] == '<' || content[i] == '>' || content[i] == '^')) spec.alignment = content[i++];
    while (i < content.size() && isDigit(content[i])) {
      spec.width = spec.width * 10 + (content[i++] - '0');
    }
    if (i < content.size() && content[i] == '.') {
      ++i;
      spec.precision = 0;
      while (i < content.size() && isDigit(content[i])) spec.precision = spec.precision * 10 + (content[i++] - '0');
    }
    if (i < content.size()) spec.type = content[i];
    return spec;
  }
  return std::nullopt;
}

void Logger::writeTail(std::ostream& out, std::string_view format, std::size_t& position) {
  nextPlaceholder(out, format, position);
  while (position < format.size()) {
    const char c = format[position];
    if ((c == '{' || c == '}') && position + 1 < format.size() && format[position + 1] == c) {
      out.put(c);
      position += 2;
    } else {
      out.put(c);
      ++position;
    }
  }
}

std::string Logger::hexText(std::uint64_t bits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string Logger::floatText(float value, const FormatSpec& spec) {
  const int precision = spec.precision >= 0 ? spec.precision : 6;
  const int length = std::snprintf(nullptr, 0, spec.type == 'e' ? "%.*e" : "%.*f", precision, static_cast<double>(value));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), spec.type == 'e' ? "%.*e" : "%.*f", precision, static_cast<double>(value));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void Logger::writeText(std::ostream& out, std::string_view text, const FormatSpec& spec) {
  padded(out, text.size(), spec, '<', [&] { out << text; });
}

void Logger::writeNumber(std::ostream& out, const std::string& text, bool console, const FormatSpec& spec) {
  padded(out, text.size(), spec, '>', [&] {
    if (console) {
      out << kNumberColour << text << kReset;
    } else {
      out << text;
    }
  });
}

}  // namespace tessaro::inference
