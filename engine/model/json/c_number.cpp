#include "engine/model/json/c_number.h"

#include <cerrno>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace tessaro::audio_engine::model {
namespace {

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

CNumber readCNumber(std::string_view text) {
  const std::string terminated(text);
  char* end = nullptr;
  errno = 0;
  CNumber number;
  number.value = strtod_l(terminated.c_str(), &end, cLocale());
  number.rangeError = errno == ERANGE;
  number.consumed = static_cast<std::size_t>(end - terminated.c_str());
  return number;
}

}  // namespace tessaro::audio_engine::model
