#pragma once

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Runs run in a forked child and waits for it: whether it returned true.
// The child does its work and exits at once, calling no exit handler.
inline bool InAnotherProcess(const std::function<bool()>& run)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        alarm(30);
        _exit(run() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process that holds what hold() took (a file open, a mapping)
// until this object is destroyed, which also ends the process.
class HeldByAnotherProcess {
public:
    explicit HeldByAnotherProcess(const std::function<bool()>& hold)
    {
        int ready[2];
        int done[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(done, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            alarm(30);
            close(ready[0]);
            close(done[1]);
            char held = hold() ? 1 : 0;
            ssize_t written = write(ready[1], &held, 1);
            static_cast<void>(written);
            // Until the parent closes its end, or ends.
            char byte = 0;
            ssize_t got = read(done[0], &byte, 1);
            static_cast<void>(got);
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        char held = 0;
        held_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
        done_ = done[1];
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
    ~HeldByAnotherProcess()
    {
        if (done_ >= 0)
            close(done_);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }

    // Whether the child holds what it was to take.
    bool Held() const { return held_; }

private:
    pid_t child_ = -1;
    int done_ = -1;
    bool held_ = false;
};
