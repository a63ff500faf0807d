// Errors as values: a Status is either ok or carries the error's text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tandrel {

class Status {
 public:
  Status() = default;
  static Status Error(std::string message) {
    Status s;
    s.message_ = std::move(message);
    return s;
  }
  // An error that no repetition can cure; retry() ends at once on it and
  // hands back the wrapped error (the same text, without the mark).
  static Status Stop(Status wrapped) {
    wrapped.stop_ = true;
    return wrapped;
  }
  // An error after which the peer asked to be left alone for `wait`;
  // retry() waits that long before the next run, in place of its own pause.
  static Status WaitAsked(Status wrapped, std::chrono::nanoseconds wait) {
    wrapped.wait_ = wait;
    return wrapped;
  }
  bool ok() const { return !message_.has_value(); }
  bool isStop() const { return stop_; }
  Status unwrapStop() const {
    Status s = *this;
    s.stop_ = false;
    return s;
  }
  const std::optional<std::chrono::nanoseconds>& waitAsked() const { return wait_; }
  const std::string& message() const {
    static const std::string empty;
    return message_ ? *message_ : empty;
  }

 private:
  std::optional<std::string> message_;
  bool stop_ = false;
  std::optional<std::chrono::nanoseconds> wait_;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Status error) : v_(std::move(error)) {}
  bool ok() const { return std::holds_alternative<T>(v_); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  Status status() const { return ok() ? Status() : std::get<Status>(v_); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace tandrel
