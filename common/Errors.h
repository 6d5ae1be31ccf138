#pragma once
// Failures travel as exceptions carrying the user-visible message. The
// classes mirror the kinds of failure the user can tell apart; only the
// message is ever shown.

#include <stdexcept>
#include <string>

namespace lagforge {

// A text that does not convert to the number it should hold.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that converts but lies outside what the operation accepts.
class EArgumentException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failing operating-system call; the message carries the code and its text.
class EOSError : public std::runtime_error {
public:
    EOSError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    int Code() const noexcept { return FCode; }

private:
    int FCode;
};

// Builds "System Error.  Code: N.\n<text>" from errno-style code.
std::string SystemErrorMessage(int code);

// The system's text for an errno-style code; safe on any thread.
std::string ErrorText(int code);

// Throws EOSError with "<what> "<file>". <text of code>", the form of every
// file error the user sees ("Cannot create file", "Cannot open file", ...).
[[noreturn]] void RaiseFileError(const char* what, const std::string& file, int code);

// Throws EOSError for the given code (default: the calling thread's errno).
[[noreturn]] void RaiseLastOSError(int code);
[[noreturn]] void RaiseLastOSError();

// printf-style formatting into a std::string (for the system's "%d"/"%s" messages).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lagforge
