/*
 * Launches programs through a double fork and counts usable processors. The middle child exits at
 * once and is reaped here, leaving the grandchild to the system, while a pipe tells the caller
 * whether exec worked.
 */
#include "smprocess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

bool SMStartDetached(const std::string &path, const std::vector<std::string> &arguments)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    // The grandchild reports a failing exec through a close-on-exec pipe.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // A successful exec closes the pipe, so the parent reads 0 bytes; a failed one sends a
            // byte.
            execv(argv[0], argv.data());
            char failed = 1;
            ssize_t ignored = write(pipeFds[1], &failed, 1);
            (void)ignored;
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    // Without this the read below would never see the end of the pipe.
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    char failed = 0;
    ssize_t got = read(pipeFds[0], &failed, 1);
    close(pipeFds[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

int SMUsableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
