#pragma once
// The add-on log of one client context: the most recent lines in memory, rewritten to a file after
// each kept line and echoed to standard output when so configured. Keeps nothing until configured.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class BridgeLog {
 public:
  // Keeps the line when enabled and level >= the minimum level.
  void write(std::int32_t level, const std::string& function, const std::string& message);
  // Rewrites the log file with the kept lines ("Error opening log file." on stderr when it fails).
  void flush();
  void configure(const std::string& path, std::int32_t minimumLevel, std::int32_t maximumLines, bool echo,
                 bool writeEachLine);

  // The qualified Class::method part of a compiler-style signature.
  static std::string shortFunctionName(const std::string& signature);
  // The decimal FNV-1a hash of the calling thread's operating-system id.
  static std::string threadLabel();

  std::deque<std::string> linesForTesting();

 private:
  std::mutex lock_;
  std::deque<std::string> lines_;
  std::string mainThreadLabel_;
  std::int32_t minimumLevel_ = 1;
  std::uint64_t maximumLines_ = 250;
  std::string path_;
  bool enabled_ = false;
  bool echo_ = false;
  bool writeEachLine_ = true;
};
