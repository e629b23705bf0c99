#pragma once
// The library's own JSON tree: stored events, request bodies and the answers handed to result
// callbacks. Members keep their order; lookups compare keys without regard to ASCII case and stop
// at the first member with the key.
#include <cstdint>
#include <string>
#include <string_view>

namespace beatport {

enum class JsonType : std::int32_t { Null = 0, Boolean = 1, Integer = 2, Double = 3, String = 4, Array = 5, Object = 6 };

// One value. Arrays and objects own their children as a list (child, then next); an object's
// children carry their keys.
struct JsonNode {
  JsonType type = JsonType::Null;
  std::string key;
  std::string text;          // String
  std::int64_t integer = 0;  // Integer
  double number = 0;         // Double
  bool boolean = false;      // Boolean
  JsonNode* child = nullptr;
  JsonNode* next = nullptr;
  JsonNode* prev = nullptr;
};

// Frees a node with its children (not its siblings).
void freeJsonNode(JsonNode* node) noexcept;

// Owns the root of one tree.
class JsonDocument {
 public:
  JsonDocument() = default;
  explicit JsonDocument(JsonNode* root) noexcept : root_(root) {}
  JsonDocument(JsonDocument&& other) noexcept : root_(other.release()) {}
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument() { freeJsonNode(root_); }

  explicit operator bool() const noexcept { return root_ != nullptr; }
  JsonNode* root() const noexcept { return root_; }
  JsonNode* release() noexcept {
    JsonNode* root = root_;
    root_ = nullptr;
    return root;
  }

 private:
  JsonNode* root_ = nullptr;
};

// The deepest nesting of arrays and objects a parse accepts; deeper texts do not parse.
inline constexpr int kMaxJsonDepth = 256;

// Parses one value after leading blanks (bytes 1 to 32); text after it is ignored. An empty
// document when the text does not parse.
JsonDocument parseJson(std::string_view text);

// Compact ("[1,2.500000]") or formatted (tabs, one member per line) text of a node.
std::string printJson(const JsonNode& node, bool formatted = false);

// The text as a quoted JSON string.
std::string jsonQuoted(std::string_view text);

// The first member of an object with the key (ASCII case ignored), when it has the asked type.
const JsonNode* getMember(const JsonNode* object, std::string_view key) noexcept;
const JsonNode* getBoolMember(const JsonNode* object, std::string_view key) noexcept;
const JsonNode* getIntegerMember(const JsonNode* object, std::string_view key) noexcept;
const JsonNode* getStringMember(const JsonNode* object, std::string_view key) noexcept;
const JsonNode* getArrayMember(const JsonNode* object, std::string_view key) noexcept;
const JsonNode* getObjectMember(const JsonNode* object, std::string_view key) noexcept;

// Building trees.
JsonNode* newJsonNode(JsonType type);
JsonNode* newJsonString(std::string text);
JsonNode* newJsonInteger(std::int64_t value);
// Appends a child (taking ownership); for objects the child's key is set first.
void appendJsonChild(JsonNode* parent, JsonNode* child) noexcept;
void addJsonMember(JsonNode* object, std::string key, JsonNode* value) noexcept;
// Unlinks and frees the first member with the key; false when there is none.
bool removeJsonMember(JsonNode* object, std::string_view key) noexcept;
// A deep copy of a node without its siblings.
JsonNode* copyJsonNode(const JsonNode& node);
// Number of children.
std::size_t jsonChildCount(const JsonNode& node) noexcept;

}  // namespace beatport
