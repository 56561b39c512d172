#pragma once
// A value or the error that kept it from coming: what every operation that can fail returns.
// Boost's result with the names the code reads (`ok()`, `value()`, `error()`, `->`), and no
// exceptions.

#include <boost/system/result.hpp>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>

namespace nuvex {

// The value of an operation that returns nothing but can fail.
struct Done {
  friend bool operator==(Done, Done) = default;
};

// `E` is an error text unless the layer reports more (the HTTP client's transport errors).
// `error()` is a copy, and an empty `E` while ok().
template <class T, class E = std::string>
class Result : public boost::system::result<T, E> {
  using Base = boost::system::result<T, E>;

 public:
  static Result success(T value) { return Result(boost::system::in_place_value, std::move(value)); }
  static Result failure(E error) { return Result(boost::system::in_place_error, std::move(error)); }

  // An empty text result reads as a failure.
  Result() requires std::is_same_v<E, std::string> : Base(boost::system::in_place_error, "no result") {}
  Result(T value) : Base(boost::system::in_place_value, std::move(value)) {}  // NOLINT: implicit
  // A text is taken as an error only through failure(): an implicit one would read as the value
  // wherever the value converts from text.
  Result(E error)  // NOLINT: implicit
      requires(!std::is_same_v<E, std::string>)
      : Base(boost::system::in_place_error, std::move(error)) {}

  [[nodiscard]] bool ok() const noexcept { return this->has_value(); }

  // Reading the value of an error is a bug: it ends the process instead of reading what is not
  // there.
  T& value() & noexcept { return checked(*this); }
  const T& value() const& noexcept { return checked(*this); }
  T&& value() && noexcept { return std::move(checked(*this)); }
  T& operator*() & noexcept { return checked(*this); }
  const T& operator*() const& noexcept { return checked(*this); }
  T&& operator*() && noexcept { return std::move(checked(*this)); }
  T* operator->() noexcept { return &checked(*this); }
  const T* operator->() const noexcept { return &checked(*this); }

 private:
  template <class Tag, class A>
  Result(Tag tag, A&& a) : Base(tag, std::forward<A>(a)) {}

  template <class Self>
  static auto& checked(Self& self) noexcept {
    if (!self.ok()) std::abort();
    return *self.Base::operator->();
  }
};

inline Result<Done> done() {
  return Done{};
}

}  // namespace nuvex
