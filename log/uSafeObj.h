#pragma once

#include "Classes.h"
#include "Forms.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A queue of 8-bit texts that any thread may use; taken from the front.
class TSafeStrings {
public:
    TSafeStrings() = default;
    TSafeStrings(const TSafeStrings&) = delete;
    TSafeStrings& operator=(const TSafeStrings&) = delete;
    // Texts still waiting are discarded.
    ~TSafeStrings() = default;

    // The first waiting text, removed; the empty text when nothing waits, so a waiting
    // empty text cannot be told from an empty queue.
    std::string Pop();
    // Appends at the end; any text, the empty one included.
    void Push(std::string text);
    std::size_t Count();

private:
    std::deque<std::string> FList;
    std::mutex FLock;
};

// The running executable's folder with its trailing "/"; empty when the system cannot tell.
std::string ProgramFolder();

// The computer's clock in the user's time zone, to the second.
std::chrono::local_seconds LocalNow();

struct TLogThreadOptions {
    // Where the day files go, with its trailing separator; lines are dropped when empty.
    std::string folder = ProgramFolder();
    std::function<std::chrono::local_seconds()> clock = LocalNow;
    // Its terminating flag ends the thread; it must outlive the thread.
    const TApplication* application = &::Application();
};

// Takes texts from its queue one at a time and appends each, time-stamped, as a line
// to the day's log file; polls every 100 ms while the queue is empty. Frees itself,
// and its queue, when it ends. Create it through TThread::Create.
class TLogThread : public TThread {
public:
    // Producers put their texts here while the thread runs.
    TSafeStrings& LogQueue() { return *FLogQueue; }

protected:
    void Execute() override;

private:
    friend class TThread;
    explicit TLogThread(TLogThreadOptions options = {});
    ~TLogThread() override = default;

    void WriteLine(const std::string& text) const;

    std::unique_ptr<TSafeStrings> FLogQueue;
    const TLogThreadOptions FOptions;
};

// The one log thread, set once by uSafeObjInitialization and never reset. It frees
// itself when it ends, so the pointer is only good while the thread still runs.
extern TLogThread* LogThread;

// Program start-up, before the application object's initialization and the main window:
// starts the log thread unless it exists already. Throws EThread when the system
// refuses the thread; LogThread then stays null.
void uSafeObjInitialization();

// Program shutdown, after the main window has gone: asks a log thread that has not
// ended to stop and waits for its end (at most one 100 ms pause or one line).
void uSafeObjFinalization();
