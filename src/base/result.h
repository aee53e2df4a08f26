#pragma once
// One error idiom everywhere: an operation returns its value or an error text.
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace wispkins {

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
namespace detail {
template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<std::unexpected<E>> : std::true_type {};
}  // namespace detail

// libc++ before 18 keeps std::expected's "holds a value" flag in the tail padding of the value, and copying a
// trivially copyable value that has tail padding (an optional display, a small record ending in a bool) into
// it overwrites the flag (LLVM issue 68552): a result made from a value then reads as an error. With those
// libraries Result is this equivalent of std::expected<T, std::string>, limited to what the shell uses.
template <class T>
class Result {
 public:
  using value_type = T;
  using error_type = std::string;

  Result()
    requires std::is_default_constructible_v<T>
      : value_(std::in_place) {}
  template <class U = T>
    requires(std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !detail::is_unexpected<std::remove_cvref_t<U>>::value)
  explicit(!std::is_convertible_v<U, T>) Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}
  template <class G>
  Result(const std::unexpected<G>& error) : error_(error.error()) {}
  template <class G>
  Result(std::unexpected<G>&& error) : error_(std::move(error.error())) {}
  template <class... A>
  explicit Result(std::in_place_t, A&&... args) : value_(std::in_place, std::forward<A>(args)...) {}

  bool has_value() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return value_.has_value(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }

  std::string& error() & { return error_; }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return value_ ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

  template <class... A>
  T& emplace(A&&... args) {
    error_.clear();
    return value_.emplace(std::forward<A>(args)...);
  }

  friend bool operator==(const Result& a, const Result& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a.value_ == *b.value_ : a.error_ == b.error_;
  }
  template <class U>
    requires(!std::is_same_v<U, Result> && !detail::is_unexpected<U>::value)
  friend bool operator==(const Result& a, const U& value) {
    return a.has_value() && *a.value_ == value;
  }
  template <class G>
  friend bool operator==(const Result& a, const std::unexpected<G>& error) {
    return !a.has_value() && a.error_ == error.error();
  }

 private:
  void check() const {
    if (!value_) throw std::bad_expected_access<std::string>(error_);
  }

  std::optional<T> value_;
  std::string error_;
};
#else
template <class T>
using Result = std::expected<T, std::string>;
#endif

// Success without a value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace wispkins

// Error propagation. TRY(expr) returns the error of a failed Status or Result from the enclosing function,
// which returns a Status or a Result itself. TRY_ASSIGN(declaration, expr) declares the value of a Result, or
// returns its error: TRY_ASSIGN(auto root, content_root(host));
#define WISPKINS_CONCAT_INNER(a, b) a##b
#define WISPKINS_CONCAT(a, b) WISPKINS_CONCAT_INNER(a, b)
#define TRY(expr)                                                      \
  do {                                                                 \
    if (auto&& wispkins_try_result = (expr); !wispkins_try_result) {   \
      return ::wispkins::fail(std::move(wispkins_try_result.error())); \
    }                                                                  \
  } while (false)
#define TRY_ASSIGN(declaration, expr) \
  TRY_ASSIGN_WITH(WISPKINS_CONCAT(wispkins_try_result_, __LINE__), declaration, expr)
#define TRY_ASSIGN_WITH(temporary, declaration, expr)                    \
  auto temporary = (expr);                                               \
  if (!temporary) return ::wispkins::fail(std::move(temporary).error()); \
  declaration = *std::move(temporary)
