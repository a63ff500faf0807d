// A queue between threads. Capacity 0 is a hand-over: put() returns only
// once a taker has the item. A positive capacity lets put() return as soon
// as there is room. takeEither() waits on two channels at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace detail {

// Wakes a thread that waits on more than one channel.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
  void signal() {
    std::lock_guard<std::mutex> lock(mu);
    signalled = true;
    cv.notify_one();
  }
};

}  // namespace detail

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void put(T item) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ > 0) roomFreed_.wait(lock, [&] { return items_.size() < capacity_; });
    uint64_t ticket = putCount_++;
    items_.push_back(std::move(item));
    itemAdded_.notify_one();
    notifyWaiters();
    if (capacity_ == 0) roomFreed_.wait(lock, [&] { return takeCount_ > ticket; });
  }

  // Puts only when that completes at once: room in a buffered channel, or,
  // for a hand-over, never (nobody can be known to take it at this moment).
  bool tryPut(T item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (capacity_ == 0 || items_.size() >= capacity_) return false;
    ++putCount_;
    items_.push_back(std::move(item));
    itemAdded_.notify_one();
    notifyWaiters();
    return true;
  }

  T take() {
    std::unique_lock<std::mutex> lock(mu_);
    itemAdded_.wait(lock, [&] { return !items_.empty(); });
    return popLocked();
  }

  std::optional<T> tryTake() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    return popLocked();
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  template <class A, class B>
  friend std::variant<A, B> takeEither(Channel<A>& a, Channel<B>& b);

  T popLocked() {
    T item = std::move(items_.front());
    items_.pop_front();
    ++takeCount_;
    roomFreed_.notify_all();
    return item;
  }

  void notifyWaiters() {
    for (auto& w : waiters_) w->signal();
  }

  void addWaiter(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.push_back(w);
  }

  void removeWaiter(const std::shared_ptr<detail::Waiter>& w) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(waiters_, w);
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable itemAdded_;
  std::condition_variable roomFreed_;
  std::deque<T> items_;
  uint64_t putCount_ = 0;
  uint64_t takeCount_ = 0;
  std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

// Takes from whichever channel has an item first (from `a` when both have).
template <class A, class B>
std::variant<A, B> takeEither(Channel<A>& a, Channel<B>& b) {
  auto waiter = std::make_shared<detail::Waiter>();
  a.addWaiter(waiter);
  b.addWaiter(waiter);
  std::optional<std::variant<A, B>> got;
  while (!got) {
    if (auto item = a.tryTake()) {
      got.emplace(std::in_place_index<0>, std::move(*item));
    } else if (auto item2 = b.tryTake()) {
      got.emplace(std::in_place_index<1>, std::move(*item2));
    } else {
      std::unique_lock<std::mutex> lock(waiter->mu);
      waiter->cv.wait(lock, [&] { return waiter->signalled; });
      waiter->signalled = false;
    }
  }
  a.removeWaiter(waiter);
  b.removeWaiter(waiter);
  return std::move(*got);
}
