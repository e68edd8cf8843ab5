// Whether the test program runs under AddressSanitizer, whose shadow memory takes terabytes of
// address space: no address-space limit can be set under it.
#pragma once

namespace kestrova::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace kestrova::testing
