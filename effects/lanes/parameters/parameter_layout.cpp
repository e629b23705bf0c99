/*
 * Keeps two views of the same parameters: a list that owns them in order and an id index of plain
 * pointers into that list. Additions, including those made while copying, go through addParameter,
 * which keeps the two in step and ids unique.
 */
#include "effects/lanes/parameters/parameter_layout.h"

#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

ParameterLayout::ParameterLayout(const std::vector<Parameter>& list) {
  for (const Parameter& parameter : list) addParameter(parameter);
}

// Each parameter is cloned and indexed anew, since copied index entries would point into the other
// layout.
ParameterLayout::ParameterLayout(const ParameterLayout& other) {
  parameters.reserve(other.parameters.size());
  for (const auto& parameter : other.parameters) addParameter(*parameter);
}

ParameterLayout& ParameterLayout::operator=(const ParameterLayout& other) {
  if (this != &other) {
    // The copy is complete before anything is replaced, so an exception while copying leaves this
    // layout as it was. Afterwards, pointers to its former parameters are invalid.
    ParameterLayout copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool ParameterLayout::addParameter(const Parameter& parameter) {
  if (byId.find(parameter.id) != byId.end()) {
    TSO_LOG(LogLevel::Error, "attempting to add a duplicate parameter to the parameter layout (" + parameter.id + ")");
    return false;
  }
  parameters.push_back(std::make_unique<Parameter>(parameter));
  byId.emplace(parameter.id, parameters.back().get());
  return true;
}

Parameter* ParameterLayout::findParameter(const juce::String& id) const {
  const auto found = byId.find(id);
  return found == byId.end() ? nullptr : found->second;
}

Parameter* ParameterLayout::findParameterByName(const juce::String& name) const {
  for (const auto& parameter : parameters)
    if (parameter->name == name) return parameter.get();
  return nullptr;
}

Parameter* ParameterLayout::getParameter(std::size_t index) const {
  return index < parameters.size() ? parameters[index].get() : nullptr;
}
