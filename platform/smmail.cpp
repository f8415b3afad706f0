/*
 * Spawns the launcher with an argument list and turns its exit status into the result.
 */
#include "smmail.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char **environ;

bool SMSendMail(const std::string &launcher, const std::string &subject, const std::string &body,
                const std::string &attachment)
{
    if (launcher.empty() || launcher[0] != '/')
        return false;
    std::vector<std::string> arguments = {launcher, "--utf8", "--subject", subject,
                                          "--body", body,     "--attach",  attachment};
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn.
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    // Death by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
