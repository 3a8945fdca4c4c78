#pragma once

#include <atomic>

// Stand-in for the class library's application object.
class TApplication {
public:
    // Set once the message loop has ended, and never reset; readable from any thread.
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
    void SetTerminated() noexcept { terminated_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> terminated_{false};
};

// The one application object; it exists before any unit's start-up runs.
TApplication& Application();
