/*
 * Implements Node-API's C functions over plain C++ values held in one process-wide state, so
 * node-addon-api code can run without a JavaScript engine. A napi_value is a Value pointer in
 * disguise: make appends a Value to the state, of and handle cast between the two forms, and
 * lookup and store do the work behind the property and element functions. A JsonNodeApi must be
 * alive while these functions are used, because it owns that state; its value method feeds JSON in
 * through fromJson. Call failures are recorded by fail, while a thrown exception waits separately
 * in the pending slot until it is fetched and cleared.
 */
#include "fuzz/support/json_node_api.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One struct serves every type, and type decides which field is meaningful. Arrays have type
// napi_object with isArray set, and keep their elements by index, so a huge sparse array costs
// only what it actually holds.
struct Value {
  napi_valuetype type = napi_undefined;
  double number = 0;
  bool boolean = false;
  std::string text;
  bool isArray = false;
  bool isError = false;
  // Kept separately from elements, because trailing holes count towards the length but have no
  // entry.
  std::uint32_t length = 0;
  std::map<std::uint32_t, Value*> elements;
  std::vector<std::pair<std::string, Value*>> properties;  // in insertion order
};

struct State {
  // A deque does not move its existing entries when it grows at the end, so the raw pointers used
  // as handles stay valid while more values are made.
  std::deque<Value> values;
  Value* pending = nullptr;  // the thrown exception
  napi_extended_error_info lastError{};
};

State* state = nullptr;
// Only the address matters: it serves as a non-null token for the environment and for handle
// scopes.
int envTag = 0;  // napi_env points here

Value* make(napi_valuetype type) {
  Value& value = state->values.emplace_back();
  value.type = type;
  return &value;
}

Value* of(napi_value value) { return reinterpret_cast<Value*>(value); }
napi_value handle(Value* value) { return reinterpret_cast<napi_value>(value); }

// Leaves the pending exception alone: a failed status and a thrown value are tracked separately.
napi_status fail(napi_status status) {
  state->lastError.error_code = status;
  state->lastError.error_message = "stand-in Node-API call failed";
  return status;
}

// Success overwrites the previous error, so error details have to be read before the next call
// that ends here.
napi_status ok() {
  state->lastError.error_code = napi_ok;
  state->lastError.error_message = nullptr;
  return napi_ok;
}

bool isObjectLike(const Value* value) { return value->type == napi_object || value->type == napi_function; }

// Null means the key is absent, which differs from a key holding an undefined Value.
Value* property(Value* object, const std::string& name) {
  for (auto& [key, value] : object->properties) {
    if (key == name) return value;
  }
  return nullptr;
}

// An element index as JavaScript writes it: digits without a leading zero, below 2^32 - 1.
bool elementIndex(const std::string& name, std::uint32_t& index) {
  // The ten-digit limit keeps the 64-bit sum below from overflowing. "0" and "42" are indices,
  // while "042" and "-1" are ordinary property names.
  if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) return false;
  std::uint64_t parsed = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967295 is refused, so the largest index is 4294967294 and the index + 1 in store cannot
  // wrap to 0.
  if (parsed >= 0xFFFFFFFFull) return false;
  index = static_cast<std::uint32_t>(parsed);
  return true;
}

Value* lookup(Value* object, const std::string& name) {
  std::uint32_t index = 0;
  if (object->isArray && elementIndex(name, index)) {
    const auto found = object->elements.find(index);
    return found != object->elements.end() ? found->second : nullptr;
  }
  if (object->isArray && name == "length") {
    // The length is not a stored property, so each read makes a new number that does not follow
    // later changes to the array.
    Value* length = make(napi_number);
    length->number = object->length;
    return length;
  }
  return property(object, name);
}

// Stores the pointer, not a copy, so the same Value can be reached from several objects.
// Overwriting an existing key keeps its place in the insertion order.
void store(Value* object, const std::string& name, Value* value) {
  std::uint32_t index = 0;
  if (object->isArray && elementIndex(name, index)) {
    object->elements[index] = value;
    // Writing index 5 into an empty array makes its length 6 and leaves five holes.
    if (index >= object->length) object->length = index + 1;
    return;
  }
  for (auto& [key, existing] : object->properties) {
    if (key == name) {
      existing = value;
      return;
    }
  }
  object->properties.emplace_back(name, value);
}

