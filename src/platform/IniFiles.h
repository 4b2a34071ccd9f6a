// The configuration file: an INI text file read and written in place.
#pragma once

#include <string>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};
