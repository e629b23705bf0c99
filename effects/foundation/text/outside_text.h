#pragma once
// The one way in which bytes from outside (files, other processes, JavaScript, callers of the C table,
// the environment) become juce::String texts. JUCE 7.0.5 takes overlong and other non-canonical forms
// for UTF-8 and keeps their bytes as given (String::fromUTF8, String(CharPointer_UTF8),
// createStringFromData and so File::loadFileAsString), while its copies of a text are sized by the
// shortest forms: a later copy (trimStart, substring, a copy into a StringArray) writes past its end.
// So a text is taken only in canonical UTF-8 and refused otherwise.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <juce_core/juce_core.h>

namespace tessaro {

// A text from outside that is not canonical UTF-8; what() is "<what> is not UTF-8 text".
class OutsideTextError : public std::invalid_argument {
 public:
  explicit OutsideTextError(std::string_view what) : std::invalid_argument(std::string(what) + " is not UTF-8 text") {}
};

// The text of the bytes when they are canonical UTF-8 (an empty text for no bytes), none otherwise.
std::optional<juce::String> utf8Text(std::string_view bytes);
// The same, throwing OutsideTextError naming `what` for bytes that are not canonical UTF-8. `what`
// is a view, so that a text taken on a render thread makes no copy of its name.
juce::String requireUtf8Text(std::string_view bytes, std::string_view what);
// A text for log lines and error messages, which must not be lost: canonical UTF-8 as it is, other
// bytes with every byte outside printable ASCII written as "\xNN".
juce::String loggableText(std::string_view bytes);

// A file's bytes as JUCE reads a text file (a UTF-16 or UTF-8 byte-order mark, and bytes that are not
// UTF-8 at all as Windows-1252, which JUCE decodes into canonical UTF-8 itself), or none when JUCE
// would take them for UTF-8 that is not in its canonical form (an overlong form, a surrogate, a null)
// or the UTF-16 holds a lone surrogate or a null.
std::optional<juce::String> dataText(const void* data, std::size_t size);
// dataText of a whole file; none also when it cannot be read.
std::optional<juce::String> fileText(const juce::File& file);

// A variable of the process's environment: none when it is not set or not canonical UTF-8.
std::optional<juce::String> environmentText(const char* name);
// The process's working folder, read without JUCE (which takes its path as given); none when its path
// is not canonical UTF-8 or cannot be read.
std::optional<juce::File> workingFolder();
// The file a path text from outside names, resolved here instead of by juce::File's constructor, which
// fills in the working folder for a relative path and HOME or a passwd entry for "~" and "~user", taking
// their bytes as given. An absolute path is taken as it is; a relative one against workingFolder(); "~"
// and "~/..." against HOME, or the user's passwd entry while HOME is not set; "~user/..." against that
// user's passwd entry. What is filled in must be canonical UTF-8 and absolute. An empty text is JUCE's
// empty file. None, and why in `reason` when asked, when a part is not UTF-8 text or cannot be read.
std::optional<juce::File> pathFile(const juce::String& path, juce::String* reason = nullptr);
// pathFile for a caller with no way to fail: a path that does not resolve is logged, naming `what`, and
// stands as a file that no call can find or make, so that the caller goes on as with a missing file.
juce::File pathFileOrMissing(const juce::String& path, const char* what);
// Where a symbolic link points, read without JUCE (which takes the target as given) and named as JUCE
// names it (a relative target beside the link); none when the file is no link, its target cannot be
// read or is not canonical UTF-8.
std::optional<juce::File> linkTarget(const juce::File& link);

}  // namespace tessaro
