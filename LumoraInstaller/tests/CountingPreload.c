// Loaded through LD_PRELOAD into every program the administrator steps run in the kill tests,
// so that each command can be counted, made to fail or followed by a kill without a stand-in
// program of its own (one more process a command). Does nothing unless LUMORA_COUNT names the
// count file and PATH begins with LUMORA_COUNT_PATH (the steps' own PATH in a sandbox root, set
// once they have checked the layout). Counts a program whose name (or, for a shell script, the
// script's name) is in LUMORA_COUNTED (":name:name:"): the count file holds the number of the
// last command and "<count>.log" gets its name, a line each, followed by " +" while the file
// LUMORA_COUNT_MARK exists; the steps run one command at a time. Then:
//   LUMORA_FAIL_AT=n          command n fails (status 1, "stand-in: <name> fails");
//   LUMORA_FAIL_COMMAND=name  the first call of that program fails ("<count>.failed" marks it);
//   LUMORA_KILL_AFTER=n       command n runs to its end, then its whole process group is killed.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static long number(const char* variable) {
    const char* value = getenv(variable);
    return value ? atol(value) : 0;
}

static void fail(const char* name) {
    dprintf(2, "stand-in: %s fails\n", name);
    _exit(1);
}

__attribute__((constructor)) static void lumora_count(int argc, char** argv, char** envp) {
    (void)envp;
    const char* count = getenv("LUMORA_COUNT");
    const char* prefix = getenv("LUMORA_COUNT_PATH");
    const char* counted = getenv("LUMORA_COUNTED");
    const char* path = getenv("PATH");
    if (!count || !prefix || !counted || !path || argc < 1 ||
        strncmp(path, prefix, strlen(prefix)) != 0)
        return;
    const char* name = base_name(argv[0]);
    if ((strcmp(name, "sh") == 0 || strcmp(name, "dash") == 0) && argc > 1 && argv[1][0] == '/')
        name = base_name(argv[1]);
    char key[256];
    if (snprintf(key, sizeof key, ":%s:", name) >= (int)sizeof key || !strstr(counted, key))
        return;

    char text[32] = "";
    long n = 0;
    int fd = open(count, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = read(fd, text, sizeof text - 1);
        text[got > 0 ? got : 0] = '\0';
        n = atol(text);
        close(fd);
    }
    ++n;
    fd = open(count, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dprintf(fd, "%ld\n", n);
        close(fd);
    }
    char file[4096];
    snprintf(file, sizeof file, "%s.log", count);
    fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* mark = getenv("LUMORA_COUNT_MARK");
        dprintf(fd, "%s%s\n", name, mark && access(mark, F_OK) == 0 ? " +" : "");
        close(fd);
    }

    if (n == number("LUMORA_FAIL_AT"))
        fail(name);
    const char* failing = getenv("LUMORA_FAIL_COMMAND");
    if (failing && strcmp(failing, name) == 0) {
        snprintf(file, sizeof file, "%s.failed", count);
        fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            fail(name);
        }
    }
    if (n == number("LUMORA_KILL_AFTER")) {
        // The command goes on in a child; this process waits for its end and kills the group.
        const pid_t child = fork();
        if (child <= 0)
            return;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        kill(0, SIGKILL);
        _exit(1);
    }
}
