// Errors as values: a Result carries either a value or the error text that the user will read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tovrel {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }
  Error take_error() && { return Error{std::move(*error_)}; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace tovrel

#define TOVREL_CONCAT_INNER(a, b) a##b
#define TOVREL_CONCAT(a, b) TOVREL_CONCAT_INNER(a, b)

// TOVREL_TRY(auto x, expr): binds the value of a Result or returns its error from the enclosing function.
#define TOVREL_TRY(declaration, expression)                                   \
  auto TOVREL_CONCAT(tovrel_try_, __LINE__) = (expression);                   \
  if (!TOVREL_CONCAT(tovrel_try_, __LINE__))                                  \
    return std::move(TOVREL_CONCAT(tovrel_try_, __LINE__)).take_error();      \
  declaration = std::move(TOVREL_CONCAT(tovrel_try_, __LINE__)).value()

// TOVREL_CHECK(status_expr): returns the error of a failed Status from the enclosing function.
#define TOVREL_CHECK(expression)                                              \
  do {                                                                        \
    auto tovrel_check_ = (expression);                                        \
    if (!tovrel_check_) return std::move(tovrel_check_).take_error();         \
  } while (false)
