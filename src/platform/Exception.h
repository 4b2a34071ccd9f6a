// The root of every failure the program reports: an exception that carries its
// ready-to-show message. EIdException is the root of the network components'
// failures; it lives here because the clock's time-zone query raises it too.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EIdException : public Exception {
 public:
  using Exception::Exception;
};
