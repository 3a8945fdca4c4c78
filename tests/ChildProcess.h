#pragma once

// Runs a piece of a test in a forked child, for what a process can do only once
// (the program's start-up and shutdown of a unit) or must not keep (a lowered memory limit).

#include <QByteArray>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

struct ChildOutcome {
    int status = -1;   // exit code, or 128 + signal; a sanitizer's report makes it non-zero
    QByteArray report; // what the body returned
};

inline ChildOutcome RunInChildProcess(const std::function<QByteArray()>& body)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::close(pipeEnds[0]);
        int code = 0;
        QByteArray report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = QByteArray("uncaught exception: ") + e.what();
            code = 2;
        }
        const char* data = report.constData();
        qsizetype left = report.size();
        while (left > 0) {
            const ssize_t written = ::write(pipeEnds[1], data, static_cast<size_t>(left));
            if (written <= 0)
                break;
            data += written;
            left -= written;
        }
        ::_exit(code);
    }
    ::close(pipeEnds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        outcome.report.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

inline long VirtualMemoryBytes()
{
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Leaves room for small allocations but none for a new thread's stack.
inline void LimitAddressSpaceToCurrentUse()
{
    // The child keeps the stacks of the parent's other threads (Qt Test's watchdog among
    // them) for reuse; occupy them first, until a thread needs a fresh stack.
    for (int i = 0; i < 64; ++i) {
        const long before = VirtualMemoryBytes();
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
        if (VirtualMemoryBytes() - before >= (1 << 20))
            break;
    }
    const rlim_t headroom = 1 << 20;
    const rlimit limit{static_cast<rlim_t>(VirtualMemoryBytes()) + headroom, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

// Bounded wait for a child, where Qt Test's own waiting macros cannot report.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
