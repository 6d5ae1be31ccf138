/*
 * Builds user-visible error messages from errno-style codes, throws them as EOSError, and
 * assembles text printf-style in Format.
 */
#include "common/Errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lagforge {

std::string ErrorText(int code)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return strerror_r(code, buf, sizeof buf);
}

std::string SystemErrorMessage(int code)
{
    return Format("System Error.  Code: %d.\n%s", code, ErrorText(code).c_str());
}

void RaiseFileError(const char* what, const std::string& file, int code)
{
    throw EOSError(code, Format("%s \"%s\". %s", what, file.c_str(), ErrorText(code).c_str()));
}

void RaiseLastOSError(int code)
{
    throw EOSError(code, SystemErrorMessage(code));
}

void RaiseLastOSError()
{
    RaiseLastOSError(errno);
}

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The sizing call consumes its argument list, so it works on a copy and args stays usable for
    // the real write.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        out.resize(static_cast<size_t>(size));
        // size excludes the NUL, so size + 1 lets vsnprintf put it in the string's own terminator:
        // 42 through "%d" gives size 2, and three bytes are written.
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

}  // namespace lagforge
