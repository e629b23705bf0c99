/*
 * Turns JSON text into a linked tree of JsonNode, prints such trees back, and searches, edits,
 * copies and frees them. Parsing is a recursive descent over one position in the text: parseValue
 * picks a reader by the first character, and arrays and objects call it again for their children.
 * A new child is linked to its parent before it is filled, so that a failed parse can free the
 * partial tree from the root. The lookups share findMember and so its rule for duplicate keys.
 * Nodes are raw pointers, owned by their parent or, at the root, by a JsonDocument.
 */
#include "beatport/client/json/json_node.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "common/utf8/append_utf8.h"

namespace beatport {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}


// Does not own text_, which must outlive the parser. pos_ never passes the end of the text; substr
// relies on this, since it throws for a start beyond the size. A reader that returns false may
// leave its node half filled.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The caller owns the returned root. Nodes read before an error hang below root, so one
  // freeJsonNode call drops them all.
  JsonNode* parseDocument() {
    while (pos_ < text_.size() && byte() >= 1 && byte() <= 32) ++pos_;
    JsonNode* root = newJsonNode(JsonType::Null);
    if (!parseValue(*root, 0)) {
      freeJsonNode(root);
      return nullptr;
    }
    return root;
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(text_[pos_]); }
  bool atEnd() const { return pos_ >= text_.size(); }

  void skipBlanks() {
    while (!atEnd() && byte() <= 32 && byte() != 0) ++pos_;
  }

  // Compares only as many bytes as the word has: "nullx" reads as null and leaves the x to the
  // caller, which fails on it inside an array or object.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // depth counts the arrays and objects already open around the node. Each one adds 1 before its
  // own check, so 256 nested brackets parse and the 257th makes the parse fail.
  bool parseValue(JsonNode& node, int depth) {
    skipBlanks();
    if (atEnd()) return false;
    const char c = text_[pos_];
    switch (c) {
      case 'n':
        node.type = JsonType::Null;
        return literal("null");
      case 'f':
        node.type = JsonType::Boolean;
        node.boolean = false;
        return literal("false");
      case 't':
        node.type = JsonType::Boolean;
        node.boolean = true;
        return literal("true");
      case '"':
        node.type = JsonType::String;
        return parseString(node.text);
      case '[':
        return parseArray(node, depth + 1);
      case '{':
        return parseObject(node, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(node);
        return false;
    }
  }

  // Reads four hexadecimal digits, shifting each in from the right: "00e9" gives 0xE9. pos_ moves
  // only when all four are valid.
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_ + static_cast<std::size_t>(i)];
      out <<= 4;
      if (h >= '0' && h <= '9') {
        out |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        out |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        out |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    pos_ += 4;
    return true;
  }

  // Appends the decoded text to out, starting at the opening quote and ending behind the closing
  // one. Raw bytes, control characters included, are copied as they are, with no check that they
  // form valid UTF-8.
  bool parseString(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (atEnd()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (atEnd()) return false;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) break;  // a lone low surrogate is dropped
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") break;  // unpaired: dropped
            // A high surrogate before an escape that is no low surrogate is dropped alone: D83D
            // followed by 0041 gives just "A".
            const std::size_t mark = pos_;
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              pos_ = mark;  // the next escape is read on its own
              break;
            }
            // Each half carries ten bits: D83D gives 0x3D and DE00 gives 0x200, together 0xF600,
            // and adding 0x10000 makes U+1F600.
            code = 0x10000 + (((code & 0x3FF) << 10) | (low & 0x3FF));
          }
          if (code != 0) tessaro::utf8::append(out, code);
          break;
        }
        default: out.push_back(escaped); break;
      }
    }
  }

  // Collects the digits without sign and point, then decides from their count and the exponent
  // whether the value is whole. A whole value becomes Integer when it fits, even if written with a
  // point or an exponent ("1.5e1" is 15); the rest become Double. Leading zeros are accepted:
  // "007" is 7.
  bool parseNumber(JsonNode& node) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::string digits;
    std::size_t integerDigits = 0;
    while (!atEnd() && byte() >= '0' && byte() <= '9') {
      digits.push_back(text_[pos_++]);
      ++integerDigits;
    }
    if (integerDigits == 0) return false;
    if (!atEnd() && text_[pos_] == '.') {
      ++pos_;
      std::size_t fraction = 0;
      while (!atEnd() && byte() >= '0' && byte() <= '9') {
        digits.push_back(text_[pos_++]);
        ++fraction;
      }
      if (fraction == 0) return false;
    }
    long long exponent = 0;
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      bool negativeExponent = false;
      if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        negativeExponent = text_[pos_] == '-';
        ++pos_;
      }
      std::size_t exponentDigits = 0;
      while (!atEnd() && byte() >= '0' && byte() <= '9') {
        // The exponent stops growing at six digits, so a long run of them cannot overflow it;
        // further digits are still consumed and counted.
        if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
        ++pos_;
        ++exponentDigits;
      }
      if (exponentDigits == 0) return false;
      if (negativeExponent) exponent = -exponent;
    }
    const std::string_view token = text_.substr(start, pos_ - start);

    // An integer when every digit that the exponent leaves behind the point is 0.
    const long long point = static_cast<long long>(integerDigits) + exponent;
    // "1.50e1" has the digits 150 and point 2: only the last 0 lies behind it, so the value is
    // whole. For "1.5" point is 1, and the 5 behind it makes a Double.
    bool integral = true;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (static_cast<long long>(i) >= point && digits[i] != '0') {
        integral = false;
        break;
      }
    }
    // The largest unsigned 64-bit number has 20 digits, so anything with more places goes straight
    // to Double, even "0e30" with its point at 31.
    if (integral && point <= 20) {
      unsigned long long magnitude = 0;
      bool fits = true;
      for (long long i = 0; i < point && fits; ++i) {
        // Places past the written digits count as 0: "1e3" has one digit and point 4, which gives
        // 1000.
        const int digit = i < static_cast<long long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0;
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(digit)) / 10) {
          fits = false;
        } else {
          magnitude = magnitude * 10 + static_cast<unsigned>(digit);
        }
      }
      // The negative side reaches one further: -9223372036854775808 is an Integer,
      // 9223372036854775808 a Double. Negating in unsigned arithmetic avoids the overflow that the
      // lowest value would cause in signed arithmetic.
      const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
      if (fits && magnitude <= limit) {
        node.type = JsonType::Integer;
        node.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      value = exponent < 0 ? (negative ? -0.0 : 0.0)
                           : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    } else if (result.ec != std::errc()) {
      return false;
    }
    node.type = JsonType::Double;
    node.number = value;
    return true;
  }

  // Keeping last spares the walk along the list that appendJsonChild makes for each child. A comma
  // must be followed by a value: "[1,]" fails because parseValue finds the bracket.
  bool parseArray(JsonNode& node, int depth) {
    if (depth > kMaxJsonDepth) return false;
    node.type = JsonType::Array;
    ++pos_;
    skipBlanks();
    if (!atEnd() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    JsonNode* last = nullptr;
    while (true) {
      JsonNode* element = newJsonNode(JsonType::Null);
      link(node, last, element);
      last = element;
      if (!parseValue(*element, depth)) return false;
      skipBlanks();
      if (atEnd()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  // Key and value share one node: parseString fills member->key, then parseValue sets type and
  // value. Duplicate keys stay as separate nodes. A comma before the closing brace fails, since a
  // quote must follow it.
  bool parseObject(JsonNode& node, int depth) {
    if (depth > kMaxJsonDepth) return false;
    node.type = JsonType::Object;
    ++pos_;
    skipBlanks();
    if (!atEnd() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    JsonNode* last = nullptr;
    while (true) {
      skipBlanks();
      if (atEnd() || text_[pos_] != '"') return false;
      JsonNode* member = newJsonNode(JsonType::Null);
      link(node, last, member);
      last = member;
      if (!parseString(member->key)) return false;
      skipBlanks();
      if (atEnd() || text_[pos_] != ':') return false;
      ++pos_;
      if (!parseValue(*member, depth)) return false;
      skipBlanks();
      if (atEnd()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  static void link(JsonNode& parent, JsonNode* last, JsonNode* node) {
    if (last == nullptr) {
      parent.child = node;
    } else {
      last->next = node;
      node->prev = last;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void escapeInto(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 32) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

bool isContainer(const JsonNode& node) { return node.type == JsonType::Array || node.type == JsonType::Object; }

// depth sets the indentation in tabs. The recursion goes as deep as the tree: parsed trees end at
// kMaxJsonDepth, trees joined with appendJsonChild have no such bound.
void printInto(std::string& out, const JsonNode& node, bool formatted, int depth) {
  switch (node.type) {
    case JsonType::Null: out += "null"; return;
    case JsonType::Boolean: out += node.boolean ? "true" : "false"; return;
    case JsonType::Integer: out += fmt::format("{}", node.integer); return;
    case JsonType::Double: {
      // Very small and very large values get an exponent, the others plain decimals, both with six
      // digits behind the point: 2.5 gives 2.500000 and 2e10 gives 2.000000e+10. Zero lies below
      // the lower bound and prints as 0.000000e+00.
      const double magnitude = std::fabs(node.number);
      if (!std::isfinite(node.number)) {
        out += "null";  // JSON has no infinity
      } else if (magnitude < 0.000001 || magnitude > 1000000000.0) {
        out += fmt::format("{:e}", node.number);
      } else {
        out += fmt::format("{:f}", node.number);
      }
      return;
    }
    case JsonType::String: escapeInto(out, node.text); return;
    case JsonType::Array: {
      if (node.child == nullptr) {
        out += "[]";
        return;
      }
      if (!formatted) {
        out.push_back('[');
        for (const JsonNode* element = node.child; element != nullptr; element = element->next) {
          if (element != node.child) out.push_back(',');
          printInto(out, *element, false, depth + 1);
        }
        out.push_back(']');
        return;
      }
      bool nested = false;
      for (const JsonNode* element = node.child; element != nullptr; element = element->next) nested |= isContainer(*element);
      if (!nested) {
        out += "[ ";
        for (const JsonNode* element = node.child; element != nullptr; element = element->next) {
          if (element != node.child) out += ", ";
          printInto(out, *element, true, depth + 1);
        }
        out += " ]";
        return;
      }
      out += "[\n";
      for (const JsonNode* element = node.child; element != nullptr; element = element->next) {
        out.append(static_cast<std::size_t>(depth + 1), '\t');
        printInto(out, *element, true, depth + 1);
        if (element->next != nullptr) out.push_back(',');
        out.push_back('\n');
      }
      out.append(static_cast<std::size_t>(depth), '\t');
      out.push_back(']');
      return;
    }
    case JsonType::Object: {
      if (node.child == nullptr) {
        out += "{}";
        return;
      }
      out.push_back('{');
      if (formatted) out.push_back('\n');
      for (const JsonNode* member = node.child; member != nullptr; member = member->next) {
        if (formatted) out.append(static_cast<std::size_t>(depth + 1), '\t');
        escapeInto(out, member->key);
        out += formatted ? ": " : ":";
        printInto(out, *member, formatted, depth + 1);
        if (member->next != nullptr) out.push_back(',');
        if (formatted) out.push_back('\n');
      }
      if (formatted) out.append(static_cast<std::size_t>(depth), '\t');
      out.push_back('}');
      return;
    }
  }
}

// A null or non-object argument yields nullptr, so lookups can be chained without checking each
// step.
const JsonNode* findMember(const JsonNode* object, std::string_view key) noexcept {
  if (object == nullptr || object->type != JsonType::Object) return nullptr;
  for (const JsonNode* member = object->child; member != nullptr; member = member->next) {
    if (equalsIgnoringCase(member->key, key)) return member;
  }
  return nullptr;
}

// The type is tested only on the first match: in {"a":1,"A":"x"}, asking for a string "a" gives
// nullptr although a later member would fit.
const JsonNode* memberOfType(const JsonNode* object, std::string_view key, JsonType type) noexcept {
  const JsonNode* member = findMember(object, key);
  return member != nullptr && member->type == type ? member : nullptr;
}

}  // namespace

void freeJsonNode(JsonNode* node) noexcept {
  // Iterative, so that long or deep trees cannot exhaust the stack.
  if (node == nullptr) return;
  std::vector<JsonNode*> pending;
  try {
    pending.push_back(node);
    while (!pending.empty()) {
      JsonNode* current = pending.back();
      pending.pop_back();
      for (JsonNode* child = current->child; child != nullptr;) {
        JsonNode* next = child->next;
        child->next = nullptr;
        pending.push_back(child);
        child = next;
      }
      delete current;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory while freeing: what is left leaks rather than ending the process.
  }
}

// The self check matters: without it, the tree would be freed and then taken back as a dangling
// root.
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    freeJsonNode(root_);
    root_ = other.release();
  }
  return *this;
}

// Running out of memory gives the same empty document as malformed text; callers cannot tell the
// two apart.
JsonDocument parseJson(std::string_view text) {
  try {
    Parser parser(text);
    return JsonDocument(parser.parseDocument());
  } catch (const std::bad_alloc&) {
    return JsonDocument();
  }
}

std::string printJson(const JsonNode& node, bool formatted) {
  std::string out;
  out.reserve(2048);
  printInto(out, node, formatted, 0);
  return out;
}

std::string jsonQuoted(std::string_view text) {
  std::string out;
  escapeInto(out, text);
  return out;
}

const JsonNode* getMember(const JsonNode* object, std::string_view key) noexcept { return findMember(object, key); }
const JsonNode* getBoolMember(const JsonNode* object, std::string_view key) noexcept {
  return memberOfType(object, key, JsonType::Boolean);
}
const JsonNode* getIntegerMember(const JsonNode* object, std::string_view key) noexcept {
  return memberOfType(object, key, JsonType::Integer);
}
const JsonNode* getStringMember(const JsonNode* object, std::string_view key) noexcept {
  return memberOfType(object, key, JsonType::String);
}
const JsonNode* getArrayMember(const JsonNode* object, std::string_view key) noexcept {
  return memberOfType(object, key, JsonType::Array);
}
const JsonNode* getObjectMember(const JsonNode* object, std::string_view key) noexcept {
  return memberOfType(object, key, JsonType::Object);
}

JsonNode* newJsonNode(JsonType type) {
  auto* node = new JsonNode;
  node->type = type;
  return node;
}

JsonNode* newJsonString(std::string text) {
  JsonNode* node = newJsonNode(JsonType::String);
  node->text = std::move(text);
  return node;
}

JsonNode* newJsonInteger(std::int64_t value) {
  JsonNode* node = newJsonNode(JsonType::Integer);
  node->integer = value;
  return node;
}

// child must be a lone node, as its own next and prev are not reset. The walk to the end makes
// building a long list this way quadratic.
void appendJsonChild(JsonNode* parent, JsonNode* child) noexcept {
  if (parent->child == nullptr) {
    parent->child = child;
    return;
  }
  JsonNode* last = parent->child;
  while (last->next != nullptr) last = last->next;
  last->next = child;
  child->prev = last;
}

// Does not look for an existing key: a duplicate goes to the end, where lookups do not reach it.
// To replace a value, call removeJsonMember first.
void addJsonMember(JsonNode* object, std::string key, JsonNode* value) noexcept {
  value->key = std::move(key);
  appendJsonChild(object, value);
}

// Pointers to the removed member or to anything below it dangle afterwards. If the key occurs
// again, lookups find that next member from then on.
bool removeJsonMember(JsonNode* object, std::string_view key) noexcept {
  auto* member = const_cast<JsonNode*>(findMember(object, key));
  if (member == nullptr) return false;
  // A null prev marks the first child, so here the parent's own pointer has to move on.
  if (member->prev != nullptr) {
    member->prev->next = member->next;
  } else {
    object->child = member->next;
  }
  if (member->next != nullptr) member->next->prev = member->prev;
  member->next = nullptr;
  member->prev = nullptr;
  freeJsonNode(member);
  return true;
}

// The copied root keeps its key but has no neighbours, so it can be added to another tree.
JsonNode* copyJsonNode(const JsonNode& node) {
  JsonNode* copy = newJsonNode(node.type);
  copy->key = node.key;
  copy->text = node.text;
  copy->integer = node.integer;
  copy->number = node.number;
  copy->boolean = node.boolean;
  // When copying a child throws, the children copied so far are freed before the exception goes
  // on.
  try {
    for (const JsonNode* child = node.child; child != nullptr; child = child->next) appendJsonChild(copy, copyJsonNode(*child));
  } catch (...) {
    freeJsonNode(copy);
    throw;
  }
  return copy;
}

// Walks the list on each call, as no count is stored; grandchildren are not counted.
std::size_t jsonChildCount(const JsonNode& node) noexcept {
  std::size_t count = 0;
  for (const JsonNode* child = node.child; child != nullptr; child = child->next) ++count;
  return count;
}

}  // namespace beatport
