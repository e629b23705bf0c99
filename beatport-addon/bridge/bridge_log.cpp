#include "beatport-addon/bridge/bridge_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':';
}

}  // namespace

std::string BridgeLog::threadLabel() {
  const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  std::uint64_t hash = 14695981039346656037ULL;
  for (int i = 0; i < 4; ++i) {
    hash ^= (id >> (8 * i)) & 0xFFu;
    hash *= 1099511628211ULL;
  }
  return std::to_string(hash);
}

std::string BridgeLog::shortFunctionName(const std::string& signature) {
  const std::size_t paren = signature.find('(');
  if (paren == std::string::npos) return signature;
  const std::size_t colons = paren == 0 ? std::string::npos : signature.rfind("::", paren - 1);
  if (colons == std::string::npos) return signature;
  std::size_t start = colons;
  while (start > 0 && isNameCharacter(signature[start - 1])) --start;
  return signature.substr(start, paren - start);
}

void BridgeLog::write(std::int32_t level, const std::string& function, const std::string& message) {
  std::string label = threadLabel();
  bool flushAfter = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_ || level < minimumLevel_) return;
    if (label == mainThreadLabel_) label = "main";
  }
  std::string line = "[" + localTimeStamp() + "] [" + label + "] [" + function + "] " + message;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!lines_.empty() && lines_.size() >= maximumLines_) lines_.pop_front();
    lines_.push_back(std::move(line));
    if (echo_) {
      std::fputs(lines_.back().c_str(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    flushAfter = writeEachLine_;
  }
  if (flushAfter) flush();
}

void BridgeLog::flush() {
  std::lock_guard<std::mutex> guard(lock_);
  std::FILE* file = path_.empty() ? nullptr : std::fopen(path_.c_str(), "w");
  if (file == nullptr) {
    std::fputs("Error opening log file.\n", stderr);
    return;
  }
  for (const std::string& line : lines_) {
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
  }
  std::fclose(file);
}

void BridgeLog::configure(const std::string& path, std::int32_t minimumLevel, std::int32_t maximumLines, bool echo,
                          bool writeEachLine) {
  std::string label = threadLabel();
  std::lock_guard<std::mutex> guard(lock_);
  path_ = path;
  minimumLevel_ = minimumLevel;
  maximumLines_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(maximumLines));
  echo_ = echo;
  writeEachLine_ = writeEachLine;
  enabled_ = true;
  mainThreadLabel_ = std::move(label);
}

std::deque<std::string> BridgeLog::linesForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}
