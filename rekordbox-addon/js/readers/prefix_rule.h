#pragma once
#include <napi.h>

#include <exception>
#include <string>

namespace tessaro::exporter::rekordbox::js {

// Runs a step whose native failures reach JavaScript as plain Errors with `prefix` in front of
// their text; JavaScript errors raised inside the step pass through unchanged.
template <typename Step>
auto withPrefix(Napi::Env env, const char* prefix, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const Napi::Error&) {
    throw;
  } catch (const std::exception& failure) {
    throw Napi::Error::New(env, std::string(prefix) + failure.what());
  }
}

}  // namespace tessaro::exporter::rekordbox::js
