#pragma once
// The ordered parameters of one processing stage. Each parameter has its own allocation, so a
// pointer to it stays valid for the layout's life however many are added; an index by id finds it
// without allocating. Built before it is shared; afterwards only parameter values change.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "effects/lanes/parameters/parameter.h"

class ParameterLayout {
 public:
  ParameterLayout() = default;
  explicit ParameterLayout(const std::vector<Parameter>& parameters);
  ParameterLayout(const ParameterLayout& other);
  ParameterLayout& operator=(const ParameterLayout& other);
  ParameterLayout(ParameterLayout&&) noexcept = default;
  ParameterLayout& operator=(ParameterLayout&&) noexcept = default;
  ~ParameterLayout() = default;

  // Adds a copy at the end; a parameter whose id is already present is refused and logged (false).
  bool addParameter(const Parameter& parameter);
  Parameter* findParameter(const juce::String& id) const;
  // The first parameter in order with that name.
  Parameter* findParameterByName(const juce::String& name) const;
  Parameter* getParameter(std::size_t index) const;
  std::size_t size() const noexcept { return parameters.size(); }

 private:
  std::vector<std::unique_ptr<Parameter>> parameters;
  std::unordered_map<juce::String, Parameter*> byId;
};
