/*
 * Rethrows the captured exception to sort it by catch clause, so the pointer must not be null.
 */
#include "engine/core/system/exception_text.h"

namespace tessaro::audio_engine::core {

std::string exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no known type";
  }
}

}  // namespace tessaro::audio_engine::core
