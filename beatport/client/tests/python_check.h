#pragma once
// Runs Debian's python3 on a script and returns what it printed, as an independent reader of the
// files the library writes (SQLite databases, hashes).
#include <string>

namespace beatport::testing {

std::string runPython(const std::string& script);

}  // namespace beatport::testing
