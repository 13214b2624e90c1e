// Result<T, E>: a value or an error value. The native layers report every expected failure this
// way; C++ exceptions are reserved for internal faults and std::bad_alloc.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorva {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

// Helper so `return fail(e);` converts into any Result<T, E>.
template <class E>
Err<std::decay_t<E>> fail(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// The value of a Result that succeeds with nothing to return (`return Done{};`, Status<E>).
struct Done {
  bool operator==(const Done&) const = default;
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // This formatter version splits requires-clauses badly.
  // clang-format off
  Result()
    requires std::is_same_v<T, Done>
      : state_(std::in_place_index<0>, Done{}) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : state_(std::in_place_index<1>, E(std::move(err.error))) {}
  // clang-format on

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

template <class E>
using Status = Result<Done, E>;

}  // namespace zorva

// Propagates the error of an expression returning a Result; yields its value otherwise.
#define ZORVA_TRY(expr)                                                                      \
  ({                                                                                         \
    auto zorva_try_result_ = (expr);                                                         \
    if (!zorva_try_result_.ok()) return ::zorva::fail(std::move(zorva_try_result_).error()); \
    std::move(zorva_try_result_).value();                                                    \
  })
