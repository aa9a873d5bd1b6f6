#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pixvale::result {

enum class Errc {
  kInvalidArgument,
  kNotFound,
  kAlreadyExists,
  kUnauthenticated,
  kUnavailable,
  // The work would have had to wait (for a lock, a peer) and was asked not to.
  kWouldWait,
  kInternal,
};

struct Error {
  Errc code = Errc::kInternal;
  std::string message;
};

inline std::string_view ErrcName(Errc code) {
  switch (code) {
    case Errc::kInvalidArgument:
      return "kInvalidArgument";
    case Errc::kNotFound:
      return "kNotFound";
    case Errc::kAlreadyExists:
      return "kAlreadyExists";
    case Errc::kUnauthenticated:
      return "kUnauthenticated";
    case Errc::kUnavailable:
      return "kUnavailable";
    case Errc::kWouldWait:
      return "kWouldWait";
    case Errc::kInternal:
      break;
  }
  return "kInternal";
}

// Reading the side of a Result that it does not hold is a bug in the caller: say which, with
// the error it held if any, on standard error and abort, in every build.
[[noreturn]] inline void AbortOnMisuse(std::string_view what, const Error* held) {
  std::string line = "pixvale: misuse of result::Result: ";
  line += what;
  if (held != nullptr) {
    line.append(" (").append(ErrcName(held->code)).append(": ").append(held->message) += ')';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

inline constexpr std::string_view kValueOfError = "value read while it holds an error";
inline constexpr std::string_view kErrorOfValue = "error read while it holds a value";

// A value or the Error that stands in its place, with std::expected's member names.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return Get(); }
  const T& value() const& { return Get(); }
  T&& value() && { return std::move(Get()); }
  T& operator*() & { return Get(); }
  const T& operator*() const& { return Get(); }
  T&& operator*() && { return std::move(Get()); }
  T* operator->() { return &Get(); }
  const T* operator->() const { return &Get(); }

  const Error& error() const& {
    if (has_value()) AbortOnMisuse(kErrorOfValue, nullptr);
    return *std::get_if<1>(&state_);
  }
  Error&& error() && {
    if (has_value()) AbortOnMisuse(kErrorOfValue, nullptr);
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  T& Get() {
    if (!has_value()) AbortOnMisuse(kValueOfError, std::get_if<1>(&state_));
    return *std::get_if<0>(&state_);
  }
  const T& Get() const {
    if (!has_value()) AbortOnMisuse(kValueOfError, std::get_if<1>(&state_));
    return *std::get_if<0>(&state_);
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {
    if (!ok_) AbortOnMisuse(kValueOfError, &error_);
  }

  const Error& error() const& {
    if (ok_) AbortOnMisuse(kErrorOfValue, nullptr);
    return error_;
  }
  Error&& error() && {
    if (ok_) AbortOnMisuse(kErrorOfValue, nullptr);
    return std::move(error_);
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace pixvale::result
