// Lock annotations that clang's thread safety analysis checks
// (-Wthread-safety): which mutex guards a field, which a function needs
// held, which it takes or gives back. Other compilers see nothing.
//
// The only place in the agent that asks which compiler builds it.
#pragma once

#if defined(__clang__)
#define LUMISTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMISTO_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) LUMISTO_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY LUMISTO_THREAD_ANNOTATION(scoped_lockable)
// A field read or written only with the lock held.
#define GUARDED_BY(x) LUMISTO_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) LUMISTO_THREAD_ANNOTATION(pt_guarded_by(x))
// Locks that must be taken before (or after) this one.
#define ACQUIRED_BEFORE(...) LUMISTO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LUMISTO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller must hold the lock.
#define REQUIRES(...) LUMISTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define ACQUIRE(...) LUMISTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define RELEASE(...) LUMISTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `ok`.
#define TRY_ACQUIRE(...) LUMISTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) LUMISTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Tells the analysis that the lock is held here.
#define ASSERT_CAPABILITY(x) LUMISTO_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) LUMISTO_THREAD_ANNOTATION(lock_returned(x))
// The analysis does not look into this function.
#define NO_THREAD_SAFETY_ANALYSIS LUMISTO_THREAD_ANNOTATION(no_thread_safety_analysis)
