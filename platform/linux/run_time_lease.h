#pragma once

#include <atomic>
#include <cstdint>

// A read lease on a file open read-only: the system refuses it while any
// process holds the file open for writing or mapped writable, and tells
// this program as soon as one opens the file for writing or truncates it.
// The lease is released on that news at once, so the writer never waits,
// and the file counts as changed. The news comes as SIGRTMIN (SIGIO where
// the kernel cannot queue it) sent to one thread of the process that waits
// for nothing else and runs only while a lease is held; no handler is
// installed and no other thread's signal mask is touched (platform/run_time.h
// says what this means for the host).

// What TakeReadLease gives where the system grants no lease on the file
// (the user owns neither it nor CAP_LEASE, or its file system has none), or
// no thread can be started to take its breaks: the file is compared as
// before, without one.
constexpr int NotLeased = -2;

// Leases the file open read-only on descriptor, a regular file. Returns the
// lease, NotLeased, or -1 when the file is being written elsewhere (or the
// lease failed otherwise): then the file must not be compared.
[[nodiscard]] int TakeReadLease(int descriptor);

// Whether another program opened the file for writing, or cut it, since
// the lease was taken. False for NotLeased.
[[nodiscard]] bool ReadLeaseBroken(int lease);

// The flag behind ReadLeaseBroken, set the moment the break comes, for a
// scan to stop at; nullptr for NotLeased. It lives as long as the program.
[[nodiscard]] const std::atomic<bool>* ReadLeaseBreakFlag(int lease);

// Gives the lease up; to be called before its descriptor is closed, whose
// number may then be reused. Nothing for NotLeased.
void ReleaseReadLease(int lease);
