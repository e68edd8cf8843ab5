// A value or an error: what every function that can fail returns across module borders.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrova {

// The marker that tells Result an error from a value, so Result<std::string> can still hold a
// string error.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// String literals give a Failure holding std::string rather than a pointer.
inline Failure<std::string> fail(const char* error) {
  return {std::string(error)};
}

template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Takes a Failure of any type that E can be built from, so `return fail("...")` works for any E
  // constructible from std::string.
  template <class F>
  requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
      : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Through std::get, value() on a failed Result and error() on a successful one throw
  // std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(state_); }
  // Moves the error out; the Result keeps a moved-from error.
  E&& take_error() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// For operations that give nothing back but can fail.
struct Ok {};
template <class E = std::string>
using Status = Result<Ok, E>;

}  // namespace kestrova
