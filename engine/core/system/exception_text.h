#pragma once
// The text of a caught exception, for logs and failure results: what() of a standard exception,
// a fixed text for anything else.
#include <exception>
#include <string>

namespace tessaro::audio_engine::core {

std::string exceptionText(const std::exception_ptr& error);

}  // namespace tessaro::audio_engine::core
