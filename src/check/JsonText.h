// Just enough JSON for tolvane-check's output. Texts from the wire are byte
// strings in no promised encoding; JSON must be UTF-8, so what is not UTF-8
// is written as U+FFFD, as the window shows it (raw record data is given as
// hex besides, so no byte is lost).
#pragma once

#include <string>

#include "app/FieldValue.h"

// Bytes as a JSON string, quotes included.
std::string JsonString(const std::string& bytes);
// A number of seconds or other measure, with six decimals at most.
std::string JsonNumber(double value);

// A value of a finding (app/FieldValue.h) as JSON, on one line: a list as
// [a, b], an object as {"name": value, ...} in the order of its members.
std::string JsonValue(const TFieldValue& value);

// An object built member by member; values are JSON texts already.
class TJsonObject {
 public:
  void Add(const std::string& name, const std::string& jsonValue);
  std::string Text() const { return FText + "}"; }

 private:
  std::string FText = "{";
};
