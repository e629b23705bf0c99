#pragma once
// Numbers read as the C library's strtod reads them in the "C" locale, whatever locale the
// process runs in: leading white space skipped; decimal, exponent and hexadecimal forms, "inf" and
// "nan" accepted; the decimal separator is always ".".
#include <cstddef>
#include <string_view>

namespace tessaro::audio_engine::model {

struct CNumber {
  double value = 0;
  // Characters used up by the number; 0 when the text does not start with one.
  std::size_t consumed = 0;
  // The value overflowed or underflowed.
  bool rangeError = false;

  bool usesUp(std::string_view text) const { return consumed == text.size(); }
};

CNumber readCNumber(std::string_view text);

}  // namespace tessaro::audio_engine::model
