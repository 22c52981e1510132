// Whether the test program (and with it every program of its build) runs under
// AddressSanitizer, which keeps freed memory in quarantine, so that bounds on a process's
// peak memory say nothing. GCC tells by __SANITIZE_ADDRESS__; clang before version 16 only
// through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUORVIA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVIA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUORVIA_ADDRESS_SANITIZER
#define QUORVIA_ADDRESS_SANITIZER 0
#endif
