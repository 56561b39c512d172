// The result type's rules that callers lean on: an empty result is a failure, a text value is
// never read as an error, and the error is empty while there is a value.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "common/result.hpp"

namespace nuvex {
namespace {

// Only failure() makes a text error; a text converting on its own would turn a value into one.
static_assert(!std::is_convertible_v<std::string, Result<int>>);
static_assert(std::is_convertible_v<std::string, Result<std::string>>);

struct Refusal {
  int code = 0;
  std::string why;
};

TEST(Result, AResultNeverGivenOneIsAFailure) {
  const Result<bool> empty;
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "no result");
}

TEST(Result, TextValueAndTextErrorStayApart) {
  const Result<std::string> value = std::string("fine");
  const auto error = Result<std::string>::failure("broken");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "fine");
  EXPECT_EQ(value.error(), "");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "broken");
}

TEST(Result, RicherErrorsConvertAndValuesMoveOut) {
  const Result<std::unique_ptr<int>, Refusal> refused = Refusal{7, "busy"};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 7);
  EXPECT_EQ(refused.error().why, "busy");

  Result<std::unique_ptr<int>, Refusal> made = std::make_unique<int>(3);
  ASSERT_TRUE(made);
  EXPECT_EQ(made.error().why, "");
  const std::unique_ptr<int> taken = std::move(made).value();
  EXPECT_EQ(*taken, 3);
}

}  // namespace
}  // namespace nuvex
