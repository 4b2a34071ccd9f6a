// The main of every test program: the tests run only inside a network
// namespace of their own (support/servers/Isolation.h); listing them does not need
// one.
#include <gtest/gtest.h>

#include <exception>
#include <iostream>

#include "support/servers/ChildProcess.h"
#include "support/servers/Isolation.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SetRunName([] {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? std::string(info->name()) : std::string();
  });
  if (!::testing::GTEST_FLAG(list_tests)) {
    try {
      IsolateNetwork();
    } catch (const std::exception& e) {
      std::cerr << "The tests run only in a network namespace of their own, and none could be "
                   "made: "
                << e.what() << "\n";
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
