#pragma once

#include <mutex>
#include <utility>

// A value that one thread writes while another reads it, behind a short lock.
template <typename T>
class Locked {
  public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // What read returns for the value, read under the lock: for a value that is not to be copied out.
    template <typename Read>
    auto read(const Read& read) const {
        std::lock_guard lock(mutex_);
        return read(value_);
    }
    // Puts value in place and returns the one it replaced.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};