std::string numberText(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  // Catches negative zero as well, which JavaScript also prints without a sign.
  if (number == 0) return "0";
  char buffer[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

std::string toText(const Value* value, int depth = 0) {
  switch (value->type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return value->boolean ? "true" : "false";
    case napi_number: return numberText(value->number);
    case napi_string: return value->text;
    default: break;
  }
  if (!value->isArray) return "[object Object]";
  // Bounds the recursion, which would otherwise not end for an array that contains itself,
  // something napi_set_element can build.
  if (depth > 32) return "";
  std::string joined;
  for (std::uint32_t i = 0; i < value->length; ++i) {
    if (i > 0) joined += ',';
    const auto found = value->elements.find(i);
    if (found == value->elements.end()) {
      // A hole; stop walking a long sparse array after its last element.
      if (value->elements.lower_bound(i) == value->elements.end()) {
        // The comma for slot i is already in place, so only those of the later slots are added.
        // With length 5 and only element 1 set to x, the loop reaches i = 2 with ",x," and appends
        // 2 more, giving ",x,,,".
        joined.append(value->length - i - 1, ',');
        break;
      }
      continue;
    }
    const Value* element = found->second;
    // Null and undefined elements join as nothing, unlike at the top level: [1, null, 2] becomes
    // "1,,2".
    if (element->type != napi_undefined && element->type != napi_null) joined += toText(element, depth + 1);
  }
  return joined;
}

// Objects are true even when they are empty arrays; zero of either sign, NaN and the empty string
// are false.
bool truthy(const Value* value) {
  switch (value->type) {
    case napi_undefined:
    case napi_null: return false;
    case napi_boolean: return value->boolean;
    case napi_number: return value->number != 0 && !std::isnan(value->number);
    case napi_string: return !value->text.empty();
    default: return true;
  }
}

// JavaScript's ToUint32 of a number.
std::uint32_t wrapped(double number) {
  if (!std::isfinite(number)) return 0;
  // fmod keeps the sign of its first operand, so a negative remainder needs 2^32 added: -1 becomes
  // 4294967295, and 4294967298 becomes 2.
  const double modulo = std::fmod(std::trunc(number), 4294967296.0);
  return static_cast<std::uint32_t>(modulo < 0 ? modulo + 4294967296.0 : modulo);
}

Value* fromJson(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return make(napi_null);
    case nlohmann::json::value_t::boolean: {
      Value* value = make(napi_boolean);
      value->boolean = json.get<bool>();
      return value;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      Value* value = make(napi_number);
      // Every JSON number becomes a double, so integers beyond 2^53 may be rounded.
      value->number = json.get<double>();
      return value;
    }
    case nlohmann::json::value_t::string: {
      Value* value = make(napi_string);
      value->text = json.get<std::string>();
      return value;
    }
    case nlohmann::json::value_t::array: {
      Value* value = make(napi_object);
      value->isArray = true;
      // The current length is the next free index, and store raises it by one each time. The value
      // pointer survives the recursive calls that add more values.
      for (const nlohmann::json& element : json) store(value, std::to_string(value->length), fromJson(element));
      return value;
    }
    case nlohmann::json::value_t::object: {
      const auto length = json.find("$length");
      const auto elements = json.find("$elements");
      Value* value = make(napi_object);
      // Both keys must be present with the right kinds; otherwise, say with a negative $length,
      // the JSON becomes a plain object with those keys as properties.
      if (length != json.end() && length->is_number_unsigned() && elements != json.end() && elements->is_object()) {
        value->isArray = true;
        for (const auto& [key, element] : elements->items()) store(value, key, fromJson(element));
        // Set after the elements because store grows the length itself: $length 10 with one
        // element at index 3 must end as 10, not 4. Larger values are capped at 4294967294.
        value->length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length->get<std::uint64_t>(), 0xFFFFFFFEull));
        return value;
      }
      for (const auto& [key, member] : json.items()) store(value, key, fromJson(member));
      return value;
    }
    default: return make(napi_undefined);
  }
}

