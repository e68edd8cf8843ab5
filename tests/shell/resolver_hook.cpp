/*
 * Replaces getaddrinfo so that lookups of names ending in kSilentDomain block on one shared
 * Silence until release_silent_lookups is called or kGiveUp passes, then fail with EAI_NONAME.
 * Every other name goes to the next getaddrinfo in link order, found once through dlsym. A test
 * starts lookups, calls wait_for_silent_lookups to know they are blocked, then releases them. The
 * counter and the release flag live under Silence's mutex, and the condition variable wakes both
 * waiting tests and blocked lookups.
 */
#include "resolver_hook.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace kestrova::testing {
namespace {

// A lookup that the test never releases gives up after this, as a resolver's own time-out would.
constexpr std::chrono::seconds kGiveUp{10};

struct Silence {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
};

Silence& silence() {
  static Silence* state = new Silence;  // outlives every resolver thread
  return *state;
}

bool is_silent(const char* node) {
  if (!node) return false;
  const std::string_view name(node);
  // The name must be longer than the suffix, so a bare ".silent-resolver.test" is resolved
  // normally while "a.silent-resolver.test" is held.
  return name.size() > kSilentDomain.size() && name.ends_with(kSilentDomain);
}

}  // namespace

int silent_lookups_started() {
  std::lock_guard lock(silence().mutex);
  return silence().started;
}

void release_silent_lookups() {
  {
    std::lock_guard lock(silence().mutex);
    silence().released = true;
  }
  // Notified after unlocking so woken lookups can take the mutex at once.
  silence().changed.notify_all();
}

bool wait_for_silent_lookups(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(silence().mutex);
  return silence().changed.wait_for(lock, limit, [&] { return silence().started >= count; });
}

}  // namespace kestrova::testing

using kestrova::testing::silence;

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  if (kestrova::testing::is_silent(node)) {
    auto& state = silence();
    std::unique_lock lock(state.mutex);
    ++state.started;
    state.changed.notify_all();
    // The release flag is never reset, so after one release every later silent lookup returns
    // immediately.
    state.changed.wait_for(lock, kestrova::testing::kGiveUp, [&] { return state.released; });
    return EAI_NONAME;
  }
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (!real) return EAI_SYSTEM;
  return real(node, service, hints, result);
}
