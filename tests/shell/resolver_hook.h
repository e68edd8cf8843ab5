// A name lookup that never answers, for the tests of quitting during an update check.
//
// The test program defines getaddrinfo itself, ahead of the C library's, the way a hanging DNS
// server would look to libcurl's resolver thread: a host under kSilentDomain gets no answer until
// the test releases it (or a long while has passed, so a test that fails cannot hang the suite).
// Every other name goes to the C library.
#pragma once

#include <chrono>
#include <string_view>

namespace kestrova::testing {

inline constexpr std::string_view kSilentDomain = ".silent-resolver.test";

// How many lookups of silent names have begun.
int silent_lookups_started();
// Ends every silent lookup under way, and those that begin later, with "name unknown".
void release_silent_lookups();
// Waits until `count` silent lookups have begun; false after `limit`.
bool wait_for_silent_lookups(int count, std::chrono::milliseconds limit);

}  // namespace kestrova::testing