// A null code handle means the error gets no code property at all. The message Value is shared
// with the caller, not copied.
Value* makeError(napi_value code, napi_value message) {
  Value* error = make(napi_object);
  error->isError = true;
  store(error, "message", of(message));
  if (code != nullptr) store(error, "code", of(code));
  return error;
}

}  // namespace

namespace fuzz_support {

JsonNodeApi::JsonNodeApi() {
  // A second instance would replace the state that the first one's handles point into, so the
  // process stops instead.
  if (state != nullptr) std::abort();
  state = new State();
}

// Ends the life of every handle and reference made so far; afterwards a new JsonNodeApi may be
// created.
JsonNodeApi::~JsonNodeApi() {
  delete state;
  state = nullptr;
}

Napi::Env JsonNodeApi::env() const { return Napi::Env(reinterpret_cast<napi_env>(&envTag)); }

Napi::Value JsonNodeApi::value(const nlohmann::json& json) { return Napi::Value(env(), handle(fromJson(json))); }

Napi::Value JsonNodeApi::undefined() { return Napi::Value(env(), handle(make(napi_undefined))); }

void JsonNodeApi::reset() {
  state->values.clear();
  // The pending exception points into the values just cleared, so it must be dropped with them.
  // Handles and references taken before the reset must not be used again.
  state->pending = nullptr;
}

}  // namespace fuzz_support

// The Node-API functions node-addon-api calls, over the values above.
extern "C" {

napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
  // An empty Napi::Value carries a null handle, which is answered with a status here instead of
  // being dereferenced.
  if (value == nullptr || result == nullptr) return fail(napi_invalid_arg);
  *result = of(value)->type;
  return ok();
}

napi_status napi_is_array(napi_env, napi_value value, bool* result) {
  *result = of(value)->isArray;
  return ok();
}

napi_status napi_get_array_length(napi_env, napi_value value, uint32_t* result) {
  if (!of(value)->isArray) return fail(napi_array_expected);
  *result = of(value)->length;
  return ok();
}

napi_status napi_get_element(napi_env, napi_value object, uint32_t index, napi_value* result) {
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  // Going through the decimal text lets one lookup serve both kinds of object: index 3 reads
  // element 3 of an array, or property "3" of a plain object.
  Value* found = lookup(of(object), std::to_string(index));
  *result = handle(found != nullptr ? found : make(napi_undefined));
  return ok();
}

napi_status napi_set_element(napi_env, napi_value object, uint32_t index, napi_value value) {
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  store(of(object), std::to_string(index), of(value));
  return ok();
}

napi_status napi_has_named_property(napi_env, napi_value object, const char* name, bool* result) {
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  *result = lookup(of(object), name) != nullptr;
  return ok();
}

napi_status napi_get_named_property(napi_env, napi_value object, const char* name, napi_value* result) {
  // Primitives are refused rather than wrapped in an object, so even a string's length cannot be
  // read this way.
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  Value* found = lookup(of(object), name);
  *result = handle(found != nullptr ? found : make(napi_undefined));
  return ok();
}

napi_status napi_set_named_property(napi_env, napi_value object, const char* name, napi_value value) {
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  store(of(object), name, of(value));
  return ok();
}

napi_status napi_has_property(napi_env env, napi_value object, napi_value key, bool* result) {
  // The key is turned into text first, so the number 1 and the string "1" name the same property.
  return napi_has_named_property(env, object, toText(of(key)).c_str(), result);
}

napi_status napi_get_property(napi_env env, napi_value object, napi_value key, napi_value* result) {
  return napi_get_named_property(env, object, toText(of(key)).c_str(), result);
}

napi_status napi_get_all_property_names(napi_env, napi_value object, napi_key_collection_mode, napi_key_filter,
                                        napi_key_conversion conversion, napi_value* result) {
  if (!isObjectLike(of(object))) return fail(napi_object_expected);
  Value* names = make(napi_object);
  names->isArray = true;
  // The map yields indices in ascending order whatever order they were stored in; "length" follows
  // for arrays, then the named properties in insertion order.
  for (const auto& [index, element] : of(object)->elements) {
    // Number and text are both filled in below, and the type chosen here decides which one readers
    // get.
    Value* name = make(conversion == napi_key_keep_numbers ? napi_number : napi_string);
    name->number = index;
    name->text = std::to_string(index);
    store(names, std::to_string(names->length), name);
  }
  if (of(object)->isArray) {
    Value* length = make(napi_string);
    length->text = "length";
    store(names, std::to_string(names->length), length);
  }
  for (const auto& [key, member] : of(object)->properties) {
    Value* name = make(napi_string);
    name->text = key;
    store(names, std::to_string(names->length), name);
  }
  *result = handle(names);
  return ok();
}

