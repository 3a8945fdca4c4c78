#pragma once

#include <exception>
#include <string>

// The exception family the tool's handlers raise and the default handler shows.
// Messages are 8-bit text (GBK on the target desktops), kept byte for byte.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // The dynamic class name, e.g. "EConvertError", for the start-up error box.
    std::string ClassName() const;

private:
    std::string message_;
};

// A text could not be read as a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The silent exception: the default handler drops it without a word.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// Demangled class name of any exception object.
std::string ExceptionClassName(const std::exception& e);
