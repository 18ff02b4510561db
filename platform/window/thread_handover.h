#pragma once
// Hand-overs through GLib's main context, made visible to ThreadSanitizer.
//
// GLib queues idle and timeout sources under its own futex locks, which the
// sanitizer cannot see: without help, everything a thread wrote before it
// queued work for the window thread looks unordered with what the callback
// reads. The thread that queues releases the task's address right before
// adding the source; the callback (and the source's destroy notify) acquires
// it first thing. Outside ThreadSanitizer builds both are nothing.

#if defined(__SANITIZE_THREAD__)
#define QM_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_TSAN_HANDOVER 1
#endif
#endif

#ifdef QM_TSAN_HANDOVER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// Before g_idle_add / g_timeout_add: what this thread did so far is handed
// over with `task`.
#define QM_HANDOVER_POST(task) __tsan_release(static_cast<void*>(task))
// First thing in the callback or destroy notify that receives `task`.
#define QM_HANDOVER_TAKE(task) __tsan_acquire(static_cast<void*>(task))
#else
#define QM_HANDOVER_POST(task) static_cast<void>(task)
#define QM_HANDOVER_TAKE(task) static_cast<void>(task)
#endif
