// A queue between threads. Capacity 0 is a hand-over: put() returns only
// once a taker has the item, or is bound to take it (asleep in take() with
// nothing else queued for it). A positive capacity lets put() return as soon
// as there is room. takeEither() waits on two channels at once.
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
#include <variant>
#include <vector>

namespace tandrel {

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
    while (sem_wait(&handOver.taken) != 0) {
    }
  }

  // As put(), but gives up once `timeout` has passed without a taker and
  // hands the item back; nullopt once it was taken.
  std::optional<T> putFor(T item, std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ > 0 &&
        !roomFreed_.wait_for(lock, timeout, [&] { return items_.size() < capacity_; })) {
      return item;
    }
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
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    auto end = std::chrono::seconds(until.tv_sec) + std::chrono::nanoseconds(until.tv_nsec) + timeout;
    until.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(end).count();
    until.tv_nsec = (end - std::chrono::seconds(until.tv_sec)).count();
    while (sem_clockwait(&handOver.taken, CLOCK_MONOTONIC, &until) != 0) {
      if (errno != ETIMEDOUT) continue;
      lock.lock();
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->handOver == &handOver) {
          T back = std::move(it->item);
          items_.erase(it);
          return back;
        }
      }
      lock.unlock();
      // Taken just now: its taker posts in a moment.
      while (sem_wait(&handOver.taken) != 0) {
      }
      break;
    }
    return std::nullopt;
  }

  // Puts only when that completes at once: room in a buffered channel, or,
  // for a hand-over, a taker asleep and bound to take it.
  bool tryPut(T item) {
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

  // As take(), but gives up once `timeout` has passed without an item.
  std::optional<T> takeFor(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    ++idleTakers_;
    bool got = itemAdded_.wait_for(lock, timeout, [&] { return !items_.empty(); });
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
  friend std::variant<A, B> takeEither(Channel<A>& a, Channel<B>& b);

  // A POSIX semaphore may be destroyed as soon as sem_wait returns, even
  // while the sem_post that released it is still finishing.
  struct HandOver {
    sem_t taken;
    HandOver() { sem_init(&taken, 0, 0); }
    ~HandOver() { sem_destroy(&taken); }
  };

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
  std::condition_variable itemAdded_;
  std::condition_variable roomFreed_;
  std::deque<Entry> items_;
  size_t idleTakers_ = 0;  // threads waiting in take() or takeFor()
  std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

// Takes from whichever channel has an item first (from `a` when both have).
template <class A, class B>
std::variant<A, B> takeEither(Channel<A>& a, Channel<B>& b) {
  // Under load an item is usually there already: no need to register.
  if (auto item = a.tryTake()) return std::variant<A, B>(std::in_place_index<0>, std::move(*item));
  if (auto item = b.tryTake()) return std::variant<A, B>(std::in_place_index<1>, std::move(*item));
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

}  // namespace tandrel
