/*
 * Turns byte strings, numbers and finding values into JSON text by plain concatenation, with no
 * document tree in between. JsonValue picks the writer by the type a value holds and calls itself
 * for the members of lists and objects. TJsonObject escapes the names it is given but pastes the
 * values in unchanged, so its callers must pass finished JSON.
 */
#include "JsonText.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "platform/VisibleChars.h"

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else {
      // Well-formed UTF-8 goes out as it came, a malformed sequence as one
      // escaped U+FFFD (the decoder's rule, as in the window).
      const std::size_t start = i;
      // NextUtf8Char has to move i forward for a malformed sequence too, since nothing else
      // advances the loop in this branch.
      if (NextUtf8Char(bytes, i))
        out.append(bytes, start, i - start);
      else
        out += "\\ufffd";
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no literal for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  // No trailing zeros: 0.012000 reads better as 0.012.
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // The point that %.6f writes stops the stripping of zeros, so 100 goes from 100.000000 to 100.
  // and then to 100, keeping its own zeros.
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -0.0000001 rounds to -0.000000 and is stripped to -0.
  if (s == "-0") s = "0";
  return s;
}

void TJsonObject::Add(const std::string& name, const std::string& jsonValue) {
  // FText starts as the opening brace alone, so anything longer already holds a member and needs a
  // comma.
  if (FText.size() > 1) FText += ", ";
  FText += JsonString(name) + ": " + jsonValue;
}

std::string JsonValue(const TFieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return JsonNumber(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return JsonString(v);
        } else if constexpr (std::is_same_v<T, TFieldList>) {
          std::string json = "[";
          for (std::size_t i = 0; i < v.size(); ++i) json += (i > 0 ? ", " : "") + JsonValue(v[i]);
          return json + "]";
        } else {
          // Whatever type is left over lands here and must iterate as name and value pairs.
          TJsonObject object;
          for (const auto& [name, member] : v) object.Add(name, JsonValue(member));
          return object.Text();
        }
      },
      value.Value());
}
