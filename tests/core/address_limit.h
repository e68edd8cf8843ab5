// Work run in a child process under a limit (an address-space limit, RLIMIT_AS, as `ulimit -v`
// sets it, or a memory cgroup), so that allocations fail, or the kernel steps in, as they would
// on a user's machine, while the test program lives on to tell.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "under_sanitizer.h"

namespace kestrova::testing {

// Keeps the allocator's reserves out of the way of a limit: every block from 256 KiB on is a
// mapping of its own, given back when freed, and all threads share one arena, in every test
// program that includes this, from its start. Otherwise large blocks freed earlier stay in the
// heap (the allocator raises its threshold as pictures come and go), and the arenas of threads
// that earlier tests started keep 64 MiB of address space each: both serve allocations without
// growing the address space, and a limit set later would not bind where it is meant to.
inline void keep_allocator_reserves_small() {
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_ARENA_MAX, 1);
}
inline const bool kAllocatorReservesSmall = (keep_allocator_reserves_small(), true);

// The process's address space in use (VmSize), in bytes.
inline std::uint64_t mapped_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string key; in >> key;) {
    std::uint64_t kilobytes = 0;
    if (key == "VmSize:" && in >> kilobytes) return kilobytes * 1024;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Runs `work` in a forked child once `enter` has set the child's bounds (the child ends with
// status 2 when it cannot), and gives what the work answered; "bad_alloc" when an allocation of
// ours failed instead, or a text beginning with "child:" when the child gave no answer (killed,
// aborted).
inline std::string answer_in_child(const std::function<bool()>& enter,
                                   const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "child: no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "child: no fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    if (!enter()) ::_exit(2);
    try {
      answer = work();
    } catch (const std::bad_alloc&) {
      answer = "bad_alloc";
    }
    const bool written =
        ::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child: ended with status " + std::to_string(status);
  }
  return answer;
}

// Runs `work` in a forked child whose address space may grow by `room` bytes past what it maps
// when the work starts (answers as answer_in_child).
inline std::string answer_under_address_limit(std::uint64_t room,
                                              const std::function<std::string()>& work) {
  return answer_in_child(
      [room] {
        const rlim_t limit = mapped_bytes() + room;
        const rlimit as{limit, limit};
        return ::setrlimit(RLIMIT_AS, &as) == 0;
      },
      work);
}

}  // namespace kestrova::testing
