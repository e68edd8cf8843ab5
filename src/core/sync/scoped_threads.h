// Threads started for one piece of work and joined when it ends: as many as the system lets start.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace kestrova {

// Starts one thread running the body, and throws as std::jthread does when the system cannot
// start it (no thread left, no memory for its stack). Tests give one that fails the same way.
using ThreadStarter = std::function<std::jthread(std::function<void()>)>;

// Starts up to `count` threads running `body` through `start` (std::jthread when empty) and gives
// the ones that started; the first that cannot be started ends the starting, and the work goes on
// with those already running. They are joined when the vector is destroyed.
std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& body,
                                        const ThreadStarter& start = {});

}  // namespace kestrova