napi_status napi_get_value_double(napi_env, napi_value value, double* result) {
  // Nothing is converted implicitly: the string "5" fails here.
  if (of(value)->type != napi_number) return fail(napi_number_expected);
  *result = of(value)->number;
  return ok();
}

napi_status napi_get_value_int32(napi_env, napi_value value, int32_t* result) {
  if (of(value)->type != napi_number) return fail(napi_number_expected);
  *result = static_cast<int32_t>(wrapped(of(value)->number));
  // Wraps first, then reinterprets as signed: 4294967295 reads as -1 and 2147483648 as
  // -2147483648.
  return ok();
}

napi_status napi_get_value_int64(napi_env, napi_value value, int64_t* result) {
  if (of(value)->type != napi_number) return fail(napi_number_expected);
  const double number = of(value)->number;
  // Unlike the 32-bit getters this clamps instead of wrapping. The range is tested before the cast
  // because converting an out-of-range double is undefined behaviour; the upper bound is 2^63, the
  // first double too large, while -2^63 itself still fits.
  if (!std::isfinite(number)) {
    *result = 0;
  } else if (number >= 9223372036854775808.0) {
    *result = INT64_MAX;
  } else if (number < -9223372036854775808.0) {
    *result = INT64_MIN;
  } else {
    *result = static_cast<int64_t>(number);
  }
  return ok();
}

napi_status napi_get_property_names(napi_env env, napi_value object, napi_value* result) {
  return napi_get_all_property_names(env, object, napi_key_include_prototypes,
                                     static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                     napi_key_numbers_to_strings, result);
}

napi_status napi_get_value_uint32(napi_env, napi_value value, uint32_t* result) {
  if (of(value)->type != napi_number) return fail(napi_number_expected);
  *result = wrapped(of(value)->number);
  return ok();
}

napi_status napi_get_value_bool(napi_env, napi_value value, bool* result) {
  if (of(value)->type != napi_boolean) return fail(napi_boolean_expected);
  *result = of(value)->boolean;
  return ok();
}

napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buffer, size_t size, size_t* result) {
  if (of(value)->type != napi_string) return fail(napi_string_expected);
  const std::string& text = of(value)->text;
  // A null buffer is a size query: the byte count excludes the terminator, so the caller needs one
  // byte more for the real read.
  if (buffer == nullptr) {
    if (result != nullptr) *result = text.size();
    return ok();
  }
  // Also keeps size - 1 below from wrapping around. The result is left unwritten.
  if (size == 0) return ok();
  // One byte is reserved for the terminator: "hello" into a buffer of size 4 copies "hel" and
  // reports 3.
  const std::size_t copied = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  if (result != nullptr) *result = copied;
  return ok();
}

// Makes a new boolean and leaves the source untouched. It accepts every type, unlike
// napi_get_value_bool, which takes only booleans.
napi_status napi_coerce_to_bool(napi_env, napi_value value, napi_value* result) {
  Value* converted = make(napi_boolean);
  converted->boolean = truthy(of(value));
  *result = handle(converted);
  return ok();
}

napi_status napi_coerce_to_string(napi_env, napi_value value, napi_value* result) {
  Value* converted = make(napi_string);
  converted->text = toText(of(value));
  *result = handle(converted);
  return ok();
}

napi_status napi_create_string_utf8(napi_env, const char* text, size_t length, napi_value* result) {
  Value* value = make(napi_string);
  // With NAPI_AUTO_LENGTH the text must end in a NUL; with an explicit length, exactly that many
  // bytes are taken, embedded NULs included.
  value->text = length == NAPI_AUTO_LENGTH ? std::string(text) : std::string(text, length);
  *result = handle(value);
  return ok();
}

