/*
 * Builds the error's text apart from the system_error base, which carries EBUSY, so that what()
 * gives just the sentence made here; an empty path reads "the file".
 */
#include "common/file-replacement/stalled_rewrite.h"

#include <cerrno>

#include "common/file-replacement/rewrite_progress.h"

namespace tessaro::files {

StalledRewrite::StalledRewrite(const std::filesystem::path& file)
    : std::system_error(std::error_code(EBUSY, std::generic_category())),
      text_((file.empty() ? std::string("the file") : file.string()) + " " + why()) {}

std::string StalledRewrite::why() {
  return "is being rewritten in place by another program that has shown no progress for " +
         std::to_string(RewriteProgress::kPatience.count()) + " s";
}

}  // namespace tessaro::files
