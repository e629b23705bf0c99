// tso-test-export-helper session --stdio --options JSON
//
// A scripted stand-in for the export helper. It takes its script from the "script" member of the
// options text (every member optional); the other members are the engine's and are ignored:
//   "hello": true            first sends the frame {"arguments":[...]} with every argument it got
//   "stderrLines": n         writes "stderr line 1" ... "stderr line n" to its standard error
//   "stderrBytes": [n, ...]  then writes these bytes and a line feed there (text that need not be UTF-8)
//   "stderrRepeats": [[text, count], ...]  then a line of each text written count times there (a huge
//                            line without a huge script)
//   "grandchild": seconds    leaves a process of its own behind that holds the standard output and
//                            error for that long, and sends the frame {"grandchild":<its pid>}
//   "send": [frame, ...]     sends these at the start; a frame is {"json": text, "samples": [numbers]},
//                            or {"jsonBytes": [n, ...]} for a text that need not be UTF-8, then
//                            "fill": [n, count] count bytes n and "jsonAfter" a text after them
//                            (a huge text without a huge script); "jsonLength" / "payloadLength"
//                            replace the lengths in its header (the bytes that follow stay the
//                            given ones, so a frame can lie)
//   "closeOutput": true      closes its standard output after those (and runs on as scripted)
//   "echo": false            does not answer; by default every frame read is sent back unchanged
//   "readInput": false       does not read its input at all
//   "afterInput": "hang"     after the end of its input keeps running with its output open;
//                            by default it exits
//   "exitCode": n            its exit status (default 0)
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/export-helper/input_frame.h"

namespace {

using nlohmann::json;

void writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = ::write(fd, bytes, size);
    if (count <= 0) ::_exit(3);
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

void writeFrame(std::uint32_t jsonLength, std::uint32_t payloadLength, const std::string& text,
                const std::vector<char>& payload) {
  char header[8];
  std::memcpy(header, &jsonLength, 4);
  std::memcpy(header + 4, &payloadLength, 4);
  // Piece by piece, so that a huge text is not copied once more.
  writeAll(1, header, sizeof header);
  writeAll(1, text.data(), text.size());
  writeAll(1, payload.data(), payload.size());
}

void sendJson(const json& message) {
  const std::string text = message.dump();
  writeFrame(static_cast<std::uint32_t>(text.size()), 0, text, {});
}

void sendScripted(const json& frame) {
  std::string text = frame.value("json", std::string());
  for (const json& byte : frame.value("jsonBytes", json::array())) text += static_cast<char>(byte.get<unsigned char>());
  if (frame.contains("fill")) {
    text.append(frame["fill"][1].get<std::size_t>(), static_cast<char>(frame["fill"][0].get<unsigned char>()));
  }
  text += frame.value("jsonAfter", std::string());
  std::vector<char> payload;
  for (const json& sample : frame.value("samples", json::array())) {
    const float value = sample.get<float>();
    const char* bytes = reinterpret_cast<const char*>(&value);
    payload.insert(payload.end(), bytes, bytes + sizeof value);
  }
  writeFrame(frame.value("jsonLength", static_cast<std::uint32_t>(text.size())),
             frame.value("payloadLength", static_cast<std::uint32_t>(payload.size())), text, payload);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  json script = json::object();
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "--options") continue;
    const json options = json::parse(arguments[i + 1], nullptr, false);
    if (options.is_object() && options.contains("script")) script = options["script"];
  }

  if (script.value("hello", false)) sendJson({{"arguments", arguments}});
  const int lines = script.value("stderrLines", 0);
  for (int i = 1; i <= lines; ++i) {
    const std::string line = "stderr line " + std::to_string(i) + "\n";
    writeAll(2, line.data(), line.size());
  }
  if (script.contains("stderrBytes")) {
    std::string line;
    for (const json& byte : script["stderrBytes"]) line += static_cast<char>(byte.get<unsigned char>());
    line += '\n';
    writeAll(2, line.data(), line.size());
  }
  for (const json& repeat : script.value("stderrRepeats", json::array())) {
    const std::string text = repeat.at(0).get<std::string>();
    const std::size_t count = repeat.at(1).get<std::size_t>();
    std::string line;
    line.reserve(text.size() * count + 1);
    for (std::size_t i = 0; i < count; ++i) line += text;
    line += '\n';
    writeAll(2, line.data(), line.size());
  }
  if (script.contains("grandchild")) {
    const unsigned seconds = script["grandchild"].get<unsigned>();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(0);
      ::sleep(seconds);
      ::_exit(0);
    }
    sendJson({{"grandchild", pid}});
  }
  for (const json& frame : script.value("send", json::array())) sendScripted(frame);
  if (script.value("closeOutput", false)) ::close(1);

  if (script.value("readInput", true)) {
    const bool echo = script.value("echo", true);
    while (const std::optional<tessaro::testing::InputFrame> frame = tessaro::testing::readInputFrame()) {
      if (echo) {
        writeFrame(static_cast<std::uint32_t>(frame->text.size()), static_cast<std::uint32_t>(frame->payload.size()),
                   frame->text, frame->payload);
      }
    }
  }
  if (script.value("afterInput", std::string()) == "hang") {
    while (true) ::pause();
  }
  return script.value("exitCode", 0);
}
