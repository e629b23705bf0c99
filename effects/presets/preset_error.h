#pragma once
// The two errors of preset reading and compilation. Both print as "path: message" (the message alone
// for an empty path); a PresetError also keeps the two apart. ParseError is thrown inside modulator
// objects, PresetError everywhere else.
#include <stdexcept>
#include <string>

namespace tso::detail {

std::string errorText(const std::string& path, const std::string& message);

class PresetError : public std::runtime_error {
 public:
  PresetError(std::string path, std::string message);
  std::string path;
  std::string message;
};

class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& path, const std::string& message) : std::runtime_error(errorText(path, message)) {}
};

}  // namespace tso::detail
