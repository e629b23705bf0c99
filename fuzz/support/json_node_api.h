#pragma once
// A stand-in for the Node-API runtime over JSON values, for fuzz targets of add-on code that reads
// JavaScript values (node-addon-api's wrappers call these functions). It holds objects, arrays
// (sparse ones too: {"$length": n, "$elements": {"index": value}}), strings, numbers, booleans,
// null and undefined, with JavaScript's conversions to boolean, string and 32-bit integers, and
// errors thrown as Napi::Error. One environment at a time; every value lives until reset().
#include <napi.h>

#include <nlohmann/json.hpp>

namespace fuzz_support {

class JsonNodeApi {
 public:
  JsonNodeApi();
  ~JsonNodeApi();

  Napi::Env env() const;
  // The JavaScript value of a JSON value.
  Napi::Value value(const nlohmann::json& json);
  Napi::Value undefined();
  // Drops every value made so far.
  void reset();
};

}  // namespace fuzz_support
