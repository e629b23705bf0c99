#pragma once
// The JobStart configuration text: an object of quoted values written by the add-on, of which the
// program reads a few keys by plain text search. Values are JSON-escaped by the writer and unescaped
// by the reader, so any path (one holding a double quote or a backslash included) comes through
// intact.
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::inference::ipc {

struct JobEntry {
  std::string module;
  std::string device;  // empty: the session's default device
};

// The value of "key": the quoted text after the first quoted key followed by a colon (whatever lies
// between them is skipped, so a bare number gives the next quoted text), unescaped; empty when the
// key, or either quote of its value, is missing.
std::string extractJsonString(std::string_view text, std::string_view key);

// The (module, device) pairs of the "jobs" array; else the names of a "modules" array with empty
// devices; else nothing. Entries without a module are skipped.
std::vector<JobEntry> extractJsonJobs(std::string_view text);

// `value` as a JSON string body: quote, backslash and control characters escaped.
std::string escapeJsonString(std::string_view value);

// The configuration that the add-on sends: {"audioPath": "<path>"} for a file, or
// {"audioShm": "<name>", "audioShmSize": "<bytes>"} for samples in a block, then the "jobs" array
// when modules are named.
std::string writeJobConfig(std::string_view audioPath, std::string_view blockName, std::uint64_t blockSize,
                           const std::vector<JobEntry>& jobs);

}  // namespace tessaro::inference::ipc
