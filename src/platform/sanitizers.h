// Which sanitizer instruments this build (scripts/sanitize.sh), in both
// compilers' ways of saying it: gcc defines __SANITIZE_*__, clang answers __has_feature.
#pragma once

namespace mivora::platform {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Either: code several times slower, with shadow memory beside every byte.
inline constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

} // namespace mivora::platform
