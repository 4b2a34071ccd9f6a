// What a program reads of a finding, as a small tree of values: null, true
// or false, a whole number, a number, a text (bytes, as they came), a list,
// or an object whose members keep the order they were given in. The checks
// and the DNS record kinds build it; tolvane-check's JSON writer serialises
// it (check/JsonText.h) and knows nothing of what it says.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class TFieldValue;
using TFieldList = std::vector<TFieldValue>;
// An object's members, in order; a name stands once.
using TFields = std::vector<std::pair<std::string, TFieldValue>>;

class TFieldValue {
 public:
  using TValue =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, TFieldList, TFields>;

  TFieldValue() = default;  // null

  // Named makers, so that neither a text nor a number turns into a truth
  // value on the way in.
  static TFieldValue Null() { return {}; }
  static TFieldValue Bool(bool value) { return TFieldValue(TValue(value)); }
  static TFieldValue Integer(std::int64_t value) { return TFieldValue(TValue(value)); }
  static TFieldValue Number(double value) { return TFieldValue(TValue(value)); }
  static TFieldValue Text(std::string value) { return TFieldValue(TValue(std::move(value))); }
  // An empty text is null: "nothing to say", as a program reads it.
  static TFieldValue TextOrNull(std::string value) {
    return value.empty() ? Null() : Text(std::move(value));
  }
  static TFieldValue List(TFieldList items) { return TFieldValue(TValue(std::move(items))); }
  static TFieldValue Object(TFields members) { return TFieldValue(TValue(std::move(members))); }

  const TValue& Value() const { return FValue; }

 private:
  explicit TFieldValue(TValue value) : FValue(std::move(value)) {}
  TValue FValue;
};
