#pragma once

#include <exception>
#include <system_error>
#include <thread>

// How both busy waits start their work: on a thread of its own, keeping
// what it throws in failure, and calling ended() on that thread once it is
// over. False, with nothing run, when no thread can be had.
template <typename Work, typename Ended>
[[nodiscard]] bool StartWorker(std::thread& worker, Work work, std::exception_ptr& failure, Ended ended)
{
    try {
        worker = std::thread([work, &failure, ended] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            ended();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}
