// Signs in through the streaming library's table on a data folder and prints the first event:
//   beatport_stream_sign_in_probe <library path> <data folder>
// prints "event <code> <text>" and exits 0, or exits 1 when the library or its client cannot be made
// or no event comes within 15 s.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "beatport-stream/beatport_stream_abi.h"

namespace {

struct FirstEvent {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<std::pair<int, std::string>> event;
};

void onEvent(void* user, int32_t code, const char* text) {
  auto* first = static_cast<FirstEvent*>(user);
  std::lock_guard<std::mutex> guard(first->lock);
  if (!first->event) first->event.emplace(code, text != nullptr ? text : "");
  first->arrived.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: beatport_stream_sign_in_probe <library path> <data folder>\n", stderr);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 1;
  auto entry = reinterpret_cast<TsoBeatportStreamAbiFunction>(dlsym(library, "tsoBeatportStreamAbi"));
  if (entry == nullptr) return 1;
  const BeatportStreamAbi* table = entry();
  FirstEvent first;
  char error[256] = {};
  TsoBpsClient* client = table->bpsCreateClient(1, argv[2], "tessaro://signed-in", &onEvent, &first, error, sizeof error);
  if (client == nullptr) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  table->bpsSignIn(client);
  std::optional<std::pair<int, std::string>> event;
  {
    std::unique_lock<std::mutex> guard(first.lock);
    first.arrived.wait_for(guard, std::chrono::seconds(15), [&first] { return first.event.has_value(); });
    event = first.event;
  }
  table->bpsDestroyClient(client);
  if (!event) return 1;
  std::printf("event %d %s\n", event->first, event->second.c_str());
  return 0;
}
