// A stand-in for the crash-report client library: every call the analysis program makes is written
// as one line to the file named by TSO_FAKE_CRASH_LOG, events with their parts as compact JSON.
// sentry_init fails when TSO_FAKE_CRASH_INIT_FAILS is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One value built through the sentry_value_ calls. A Number keeps its digits already formatted in
// text, and lists and objects refer to their parts by handle, not by pointer, so growth of the
// vector leaves them intact.
struct Node {
  enum Kind { Object, List, Text, Number } kind = Text;
  std::string text;
  std::vector<std::pair<std::string, std::uint64_t>> members;  // object members, or list items by ""
};

// Guards nodes. It isn't recursive, so code that holds it must not call add or an exported
// function that locks it again.
std::mutex mutex;
// A handle is an index into this vector. Nothing is erased, so a handle stays good for the life of
// the process.
std::vector<Node> nodes(1);  // value 0 stands for none

// Stores the node and returns its index. Slot 0 is taken from the start, so the first value added
// gets handle 1.
std::uint64_t add(Node node) {
  const std::lock_guard lock(mutex);
  nodes.push_back(std::move(node));
  return nodes.size() - 1;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // A backslash goes before each quote and backslash, so the text a"b comes out as "a\"b" and
    // cannot end the JSON string early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Builds the JSON text by recursing through member handles. The caller must hold the mutex, since
// the reference into nodes would dangle if another thread's add made the vector grow. A value must
// not contain itself, or the recursion would not end.
std::string render(std::uint64_t value) {
  // Handle 0 and handles past the end print as null, also when they sit inside a list or object.
  if (value == 0 || value >= nodes.size()) return "null";
  const Node& node = nodes[value];
  switch (node.kind) {
    case Node::Text: return quoted(node.text);
    // Written without quotes, which is what makes the output a JSON number and not a string.
    case Node::Number: return node.text;
    case Node::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < node.members.size(); ++i) out += (i ? "," : "") + render(node.members[i].second);
      return out + "]";
    }
    case Node::Object: {
      std::string out = "{";
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        // Members come out in the order they were set, not sorted by key.
        out += (i ? "," : "") + quoted(node.members[i].first) + ":" + render(node.members[i].second);
      }
      return out + "}";
    }
  }
  return "null";
}

// Takes no lock, so it can be called with the mutex held, as sentry_set_user and
// sentry_capture_event do.
void record(const std::string& line) {
  const char* path = std::getenv("TSO_FAKE_CRASH_LOG");
  // Without the variable the call is dropped silently, and the exported functions still return as
  // usual.
  if (path == nullptr) return;
  // Opened for appending and closed again for each line, so earlier lines are kept and each one is
  // handed to the system before the call returns.
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

struct Options {
  // The map sorts by key, so the init line lists options alphabetically whatever order they were
  // set in, for example database before debug before dsn. Setting an option again replaces its
  // value.
  std::map<std::string, std::string> values;
};

}  // namespace

