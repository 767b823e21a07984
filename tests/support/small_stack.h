// small_stack.h - runs a test's work on a thread with a small stack of its
// own, filled with a pattern beforehand, and measures how much of it the
// work used, so that a test can show that a path needs no more stack than a
// small thread of an embedded host has.
#ifndef QR_TESTS_SUPPORT_SMALL_STACK_H
#define QR_TESTS_SUPPORT_SMALL_STACK_H

#include <cstddef>
#include <functional>

namespace qrtest {

// Whether the build is optimised and without sanitizers (whose frames are
// larger): only such a build is held to a stack bound.
constexpr bool kStackBounded =
#if defined(__SANITIZE_ADDRESS__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    false;
#elif defined(__OPTIMIZE__)
    true;
#else
    false;
#endif
#elif defined(__OPTIMIZE__)
    true;
#else
    false;
#endif

// Runs work on a thread whose stack is stackBytes (rounded up to pages),
// with an inaccessible page below it so that an overflow stops the test at
// once. Returns the bytes of stack that work used below the thread's entry,
// or 0 when the thread could not be made (a test failure is recorded).
size_t RunOnSmallStack(size_t stackBytes, const std::function<void()>& work);

}  // namespace qrtest

#endif
