/*
 * Runs a body on its own operating-system thread, with a start gate and an end signal kept in a
 * state block that can outlive the thread object. The constructor starts Run, which blocks on the
 * gate until AfterConstruction releases it or the destructor cancels it. Run then executes the
 * body, deletes the object if asked to, and only after that marks the state finished and wakes
 * those waiting through a handle.
 */
#include "Classes.h"

#include <pthread.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

struct TThreadState {
    enum class Start { Held, Released, Cancelled };

    // Atomic, so a body can poll the stop request without taking the lock; start and finished are
    // guarded by the lock.
    std::atomic<bool> terminated{false};
    std::mutex lock;
    std::condition_variable changed;
    Start start = Start::Held;
    bool finished = false;
};

void TThreadHandle::Terminate() const noexcept
{
    if (state_)
        state_->terminated.store(true, std::memory_order_release);
}

bool TThreadHandle::Finished() const
{
    if (!state_)
        return true;
    std::lock_guard guard(state_->lock);
    return state_->finished;
}

void TThreadHandle::WaitFor() const
{
    if (!state_)
        return;
    std::unique_lock guard(state_->lock);
    state_->changed.wait(guard, [this] { return state_->finished; });
}

bool TThreadHandle::WaitFor(std::chrono::milliseconds timeout) const
{
    if (!state_)
        return true;
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, timeout, [this] { return state_->finished; });
}

TThread::TThread() : state_(std::make_shared<TThreadState>())
{
    try {
        // The thread gets its own share of the state, because the object behind this may be
        // deleted before Run ends.
        thread_ = std::thread(&TThread::Run, this, state_);
    } catch (const std::system_error& e) {
        throw EThread("Thread creation error: " + e.code().message());
    }
}

TThread::~TThread()
{
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Freeing itself after its body: nobody joins a thread that has let go of its object.
        thread_.detach();
        return;
    }
    {
        // A derived constructor threw: the body must never run on the half-built object.
        std::lock_guard guard(state_->lock);
        // A start that is already Released stays so: the body then runs to its end and join waits
        // for it.
        if (state_->start == TThreadState::Start::Held)
            state_->start = TThreadState::Start::Cancelled;
    }
    state_->changed.notify_all();
    Terminate();
    thread_.join();
}

void TThread::Terminate() noexcept { state_->terminated.store(true, std::memory_order_release); }

bool TThread::Terminated() const noexcept
{
    return state_->terminated.load(std::memory_order_acquire);
}

std::chrono::nanoseconds TThread::CpuTime()
{
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &used) != 0)
        return {};
    // For example, 2 s and 500,000,000 ns add up to 2,500,000,000 ns.
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

void TThread::AfterConstruction()
{
    // From the moment the lock is left the thread may run, end and free this object.
    const std::shared_ptr<TThreadState> state = state_;
    {
        std::lock_guard guard(state->lock);
        state->start = TThreadState::Start::Released;
    }
    state->changed.notify_all();
}

void TThread::Run(TThread* self, std::shared_ptr<TThreadState> state)
{
    {
        std::unique_lock guard(state->lock);
        // The condition is tested before sleeping, so a release or cancel that came before this
        // wait is not lost.
        state->changed.wait(guard, [&] { return state->start != TThreadState::Start::Held; });
        if (state->start == TThreadState::Start::Cancelled) {
            state->finished = true;
            return;
        }
    }
    try {
        self->Execute();
    } catch (...) {
        // No one on this thread to report to; the thread simply ends.
    }
    // From here on only state may be used, since self may be gone.
    if (self->FreeOnTerminate())
        delete self;
    {
        std::lock_guard guard(state->lock);
        state->finished = true;
    }
    state->changed.notify_all();
}
