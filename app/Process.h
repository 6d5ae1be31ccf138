#pragma once
// Child programs of the demo network: run to completion, or spawn in the
// background with standard output readable through a pipe.

#include "common/Fd.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace lagforge {

// Runs a program (looked up in PATH) and waits for it; its exit status, or
// -1 when it could not be started or died of a signal. Output goes to
// /dev/null unless showOutput.
int RunProgram(const std::vector<std::string>& argv, bool showOutput = false);

// A program running in the background, with the signal mask and handlers
// of a fresh process. Terminated (SIGTERM, then SIGKILL) and reaped when
// destroyed.
class TChildProgram {
public:
    // readOutput: its standard output is readable with ReadAvailable();
    // otherwise it goes to /dev/null. Throws EOSError when it cannot start.
    TChildProgram(const std::vector<std::string>& argv, bool readOutput);
    ~TChildProgram();
    TChildProgram(const TChildProgram&) = delete;
    TChildProgram& operator=(const TChildProgram&) = delete;

    // Whatever the program has written since the last call (never blocks).
    std::string ReadAvailable();
    bool Running();

private:
    pid_t FPid = -1;
    TFd FOutput;  // read end of its standard output; invalid unless readOutput
};

}  // namespace lagforge
