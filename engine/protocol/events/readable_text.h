#pragma once
// A JSON text from outside (an export helper's frame, the effects library's host event) with what
// the parser refuses replaced: each ill-formed UTF-8 sequence by U+FFFD, and inside strings each
// escape of a surrogate that is not half of a pair by the escape of U+FFFD and each raw control
// character (a NUL of a C string, a line break) by its escape. Such a text may carry bytes from the
// system (file names, plug-in names, library messages); read as it is, the message that carries it
// would be lost.
#include <string>

namespace tessaro::audio_engine::host {

std::string withUnreadableTextReplaced(const std::string& raw);

}  // namespace tessaro::audio_engine::host
