#pragma once
// A value or an error text: the result of every platform operation. (std::expected is C++23.)

#include <optional>
#include <string>
#include <utility>

namespace nuvex::platform {

// The value of an operation that returns nothing but can fail.
struct Done {
  friend bool operator==(Done, Done) = default;
};

template <class T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), {}); }
  static Outcome failure(std::string error) { return Outcome(std::nullopt, std::move(error)); }

  // An empty result reads as a failure.
  Outcome() : error_("no result") {}
  Outcome(T value) : value_(std::move(value)) {}  // NOLINT: implicit, like std::expected

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  const T* operator->() const { return &*value_; }
  // Empty when ok().
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}

  std::optional<T> value_;
  std::string error_;
};

inline Outcome<Done> done() {
  return Outcome<Done>::success(Done{});
}

}  // namespace nuvex::platform
