// A strict reader of the one-line JSON objects the tools print: the whole
// line must be one valid JSON object in valid UTF-8 (RFC 8259: no raw
// control characters in strings, escapes as the grammar has them, no lone
// surrogate escapes), and its top-level members are given back, strings
// decoded to UTF-8 and other values as their text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::test_support {

// Reads one JSON object by recursive descent, with a single cursor, m_at, that each parsing step
// moves forward over m_text and nothing moves back. Object() walks the top level itself and stores
// its members, while Value() checks nested values and discards their contents. A failed step
// returns false with the cursor wherever it stopped, so the failure has to travel up to Object(),
// which then returns nothing. A reader serves one call of Object(), since the cursor is not reset.
class JsonLineReader {
 public:
  explicit JsonLineReader(std::string_view text) : m_text(text) {}

  std::optional<std::map<std::string, std::string>> Object() {
    std::map<std::string, std::string> members;
    Space();
    if (!Take('{')) return std::nullopt;
    Space();
    if (!Take('}')) {
      do {
        Space();
        std::string key, value;
        if (!String(&key)) return std::nullopt;
        Space();
        if (!Take(':')) return std::nullopt;
        Space();
        // Strings are decoded but other values keep their source text, so "true" in quotes and a
        // bare true give the same result. A nested value keeps its inner spacing: {"a":[1, 2]}
        // gives a = [1, 2].
        if (Peek() == '"') {
          if (!String(&value)) return std::nullopt;
        } else {
          const size_t from = m_at;
          if (!Value()) return std::nullopt;
          value = std::string(m_text.substr(from, m_at - from));
        }
        // When a key is repeated, the last value wins.
        members[key] = value;
        // After a comma the loop demands another key, which is how {"a":1,} is refused.
        Space();
      } while (Take(','));
      if (!Take('}')) return std::nullopt;
    }
    Space();
    // Anything but whitespace after the closing brace rejects the line; a final newline passes.
    if (m_at != m_text.size()) return std::nullopt;
    return members;
  }

 private:
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  bool Take(char c) {
    // Peek() also gives '\0' at the end of the text, so the position check keeps that from
    // matching a real NUL.
    if (Peek() != c || m_at >= m_text.size()) return false;
    ++m_at;
    return true;
  }
  void Space() {
    while (m_at < m_text.size() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++m_at;
  }
  bool Literal(std::string_view word) {
    // Near the end substr is merely shorter and compares unequal. In "truex" the word matches, and
    // the caller then fails on the x.
    if (m_text.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }
  bool Value() {
    Space();
    const char c = Peek();
    if (c == '"') {
      std::string ignored;
      return String(&ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++m_at;
      Space();
      if (Take(close)) return true;
      do {
        Space();
        if (c == '{') {
          std::string key;
          if (!String(&key)) return false;
          Space();
          if (!Take(':')) return false;
        }
        if (!Value()) return false;
        Space();
      } while (Take(','));
      return Take(close);
    }
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Number();
  }
  bool Digits() {
    const size_t from = m_at;
    while (Peek() >= '0' && Peek() <= '9') ++m_at;
    return m_at > from;
  }
  bool Number() {
    Take('-');
    // A leading zero stands alone: for 012 only the 0 is taken, and the caller fails on the 1
    // where it expects a comma or a closing bracket.
    if (!Take('0') && !Digits()) return false;
    if (Take('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_at;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool Hex4(uint32_t* value) {
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      *value = *value * 16 + uint32_t(digit);
      ++m_at;
    }
    return true;
  }
  static void Append(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += char(cp);
    } else if (cp < 0x800) {
      *out += char(0xC0 | (cp >> 6));
      *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += char(0xE0 | (cp >> 12));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    } else {
      *out += char(0xF0 | (cp >> 18));
      *out += char(0x80 | ((cp >> 12) & 0x3F));
      *out += char(0x80 | ((cp >> 6) & 0x3F));
      *out += char(0x80 | (cp & 0x3F));
    }
  }
  // One UTF-8 character of the raw text, checked as strictly as the decoder
  // of a JSON reader checks it.
  bool Utf8Character(std::string* out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(m_text[m_at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // The second byte's range depends on the lead: E0 and F0 raise the lower bound to exclude
    // overlong forms, ED lowers the upper one to exclude surrogates, and F4 stops at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else return false;
    // Must precede the reads of later bytes, as byte() has no bounds check. The first byte is
    // covered by the loop in String().
    if (m_at + length > m_text.size()) return false;
    if (length > 1 && (byte(1) < low || byte(1) > high)) return false;
    for (size_t i = 2; i < length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
    out->append(m_text.substr(m_at, length));
    m_at += length;
    return true;
  }
  // Appends to out without clearing it, so callers pass an empty string.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (m_at < m_text.size()) {
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++m_at;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!Utf8Character(out)) return false;
        continue;
      }
      ++m_at;
      // If the text ends after the backslash, this is '\0', which matches no case and fails.
      const char e = Peek();
      ++m_at;
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // A low surrogate may only follow a high one, so meeting it first is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          Append(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view m_text;
  size_t m_at = 0;
};

// The line's top-level members, or nothing when it is not one valid object.
inline std::optional<std::map<std::string, std::string>> ReadJsonLine(std::string_view line) {
  // The reader only views the line during this call; the returned map owns its strings.
  return JsonLineReader(line).Object();
}

}  // namespace halvex::test_support
