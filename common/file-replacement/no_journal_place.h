#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace tessaro::files {

// A rewrite in place refused before it began, the file as it was: no folder takes its journal,
// without which a kill part way would tear the file for good. The text names the file; the code is
// the system's for the last place tried.
class NoJournalPlace : public std::system_error {
 public:
  NoJournalPlace(const std::filesystem::path& file, std::error_code code)
      : std::system_error(code, (file.empty() ? std::string("the file") : file.string()) +
                                    " cannot be rewritten in place: no folder takes the journal that keeps it "
                                    "whole through a kill") {}
};

}  // namespace tessaro::files
