// A queue between threads. Capacity 0 is a hand-over: put() returns only
// once a taker has the item, or is bound to take it (asleep in take() with
// nothing else queued for it). A positive capacity lets put() return as soon
// as there is room. takeEither() waits on two channels at once.
//
// The waits that take a std::stop_token end when a stop is requested: a
// producer gets its item back, a taker gets nothing once no item is queued
// (an item queued before the stop is still taken).
#pragma once

#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace tandrel {

namespace detail {

// Wakes a thread that waits on more than one channel.
struct Waiter {
  std::mutex mu;
  std::condition_variable_any cv;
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
    if (items_.size() < roomLocked()) {
      pushLocked(std::move(item), nullptr);
      lock.unlock();
      itemAdded_.notify_one();
      return;
    }
    // A hand-over: wait on a semaphore of our own, so a take wakes exactly
    // the producer whose item it took, and that producer never has to get
    // the channel's lock back.
    HandOver handOver;
    pushLocked(std::move(item), &handOver);
    lock.unlock();
    itemAdded_.notify_one();
    handOver.wait();
  }

  // As put(), but gives up once `timeout` has passed without a taker, or
  // once `stop` is requested, and hands the item back; nullopt once it was
  // taken.
  std::optional<T> putFor(T item, std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ > 0 &&
        !waitOn(roomFreed_, lock, stop, timeout, [&] { return items_.size() < capacity_; })) {
      return item;
    }
    if (stop.stop_requested()) return item;
    if (items_.size() < roomLocked()) {
      pushLocked(std::move(item), nullptr);
      lock.unlock();
      itemAdded_.notify_one();
      return std::nullopt;
    }
    HandOver handOver;
    pushLocked(std::move(item), &handOver);
    lock.unlock();
    itemAdded_.notify_one();
    // Exactly one post ends the wait: the taker's, or a withdrawal's.
    std::stop_callback onStop(stop, [&] { withdraw(handOver); });
    if (!handOver.waitFor(timeout)) {
      withdraw(handOver);
      handOver.wait();
    }
    return std::move(handOver.back);
  }

  // As put(), but hands the item back once `stop` is requested before a
  // taker has it.
  std::optional<T> put(T item, std::stop_token stop) {
    return putFor(std::move(item), std::chrono::nanoseconds::max(), std::move(stop));
  }

  // Puts only when that completes at once: room in a buffered channel, or,
  // for a hand-over, a taker asleep and bound to take it. The item is moved
  // from only when it was put.
  bool tryPut(T&& item) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (items_.size() >= roomLocked()) return false;
      pushLocked(std::move(item), nullptr);
    }
    itemAdded_.notify_one();
    return true;
  }

  T take() {
    std::unique_lock<std::mutex> lock(mu_);
    ++idleTakers_;
    itemAdded_.wait(lock, [&] { return !items_.empty(); });
    --idleTakers_;
    Entry e = popLocked();
    lock.unlock();
    return release(std::move(e));
  }

  // As take(), but gives up once `stop` is requested with no item queued.
  std::optional<T> take(std::stop_token stop) {
    return takeFor(std::chrono::nanoseconds::max(), std::move(stop));
  }

  // As take(), but gives up once `timeout` has passed without an item, or
  // once `stop` is requested with no item queued.
  std::optional<T> takeFor(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    std::unique_lock<std::mutex> lock(mu_);
    ++idleTakers_;
    bool got = waitOn(itemAdded_, lock, stop, timeout, [&] { return !items_.empty(); });
    --idleTakers_;
    if (!got) return std::nullopt;
    Entry e = popLocked();
    lock.unlock();
    return release(std::move(e));
  }

  std::optional<T> tryTake() {
    std::unique_lock<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    Entry e = popLocked();
    lock.unlock();
    return release(std::move(e));
  }

  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  template <class A, class B>
  friend std::optional<std::variant<A, B>> takeEither(Channel<A>& a, Channel<B>& b,
                                                      std::stop_token stop);

  // The producer of a hand-over waits on it. A POSIX semaphore may be
  // destroyed as soon as sem_wait returns, even while the sem_post that
  // released it is still finishing.
  struct HandOver {
    sem_t taken;
    std::optional<T> back;  // set when the item was withdrawn untaken
    HandOver() { sem_init(&taken, 0, 0); }
    ~HandOver() { sem_destroy(&taken); }
    void wait() {
      while (sem_wait(&taken) != 0) {
      }
    }
    // False once `timeout` has passed without a post.
    bool waitFor(std::chrono::nanoseconds timeout) {
      if (timeout == std::chrono::nanoseconds::max()) {
        wait();
        return true;
      }
      timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      auto end =
          std::chrono::seconds(until.tv_sec) + std::chrono::nanoseconds(until.tv_nsec) + timeout;
      until.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(end).count();
      until.tv_nsec = (end - std::chrono::seconds(until.tv_sec)).count();
      while (sem_clockwait(&taken, CLOCK_MONOTONIC, &until) != 0) {
        if (errno == ETIMEDOUT) return false;
      }
      return true;
    }
  };

  // Waits until `ready` holds; false when `timeout` passed or `stop` was
  // requested first. The largest timeout waits without limit.
  template <class Ready>
  static bool waitOn(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                     std::stop_token stop, std::chrono::nanoseconds timeout, Ready ready) {
    if (timeout == std::chrono::nanoseconds::max()) return cv.wait(lock, stop, ready);
    return cv.wait_for(lock, stop, timeout, ready);
  }

  // Takes a hand-over's item back unless a taker has it, and then wakes
  // its producer.
  void withdraw(HandOver& handOver) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->handOver == &handOver) {
        handOver.back = std::move(it->item);
        items_.erase(it);
        sem_post(&handOver.taken);
        return;
      }
    }
  }

  struct Entry {
    T item;
    HandOver* handOver;  // the waiting producer of a hand-over, else null
  };

  // How many items may wait without their producer: the capacity, or for a
  // hand-over, as many as there are takers asleep, each bound to take one.
  size_t roomLocked() const { return capacity_ > 0 ? capacity_ : idleTakers_; }

  void pushLocked(T item, HandOver* handOver) {
    items_.push_back(Entry{std::move(item), handOver});
    for (auto& w : waiters_) w->signal();
  }

  Entry popLocked() {
    Entry e = std::move(items_.front());
    items_.pop_front();
    return e;
  }

  // Outside the lock, which then stays short: the producer of a hand-over
  // cannot return (and end its HandOver) before this post.
  T release(Entry e) {
    if (e.handOver) {
      sem_post(&e.handOver->taken);
    } else {
      roomFreed_.notify_one();
    }
    return std::move(e.item);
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
  std::condition_variable_any itemAdded_;
  std::condition_variable_any roomFreed_;
  std::deque<Entry> items_;
  size_t idleTakers_ = 0;  // threads waiting in take() or takeFor()
  std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

// Takes from whichever channel has an item first (from `a` when both have);
// nothing once `stop` is requested with neither holding an item.
template <class A, class B>
std::optional<std::variant<A, B>> takeEither(Channel<A>& a, Channel<B>& b,
                                             std::stop_token stop = {}) {
  using Either = std::variant<A, B>;
  // Under load an item is usually there already: no need to register.
  if (auto item = a.tryTake()) return Either(std::in_place_index<0>, std::move(*item));
  if (auto item = b.tryTake()) return Either(std::in_place_index<1>, std::move(*item));
  auto waiter = std::make_shared<detail::Waiter>();
  a.addWaiter(waiter);
  b.addWaiter(waiter);
  std::optional<Either> got;
  for (;;) {
    if (auto item = a.tryTake()) {
      got.emplace(std::in_place_index<0>, std::move(*item));
    } else if (auto item2 = b.tryTake()) {
      got.emplace(std::in_place_index<1>, std::move(*item2));
    } else {
      std::unique_lock<std::mutex> lock(waiter->mu);
      if (waiter->cv.wait(lock, stop, [&] { return waiter->signalled; })) {
        waiter->signalled = false;
        continue;
      }
    }
    break;
  }
  a.removeWaiter(waiter);
  b.removeWaiter(waiter);
  return got;
}

}  // namespace tandrel