extern "C" {

// The caller holds the options until it passes them to sentry_init, which deletes them.
__attribute__((visibility("default"))) void* sentry_options_new() { return new Options; }
__attribute__((visibility("default"))) void sentry_options_set_dsn(void* o, const char* v) {
  static_cast<Options*>(o)->values["dsn"] = v;
}
__attribute__((visibility("default"))) void sentry_options_set_release(void* o, const char* v) {
  static_cast<Options*>(o)->values["release"] = v;
}
__attribute__((visibility("default"))) void sentry_options_set_handler_path(void* o, const char* v) {
  static_cast<Options*>(o)->values["handler"] = v;
}
__attribute__((visibility("default"))) void sentry_options_set_database_path(void* o, const char* v) {
  static_cast<Options*>(o)->values["database"] = v;
}
__attribute__((visibility("default"))) void sentry_options_set_debug(void* o, int v) {
  static_cast<Options*>(o)->values["debug"] = std::to_string(v);
}
__attribute__((visibility("default"))) void sentry_options_set_auto_session_tracking(void* o, int v) {
  static_cast<Options*>(o)->values["sessions"] = std::to_string(v);
}
__attribute__((visibility("default"))) void sentry_options_set_system_crash_reporter_enabled(void* o, int v) {
  static_cast<Options*>(o)->values["system"] = std::to_string(v);
}
// Takes ownership of the options and frees them whether or not it reports failure, so the pointer
// must not be used afterwards.
__attribute__((visibility("default"))) int sentry_init(void* o) {
  auto* options = static_cast<Options*>(o);
  std::string line = "init";
  // With only debug 1 and release r1 set, this gives "init debug=1 release=r1".
  for (const auto& [key, value] : options->values) line += " " + key + "=" + value;
  delete options;
  const bool fails = std::getenv("TSO_FAKE_CRASH_INIT_FAILS") != nullptr;
  // A failing start is logged as well, with " -> failed" at the end of the same line.
  record(line + (fails ? " -> failed" : ""));
  return fails ? 1 : 0;
}
__attribute__((visibility("default"))) void sentry_set_tag(const char* key, const char* value) {
  record(std::string("tag ") + key + "=" + value);
}
__attribute__((visibility("default"))) void sentry_set_user(std::uint64_t user) {
  // Held through render, which reads nodes without locking.
  const std::lock_guard lock(mutex);
  record("user " + render(user));
}
__attribute__((visibility("default"))) void sentry_remove_user() { record("user removed"); }
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_object() { return add({Node::Object, "", {}}); }
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_list() { return add({Node::List, "", {}}); }
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_string(const char* text) {
  return add({Node::Text, text, {}});
}
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_int32(std::int32_t value) {
  return add({Node::Number, std::to_string(value), {}});
}
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_double(double value) {
  char text[32];
  // Seventeen significant digits let any finite double be read back exactly, so 0.1 is written as
  // 0.10000000000000001. The longest such text has 24 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return add({Node::Number, text, {}});
}
__attribute__((visibility("default"))) int sentry_value_set_by_key(std::uint64_t object, const char* key,
                                                                   std::uint64_t value) {
  const std::lock_guard lock(mutex);
  // The object must be a handle that was returned earlier; the index isn't checked. An earlier
  // member of the same key isn't looked for, so a key set twice is printed twice.
  nodes[object].members.emplace_back(key, value);
  return 0;
}
__attribute__((visibility("default"))) int sentry_value_append(std::uint64_t list, std::uint64_t value) {
  const std::lock_guard lock(mutex);
  // The empty key is a filler, as render ignores the keys of list items.
  nodes[list].members.emplace_back("", value);
  return 0;
}
__attribute__((visibility("default"))) std::uint64_t sentry_value_new_message_event(int level, const char* logger,
                                                                                   const char* text) {
  // Runs without the mutex because each call below locks it for itself. Level 4, logger a and text
  // b render as {"level":4,"logger":"a","message":"b"}.
  const std::uint64_t event = sentry_value_new_object();
  sentry_value_set_by_key(event, "level", sentry_value_new_int32(level));
  sentry_value_set_by_key(event, "logger", sentry_value_new_string(logger));
  sentry_value_set_by_key(event, "message", sentry_value_new_string(text));
  return event;
}
__attribute__((visibility("default"))) std::uint64_t sentry_capture_event(std::uint64_t event) {
  const std::lock_guard lock(mutex);
  // Rendering leaves the nodes in place, so the event's handle remains usable after the capture.
  record("event " + render(event));
  return 0;
}
__attribute__((visibility("default"))) int sentry_flush(std::uint64_t timeout) {
  record("flush " + std::to_string(timeout));
  return 0;
}
__attribute__((visibility("default"))) int sentry_close() {
  record("close");
  return 0;
}
}
