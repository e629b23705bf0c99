#pragma once
// tso-stems as a child process for the benchmarks: request lines in on its standard input, replies
// read from its standard output, events skipped.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/os/processes/child_process.h"
#include "platform/os/channels/pipe.h"
#include "testing/paths/test_folders.h"

namespace tessaro::bench {

class StemsWorkerProcess {
 public:
  StemsWorkerProcess() {
    platform::os::Pipe in = platform::os::Pipe::create(), out = platform::os::Pipe::create();
    child_ = platform::os::ChildProcess::spawn({(test_folders::out() / "tso-stems").string(), {"--log-level", "ERROR"},
                                                {{in.readEnd.get(), 0}, {out.writeEnd.get(), 1}}, std::nullopt, ""});
    input_ = std::move(in.writeEnd);
    output_ = std::move(out.readEnd);
  }
  StemsWorkerProcess(const StemsWorkerProcess&) = delete;
  StemsWorkerProcess& operator=(const StemsWorkerProcess&) = delete;
  ~StemsWorkerProcess() {
    input_.reset();
    child_.wait();
  }

  // Sends one line and returns the next line that is not an event.
  nlohmann::json request(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    if (::write(input_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        nlohmann::json reply = nlohmann::json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        if (!reply.contains("event")) return reply;
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n <= 0) std::abort();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  platform::os::ChildProcess child_;
  platform::os::UniqueFd input_, output_;
  std::string pending_;
};

}  // namespace tessaro::bench
