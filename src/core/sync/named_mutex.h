// Named locks: a mutex that carries its name and remembers when a holder left it by an exception.
//
// Every lock that guards shared state of the core and the shell is one of these ("reserved paths",
// "batch results", "settings lock", "job", ...). When a holder unwinds out of its critical section,
// the guarded value may be half-changed; the lock is then marked abandoned for good, and every
// thread that takes it afterwards stops: the lock call throws std::runtime_error whose what() is
// the lock's name. The batch runner and the task pools catch such exceptions at their thread
// borders.
//
// Use NamedLock (or NamedLocked<T>::lock()) rather than lock()/unlock() by hand: only the guard
// notices that its scope is left by an exception.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrova {

class NamedMutex {
 public:
  explicit NamedMutex(std::string name) : name_(std::move(name)) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& name() const { return name_; }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // Blocks until the lock is held. Throws std::runtime_error(name()) without holding it when a
  // former holder abandoned the lock.
  void lock() {
    mutex_.lock();
    if (abandoned()) {
      mutex_.unlock();
      throw std::runtime_error(name_);
    }
  }
  void unlock() { mutex_.unlock(); }

  // Called by a holder that leaves by an exception; sticks for the life of the lock.
  void mark_abandoned() { abandoned_.store(true, std::memory_order_release); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> abandoned_{false};
};

// Holds a NamedMutex for its scope; leaving that scope by an exception abandons the lock.
class [[nodiscard]] NamedLock {
 public:
  explicit NamedLock(NamedMutex& mutex) : mutex_(&mutex) {
    mutex_->lock();
    exceptions_at_entry_ = std::uncaught_exceptions();
  }
  NamedLock(NamedLock&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)),
        exceptions_at_entry_(other.exceptions_at_entry_) {}
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  NamedLock& operator=(NamedLock&&) = delete;

  ~NamedLock() {
    if (mutex_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_at_entry_) mutex_->mark_abandoned();
    mutex_->unlock();
  }

  const std::string& name() const { return mutex_->name(); }

 private:
  NamedMutex* mutex_;
  int exceptions_at_entry_ = 0;
};

// A value together with the named lock that guards it; the value is reachable only through a
// guard:  auto paths = reserved.lock(); paths->insert(key);
template <class T>
class NamedLocked {
 public:
  class [[nodiscard]] Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    const std::string& name() const { return lock_.name(); }

   private:
    friend class NamedLocked;
    Guard(NamedMutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    NamedLock lock_;
    T* value_;
  };

  explicit NamedLocked(std::string name, T value = T{})
      : mutex_(std::move(name)), value_(std::move(value)) {}
  NamedLocked(const NamedLocked&) = delete;
  NamedLocked& operator=(const NamedLocked&) = delete;

  // Throws std::runtime_error(name()) when the lock was abandoned.
  Guard lock() { return Guard(mutex_, value_); }

  const std::string& name() const { return mutex_.name(); }
  bool abandoned() const { return mutex_.abandoned(); }

 private:
  NamedMutex mutex_;
  T value_;
};

}  // namespace kestrova
