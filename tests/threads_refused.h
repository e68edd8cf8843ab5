// A thread starter that runs short, as the system does under a limit on threads or on address
// space for their stacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "core/sync/scoped_threads.h"

namespace kestrova::testing {

// Starts the first `started` threads, then refuses every other as the system does when it has no
// thread or no address space for a stack left.
inline ThreadStarter threads_refused_after(std::size_t started) {
  auto asked = std::make_shared<std::atomic<std::size_t>>(0);
  return [asked, started](std::function<void()> body) {
    if (asked->fetch_add(1) >= started) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::jthread(std::move(body));
  };
}

}  // namespace kestrova::testing
