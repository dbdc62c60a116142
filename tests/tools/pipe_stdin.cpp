// Runs a command with its standard input a pipe that already holds the whole
// of FILE, written and closed before the command starts. A reader of the
// pipe then gets the bytes in pieces as large as it asks for (up to the
// pipe's size), wherever they end, instead of as a writer's timing cuts them.
//
//   pipe_stdin FILE COMMAND [ARG...]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pipe_stdin FILE COMMAND [ARG...]\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "pipe_stdin: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::vector<char> bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(in);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe_stdin: pipe");
        return 2;
    }
    // The pipe must take the whole file without a reader; a page-sized size
    // at least as large (refused above /proc/sys/fs/pipe-max-size).
    const long page = sysconf(_SC_PAGESIZE);
    const size_t want = (bytes.size() + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
                        static_cast<size_t>(page);
    if (want > 0 && fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(want)) < 0) {
        std::fprintf(stderr, "pipe_stdin: a pipe of %zu bytes: %s\n", want, std::strerror(errno));
        return 2;
    }
    fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe fails instead of hanging
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t w = write(fds[1], bytes.data() + at, bytes.size() - at);
        if (w <= 0) {
            std::fprintf(stderr, "pipe_stdin: the pipe takes only %zu of %zu bytes\n", at,
                         bytes.size());
            return 2;
        }
        at += static_cast<size_t>(w);
    }
    close(fds[1]);
    if (dup2(fds[0], STDIN_FILENO) < 0) {
        std::perror("pipe_stdin: dup2");
        return 2;
    }
    close(fds[0]);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "pipe_stdin: %s: %s\n", argv[2], std::strerror(errno));
    return 2;
}
