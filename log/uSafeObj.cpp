#include "uSafeObj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kPollPause = 100ms;

// Linux has no regional time separator setting to follow.
constexpr char kTimeSeparator = ':';

// Local dates and times as the log writes them: "yyyy-mm-dd" and "yyyy-mm-dd hh:MM:ss".
std::string FormatDate(std::chrono::local_seconds time)
{
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%04d-%02u-%02u",
                                     static_cast<int>(date.year()),
                                     static_cast<unsigned>(date.month()),
                                     static_cast<unsigned>(date.day()));
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::string FormatDateTime(std::chrono::local_seconds time)
{
    const auto midnight = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::hh_mm_ss clock{time - midnight};
    std::array<char, 16> text{};
    const int length = std::snprintf(text.data(), text.size(), "%02d%c%02d%c%02d",
                                     static_cast<int>(clock.hours().count()), kTimeSeparator,
                                     static_cast<int>(clock.minutes().count()), kTimeSeparator,
                                     static_cast<int>(clock.seconds().count()));
    return FormatDate(time) + ' ' + std::string(text.data(), static_cast<std::size_t>(length));
}

// A folder, or anything else that is not a plain file, does not count.
bool FileExists(const std::string& name)
{
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { ::close(fd_); }

private:
    int fd_;
};

// The log thread's end, held apart from the thread, which frees itself.
TThreadHandle LogThreadEnd;

} // namespace

std::string TSafeStrings::Pop()
{
    std::string result;
    std::lock_guard guard(FLock);
    if (!FList.empty()) {
        result = std::move(FList.front());
        FList.pop_front();
    }
    return result;
}

void TSafeStrings::Push(std::string text)
{
    std::lock_guard guard(FLock);
    FList.push_back(std::move(text));
}

std::size_t TSafeStrings::Count()
{
    std::lock_guard guard(FLock);
    return FList.size();
}

std::string ProgramFolder()
{
    // Read without Qt: this runs before any application object exists.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::chrono::local_seconds LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900},
                              month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return local_days{date} + hours{local.tm_hour} + minutes{local.tm_min} +
           seconds{local.tm_sec};
}

TLogThread::TLogThread(TLogThreadOptions options)
    : FLogQueue(std::make_unique<TSafeStrings>()), FOptions(std::move(options))
{
    SetFreeOnTerminate(true);
}

void TLogThread::Execute()
{
    while (!Terminated() && !FOptions.application->Terminated()) {
        const std::string text = FLogQueue->Pop();
        if (text.empty()) {
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        WriteLine(text);
    }
}

void TLogThread::WriteLine(const std::string& text) const
{
    // A relative name would land in whatever folder the program was started from.
    if (FOptions.folder.empty())
        return;
    // Built anew for every line, so each line goes to the file of the day it is written.
    const std::string name = FOptions.folder + FormatDate(FOptions.clock()) + ".txt";

    // Appending keeps whatever the file holds; a new file is created by us alone.
    // O_NONBLOCK: never hang on something that is no plain file after all.
    const int fd = FileExists(name)
                       ? ::open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC)
                       : ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const FileCloser closer(fd);
    try {
        const std::string line = FormatDateTime(FOptions.clock()) + '\t' + text + "\r\n";
        // A short or failed write is not retried: the line is simply missing or cut.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    } catch (...) {
        // The line is dropped; the next one tries afresh.
    }
}

TLogThread* LogThread = nullptr;

void uSafeObjInitialization()
{
    if (LogThread != nullptr)
        return;
    auto [thread, end] = TThread::Create<TLogThread>();
    LogThreadEnd = std::move(end);
    LogThread = thread;
}

void uSafeObjFinalization()
{
    // Only the handle is used: the thread may have ended and freed itself already.
    if (LogThread != nullptr && !LogThreadEnd.Finished()) {
        LogThreadEnd.Terminate();
        LogThreadEnd.WaitFor();
    }
}
