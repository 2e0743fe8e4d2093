#pragma once

// What the tests of a comparison under way share: another program's open
// of a file, the comparison held at its second open while something else
// happens, and what this process holds open.

#include "tests/compare/report_lines.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

// Opens the file with flags, for a holder in another process.
inline std::function<bool()> OpenFor(const std::string& path, int flags)
{
    return [path, flags] { return open(path.c_str(), flags) >= 0; };
}

// How many entries a folder of /proc/self lists: the process's threads
// (task), or its open descriptors (fd).
inline int EntriesOf(const char* folder)
{
    int count = 0;
    DIR* entries = opendir(folder);
    while (readdir(entries) != nullptr)
        ++count;
    closedir(entries);
    return count;
}

// The comparison holds the first file open when it opens the second: a
// permission event on that open stops it there, after the first file was
// opened (locked, leased, its size and change time taken) and before it is
// read, while meanwhile() runs. False, with why, when fanotify permission
// events are not to be had here.
inline bool CompareStoppedAtTheSecondOpen(const std::string& first, const std::string& second,
                                   const std::function<void()>& meanwhile, Lines& lines, std::string& why)
{
    int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (watch < 0 || fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, second.c_str()) != 0) {
        why = std::string("fanotify permission events are not to be had here: ") + std::strerror(errno);
        if (watch >= 0)
            close(watch);
        return false;
    }
    int stop[2];
    if (pipe(stop) != 0) {
        why = std::strerror(errno);
        close(watch);
        return false;
    }
    std::thread gate([&] {
        // Like a thread asleep where no signal reaches it, the gate takes
        // none: the writer gets in by the comparison's own means or not.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pollfd waits[] = {{watch, POLLIN, 0}, {stop[0], POLLIN, 0}};
        if (poll(waits, 2, -1) <= 0 || !(waits[0].revents & POLLIN))
            return;
        fanotify_event_metadata event {};
        if (read(watch, &event, sizeof event) < static_cast<ssize_t>(sizeof event))
            return;
        meanwhile();
        fanotify_response allow {event.fd, FAN_ALLOW};
        ssize_t written = write(watch, &allow, sizeof allow);
        static_cast<void>(written);
        close(event.fd);
    });
    lines = Compare(first, second);
    ssize_t written = write(stop[1], "x", 1);
    static_cast<void>(written);
    gate.join();
    close(stop[0]);
    close(stop[1]);
    close(watch);
    return true;
}
