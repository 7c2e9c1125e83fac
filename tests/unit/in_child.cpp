/*
 * Runs work in a forked child and returns its text, carried back through a pipe; failing to create
 * the pipe or the child, or an unclean exit, gives other texts.
 */
#include "in_child.h"

#include <sys/wait.h>
#include <unistd.h>

std::string in_child(const std::function<std::string()>& work)
{
    int said[2];
    if (pipe(said) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0) {
        close(said[0]);
        close(said[1]);
        return "no child";
    }
    if (child == 0) {
        close(said[0]);
        const std::string text = work();
        const bool sent = write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    // Closing the write end here lets read return end of file once the child exits.
    close(said[1]);
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = read(said[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(said[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed: " + text;
}