napi_status napi_create_double(napi_env, double number, napi_value* result) {
  Value* value = make(napi_number);
  value->number = number;
  *result = handle(value);
  return ok();
}

napi_status napi_get_boolean(napi_env, bool boolean, napi_value* result) {
  Value* value = make(napi_boolean);
  value->boolean = boolean;
  *result = handle(value);
  return ok();
}

napi_status napi_create_object(napi_env, napi_value* result) {
  *result = handle(make(napi_object));
  return ok();
}

napi_status napi_create_array_with_length(napi_env, size_t length, napi_value* result) {
  Value* value = make(napi_object);
  value->isArray = true;
  // No elements are created, so every slot starts as a hole that reads as undefined.
  value->length = static_cast<std::uint32_t>(length);
  *result = handle(value);
  return ok();
}

napi_status napi_create_error(napi_env, napi_value code, napi_value message, napi_value* result) {
  *result = handle(makeError(code, message));
  return ok();
}

napi_status napi_create_type_error(napi_env, napi_value code, napi_value message, napi_value* result) {
  *result = handle(makeError(code, message));
  return ok();
}

napi_status napi_throw(napi_env, napi_value error) {
  // Nothing unwinds here: the caller runs on and has to check for the exception. A second throw
  // replaces the first.
  state->pending = of(error);
  return ok();
}

napi_status napi_is_exception_pending(napi_env, bool* result) {
  *result = state->pending != nullptr;
  return ok();
}

napi_status napi_get_and_clear_last_exception(napi_env, napi_value* result) {
  *result = handle(state->pending != nullptr ? state->pending : make(napi_undefined));
  // Cleared only after the handle has been passed out, so each exception is delivered once; with
  // nothing pending the caller gets undefined.
  state->pending = nullptr;
  return ok();
}

napi_status napi_get_last_error_info(napi_env, const napi_extended_error_info** result) {
  *result = &state->lastError;
  // Returns napi_ok directly, since ok() would wipe the very error being asked about.
  return napi_ok;
}

// A reference is the value itself: every value lives until reset().
napi_status napi_create_reference(napi_env, napi_value value, uint32_t, napi_ref* result) {
  *result = reinterpret_cast<napi_ref>(value);
  return ok();
}

napi_status napi_delete_reference(napi_env, napi_ref) { return ok(); }

napi_status napi_get_reference_value(napi_env, napi_ref reference, napi_value* result) {
  *result = reinterpret_cast<napi_value>(reference);
  return ok();
}

napi_status napi_open_handle_scope(napi_env, napi_handle_scope* result) {
  *result = reinterpret_cast<napi_handle_scope>(&envTag);
  return ok();
}

napi_status napi_close_handle_scope(napi_env, napi_handle_scope) { return ok(); }

napi_status napi_open_escapable_handle_scope(napi_env, napi_escapable_handle_scope* result) {
  *result = reinterpret_cast<napi_escapable_handle_scope>(&envTag);
  return ok();
}

napi_status napi_close_escapable_handle_scope(napi_env, napi_escapable_handle_scope) { return ok(); }

// Closing a scope frees nothing, so the inner handle is already valid outside and is passed back
// unchanged.
napi_status napi_escape_handle(napi_env, napi_escapable_handle_scope, napi_value value, napi_value* result) {
  *result = value;
  return ok();
}

// Functions, callbacks and asynchronous contexts do not exist here.
napi_status napi_call_function(napi_env, napi_value, napi_value, size_t, const napi_value*, napi_value*) {
  // The result is not written, so callers must check the status before using it.
  return fail(napi_function_expected);
}

napi_status napi_define_properties(napi_env, napi_value, size_t, const napi_property_descriptor*) {
  return fail(napi_generic_failure);
}

napi_status napi_close_callback_scope(napi_env, napi_callback_scope) { return fail(napi_generic_failure); }

napi_status napi_async_destroy(napi_env, napi_async_context) { return fail(napi_generic_failure); }

// Does not touch the state, so it works even when no JsonNodeApi is alive; abort ends the process,
// which a fuzzer reports as a crash.
void napi_fatal_error(const char*, size_t, const char*, size_t) { std::abort(); }

}  // extern "C"
