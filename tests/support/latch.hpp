// A latch for tests, in place of std::latch: the MinGW build's std::latch (libstdc++'s atomic
// wait over a pool of condition variables) can lose its wake-up, so a thread waits for ever on a
// count that is already zero (under wine within a few hundred rounds of a two-thread handshake).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelm::test {

class Latch {
  public:
    explicit Latch(std::size_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0)
            zero_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        zero_.wait(lock, [&] { return count_ == 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

  private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::size_t count_;
};

}  // namespace kelm::test
