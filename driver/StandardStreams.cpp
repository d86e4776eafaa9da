#include "driver/StandardStreams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ProgramName.hpp"
#include "common/StandardOutput.hpp"

void guardStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so open() returns fd itself; dup2 covers the
        // case where it does not.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

int finishStandardOutput() {
    if (!flushStandardOutput()) return 1;
    // Closing reports what the flush could not: a descriptor whose last write fails on close.
    if (std::fclose(stdout) != 0) {
        std::fprintf(stderr, "%s: the log could not be written to standard output: %s.\n",
                     programName(), std::strerror(errno));
        return 1;
    }
    return 0;
}
