#pragma once

#include "SysUtils.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

// The operating system refused to start a thread.
class EThread : public Exception {
public:
    using Exception::Exception;
};

struct TThreadState;

// A share in a thread's stop request and end, kept apart from the thread object,
// so it stays valid after a thread that frees itself on terminate has gone.
class TThreadHandle {
public:
    TThreadHandle() = default;

    // Sets the thread's stop request; does nothing for an empty handle.
    void Terminate() const noexcept;
    // True once the body has returned and, with free-on-terminate, the object is gone.
    // An empty handle counts as finished.
    bool Finished() const;
    void WaitFor() const;
    // False when the thread is still running after the timeout.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    friend class TThread;
    explicit TThreadHandle(std::shared_ptr<TThreadState> state) : state_(std::move(state)) {}

    std::shared_ptr<TThreadState> state_;
};

template <class T>
struct TCreatedThread {
    T* Thread;
    TThreadHandle Handle;
};

// Stand-in for the class library's thread class. The operating-system thread is started
// by the base constructor but held back until the whole object, derived parts included,
// has been built; so create threads through TThread::Create.
class TThread {
public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Waits for a thread that is still running, unless it runs on that thread itself.
    // Only delete a running thread after Terminate and WaitFor through its handle:
    // the derived parts are gone before the base waits.
    virtual ~TThread();

    // Builds a T and then lets its thread run. The handle is taken before the thread
    // runs, because a thread that frees itself may be gone by the time this returns.
    template <class T, class... Args>
    static TCreatedThread<T> Create(Args&&... args)
    {
        T* thread = new T(std::forward<Args>(args)...);
        TThreadHandle handle = thread->Handle();
        thread->AfterConstruction();
        return {thread, std::move(handle)};
    }

    // The stop request: false at creation, set once, never reset.
    void Terminate() noexcept;
    bool Terminated() const noexcept;

    // With free-on-terminate set, the object deletes itself on its own thread once
    // Execute has returned.
    bool FreeOnTerminate() const noexcept { return free_on_terminate_.load(); }
    void SetFreeOnTerminate(bool value) noexcept { free_on_terminate_.store(value); }

    TThreadHandle Handle() const { return TThreadHandle(state_); }

    // The processor time its operating-system thread has used so far, from the thread's own
    // CPU clock; zero when the system cannot tell. Only while the thread runs.
    std::chrono::nanoseconds CpuTime();

protected:
    // Throws EThread ("Thread creation error: <cause>") when no thread can be started.
    TThread();

    // The thread body. An exception leaving it ends the thread as a return would.
    virtual void Execute() = 0;

private:
    void AfterConstruction();
    static void Run(TThread* self, std::shared_ptr<TThreadState> state);

    std::shared_ptr<TThreadState> state_;
    std::atomic<bool> free_on_terminate_{false};
    std::thread thread_;
};
