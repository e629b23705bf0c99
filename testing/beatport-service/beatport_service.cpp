/*
 * Runs a Node server as a child process and talks with it over two pipes, one JSON object per line
 * in each direction. The constructor waits for the server's first line, which carries the port and
 * the CA bundle. After that, commands go through order(), which numbers them and reads lines until
 * the matching answer comes. The command counter and the buffer of unread bytes have no lock, so
 * calls on one object must not overlap.
 */
#include "testing/beatport-service/beatport_service.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"

namespace tessaro::testing {
namespace {

namespace os = platform::os;

// An empty variable counts as unset; otherwise the script's path would begin at the file system's
// root.
std::string sourceFolder() {
  const char* source = std::getenv("TSO_SOURCE_DIR");
  if (source == nullptr || *source == '\0') throw std::runtime_error("TSO_SOURCE_DIR is not set");
  return source;
}

}  // namespace

BeatportService::BeatportService() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, which then holds the real
  // folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "tso-beatport-service-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the service's folder");
  folder_ = pattern;
  os::Pipe toServer = os::Pipe::create();
  os::Pipe fromServer = os::Pipe::create();
  os::ChildProcessOptions options;
  options.executable = "/usr/bin/node";
  options.arguments = {sourceFolder() + "/testing/beatport-service/server.js", folder_};
  options.descriptors = {{toServer.readEnd.get(), 0}, {fromServer.writeEnd.get(), 1}, {2, 2}};
  process_ = os::ChildProcess::spawn(options);
  input_ = std::move(toServer.writeEnd);
  output_ = std::move(fromServer.readEnd);
  // This process must let go of the child's ends. With its own copy of the write end open, a read
  // would never see the end of the stream after the server exits, and readLine would wait out its
  // deadline.
  toServer.readEnd.reset();
  fromServer.writeEnd.reset();
  // Read directly rather than through order(), because this line answers no command.
  const nlohmann::json listening = nlohmann::json::parse(readLine());
  if (listening.value("event", "") != "listening") throw std::runtime_error("the service did not start");
  port_ = listening.at("port").get<int>();
  caBundle_ = listening.at("caBundle").get<std::string>();
}

BeatportService::~BeatportService() {
  try {
    order({{"op", "stop"}});
  } catch (const std::exception&) {
  }
  // Comes after the stop order, which needs this pipe, and ends the server's input even when that
  // order failed.
  input_.reset();
  // The server gets two seconds to end by itself. After a kill, the second wait collects the
  // process, so the folder is removed only once nothing can write to it.
  if (process_.valid() && !process_.wait(std::chrono::milliseconds(2000))) {
    process_.kill();
    process_.wait();
  }
  // With an error code remove_all reports failure without a file system exception, which must not
  // leave a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string BeatportService::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Overwrites the variables for the whole process, and they outlive this object. Call it before
// other threads read the environment, since setenv may not run alongside getenv.
void BeatportService::pointClientsHere() const {
  ::setenv("TSO_BEATPORT_API_URL", apiUrl().c_str(), 1);
  ::setenv("TSO_BEATPORT_AUTH_URL", origin().c_str(), 1);
  ::setenv("TSO_BEATPORT_CA_BUNDLE", caBundle_.c_str(), 1);
  ::setenv("TSO_BEATPORT_CLIENT_ID", "test-client", 1);
  ::setenv("TSO_BEATPORT_CLIENT_SECRET", "test-secret", 1);
  ::setenv("TSO_BEATPORT_GUEST_SECRET", "guest-secret", 1);
}

// A single response is wrapped in an array, so the server receives a list either way.
void BeatportService::route(const std::string& method, const std::string& path, const nlohmann::json& responses) {
  order({{"op", "route"}, {"method", method}, {"path", path}, {"responses", responses.is_array() ? responses : nlohmann::json::array({responses})}});
}

std::vector<nlohmann::json> BeatportService::requests() {
  const nlohmann::json answer = order({{"op", "log"}});
  return answer.at("requests").get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> BeatportService::requestsTo(const std::string& method, const std::string& path) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& item : requests()) {
    if (item.value("method", "") == method && item.value("path", "") == path) found.push_back(item);
  }
  return found;
}

void BeatportService::clearLog() { order({{"op", "clearLog"}}); }

// Each byte is the top byte of a 32-bit state that wraps on overflow. Seed 1 gives state
// 1103527590 first, whose top byte is 65, the letter A. Seed 0 is replaced by 1, so both give the
// same bytes. The result has to stay equal to what the server generates.
std::string BeatportService::generatedBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed != 0 ? seed : 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

nlohmann::json BeatportService::order(nlohmann::json command) {
  const int id = nextId_++;
  command["id"] = id;
  // dump() without indentation escapes line breaks inside strings, so the newline added here is
  // the only one and marks the end of the command.
  const std::string line = command.dump() + "\n";
  os::writeAll(input_.get(), std::as_bytes(std::span(line.data(), line.size())));
  while (true) {
    nlohmann::json answer = nlohmann::json::parse(readLine());
    // Passes over lines with another id, such as the late answer to an order that timed out. A
    // line without an id counts as 0, which no order uses because ids start at 1.
    if (answer.value("id", 0) != id) continue;
    if (!answer.value("ok", false)) throw std::runtime_error("service refused: " + answer.dump());
    return answer;
  }
}

std::string BeatportService::readLine() {
  // The deadline covers one whole line, however many reads it takes; order() gets a new one for
  // each line it skips.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // Looks at buffered bytes before waiting, because one read may bring several lines and the
    // later ones stay in pending_ for the next call.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int fd = output_.get();
    // Waiting first keeps the read below from blocking past the deadline. Less than a millisecond
    // left rounds down to 0 and counts as expired.
    if (left.count() <= 0 || !os::waitForAny(std::span<const int>(&fd, 1), left)) {
      throw std::runtime_error("the service did not answer");
    }
    char buffer[65536];
    const std::size_t count = os::readSome(output_.get(), std::as_writable_bytes(std::span(buffer, sizeof buffer)));
    if (count == 0) throw std::runtime_error("the service ended");
    pending_.append(buffer, count);
  }
}

}  // namespace tessaro::testing
