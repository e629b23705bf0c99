// tso-stems-helper-fake --script FILE [--record FILE] [anything else, ignored]
//
// Speaks the stem worker's side of the JSON-lines protocol as a script says, so that a test can
// make the supervisor meet what the real worker never does. The script is a JSON object:
//   "steps": one object per request line received (a greeting answered by default does not use
//     one), in order, each with
//       "out":  items written to standard output: a text (a line; "{id}" becomes the request's
//               "id" as JSON text, "{prevId}" the previous request's, "{pid}" this process's
//               id), {"sleepMs": n},
//               {"repeat": n, "everyMs": m, "line": text}, {"waitFile": path}, which waits
//               until the file exists, or {"grandchild": text, "pidFile": path}, which leaves a
//               process behind that writes the line to the standard output it inherited, over and
//               over, until that output is gone (its process id written to the file first)
//       "err":  lines written to standard error
//       "tail": text written to standard output without a line feed
//       "then": "next" (the default), "exit" (with "exitCode", default 0), "silent" (answer
//               nothing more, exit at the end of input) or "hang" (read nothing more, never exit)
//   "answerHello": false to have greetings use steps too (default true: protocol 1)
//   "after": what the lines after the last step get: "answer" (the default: {"ok":true} with the
//     script's "result", an empty object by default; a shutdown answered and exited on), "silent"
//     or "hang".
// Every line received is appended to the record file first.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The "id" of the line before the one being answered.
std::string previousId = "null";

std::string substituted(std::string text, const std::string& id) {
  const std::string pid = std::to_string(::getpid());
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"{id}", id}, {"{prevId}", previousId}, {"{pid}", pid}}) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void sleepMs(const json& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms.get<std::int64_t>())); }

json readScript(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  std::string recordPath;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--script") scriptPath = argv[++i];
    else if (option == "--record") recordPath = argv[++i];
  }
  if (scriptPath.empty()) {
    std::fprintf(stderr, "tso-stems-helper-fake: --script FILE is needed\n");
    return 2;
  }
  const json script = readScript(scriptPath);
  const json steps = script.value("steps", json::array());
  const bool answerHello = script.value("answerHello", true);
  const std::string after = script.value("after", "answer");
  std::size_t next = 0;
  bool silent = false;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!recordPath.empty()) {
      std::ofstream record(recordPath, std::ios::app);
      record << line << "\n";
    }
    if (silent) continue;
    const json request = json::parse(line, nullptr, false);
    const std::string id = request.is_object() && request.contains("id") ? request["id"].dump() : "null";
    const std::string cmd = request.is_object() ? request.value("cmd", "") : "";
    struct RememberId {
      std::string id;
      ~RememberId() { previousId = id; }
    } remember{id};

    if (cmd == "hello" && answerHello) {
      writeOut(substituted(R"({"id":{id},"ok":true,"result":{"name":"tso-stems-helper-fake","pid":{pid},"protocol":1}})",
                           id) + "\n");
      continue;
    }
    if (next >= steps.size()) {
      if (after == "silent") {
        silent = true;
        continue;
      }
      if (after == "hang") hang();
      const json result = cmd == "shutdown" ? json::object() : script.value("result", json::object());
      writeOut(R"({"id":)" + id + R"(,"ok":true,"result":)" + result.dump() + "}\n");
      if (cmd == "shutdown") return 0;
      continue;
    }

    const json& step = steps[next++];
    for (const json& item : step.value("out", json::array())) {
      if (item.is_string()) {
        writeOut(substituted(item.get<std::string>(), id) + "\n");
      } else if (item.contains("sleepMs")) {
        sleepMs(item["sleepMs"]);
      } else if (item.contains("waitFile")) {
        const std::string path = item["waitFile"].get<std::string>();
        while (::access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (item.contains("grandchild")) {
        const pid_t pid = ::fork();
        if (pid == 0) {
          ::signal(SIGPIPE, SIG_DFL);
          const std::string text = substituted(item["grandchild"].get<std::string>(), id) + "\n";
          while (::write(1, text.data(), text.size()) > 0) {
          }
          ::_exit(0);
        }
        std::ofstream(item["pidFile"].get<std::string>()) << pid << "\n";
      } else if (item.contains("repeat")) {
        for (std::int64_t n = 0; n < item["repeat"].get<std::int64_t>(); ++n) {
          writeOut(substituted(item["line"].get<std::string>(), id) + "\n");
          sleepMs(item.value("everyMs", json(0)));
        }
      }
    }
    for (const json& text : step.value("err", json::array())) {
      const std::string logLine = text.get<std::string>() + "\n";
      std::fwrite(logLine.data(), 1, logLine.size(), stderr);
      std::fflush(stderr);
    }
    if (step.contains("tail")) writeOut(substituted(step["tail"].get<std::string>(), id));
    const std::string then = step.value("then", "next");
    if (then == "exit") return step.value("exitCode", 0);
    if (then == "hang") hang();
    if (then == "silent") silent = true;
  }
  return 0;
}
