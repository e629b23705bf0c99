#pragma once
// The value readers of a tsofx document: each takes one JSON value and its document path and returns
// it in its typed form or throws one error whose text names the path and what was expected. The
// document family throws PresetError; the modulator family, used inside modulator objects, throws
// ParseError and takes no negative fractions.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/modules/param_spec.h"
#include "effects/rack/control/curve.h"

namespace tso {

enum class ValueFamily { Document, Modulator };

struct StepPattern {
  std::vector<float> levels;
  std::vector<bool> ties;
};

struct EnumName {
  std::string_view name;
  std::int32_t value;
};

[[noreturn]] void throwValueError(ValueFamily family, const std::string& path, const std::string& message);

// "%g", infinities as "inf" and "-inf"; independent of the locale.
std::string formatNumber(double x);
// A key below a document path: the key alone below the empty path.
std::string keyPath(const std::string& path, std::string_view key);
std::string indexPath(const std::string& path, std::size_t index);
std::string singleQuoted(std::string_view text);
std::string joinNames(const std::vector<std::string>& names);

std::string toStdString(const juce::String& text);
bool isJsonNumber(const juce::var& value);
bool isJsonObject(const juce::var& value);

const juce::var& readObject(const juce::var& value, const std::string& path, ValueFamily family = ValueFamily::Document);
const juce::Array<juce::var>& readArray(const juce::var& value, const std::string& path);
std::string readString(const juce::var& value, const std::string& path, ValueFamily family = ValueFamily::Document);
bool readBool(const juce::var& value, const std::string& path, ValueFamily family = ValueFamily::Document);
double readFiniteNumber(const juce::var& value, const std::string& path);
double readNumberInRange(const juce::var& value, const std::string& path, double min, double max);
double readPresetValue(const juce::var& value, const std::string& path);
double readModulatorValue(const juce::var& value, const std::string& path);
float checkParamValue(double value, const ParamSpec& spec, const std::string& path,
                      ValueFamily family = ValueFamily::Document);
std::string readId(const juce::var& value, const std::string& path, ValueFamily family = ValueFamily::Document);
void checkKeys(const juce::var& object, const std::string& path, std::initializer_list<std::string_view> allowed);
// The document family gives the name's value, the modulator family its position in the table.
std::int32_t readEnum(const juce::var& value, const std::string& path, std::span<const EnumName> table,
                      ValueFamily family = ValueFamily::Document);
Curve readCurve(const juce::var& value, const std::string& path);
Curve readModulatorCurve(const juce::var& value, const std::string& path);
StepPattern readStepLevels(const juce::var& value, const std::string& path);
void readTies(const juce::var& value, const std::string& path, std::vector<bool>& ties);
std::pair<float, float> readZone(const juce::var& value, const std::string& path);
bool isWholeNumber(double x);

std::string valueLabel(const juce::var& value);
std::string sourceText(const juce::var& value);

}  // namespace tso
