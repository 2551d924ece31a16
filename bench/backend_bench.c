/* SPDX-License-Identifier: Apache-2.0 */
/* Runs two backends in interleaved pairs, each as cupsd runs a backend after a filter, against
 * a device of its own: a listener on a free port of 127.0.0.1 that reads each job to its end and
 * then closes the connection. For every run it prints one line:
 *
 *   NAME FIRST-BYTE-MS CPU-MS PEAK-RSS-KIB
 *
 * the time from the start of the backend's process until the first byte of the job reached the
 * device, the backend's user + system time (with every program it executed), and its peak
 * resident set (which carries across an exec). Pairs alternate the order, A B then B A.
 *
 *   backend_bench JOB PAIRS NAME PROGRAM URI NAME PROGRAM URI
 *
 * JOB is the job's bytes, given on standard input through a pipe that holds all of it before
 * the backend starts (as a filter that has written its output), so the figures are the
 * backend's own. The text PORT in a URI becomes the listener's port; the URI is the backend's
 * DEVICE_URI and its argv[0]. Every wait is bounded: a run that does not deliver the whole job
 * within 20 s is killed (by its pid) and the program fails. Plain C, POSIX and Linux only. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define TIMEOUT_MS 20000

extern char** environ;

struct backend {
    const char* name;
    const char* program;
    char uri[512];
};

static char* job;
static size_t job_size;
static int listener = -1;

static void die(const char* what) {
    fprintf(stderr, "backend_bench: %s: %s\n", what, strerror(errno));
    exit(1);
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void read_job(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        die(path);
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        die(path);
    job_size = (size_t)st.st_size;
    job = malloc(job_size + 1);
    if (job == NULL || fread(job, 1, job_size, f) != job_size)
        die(path);
    fclose(f);
}

/* The job's pipe, already holding the whole job and closed for writing. */
static int job_pipe(void) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        die("pipe");
    if (job_size > 65536 && fcntl(p[1], F_SETPIPE_SZ, (int)job_size) < 0)
        die("the job does not fit into a pipe");
    size_t done = 0;
    while (done < job_size) {
        ssize_t n = write(p[1], job + done, job_size - done);
        if (n < 0)
            die("write to the job's pipe");
        done += (size_t)n;
    }
    close(p[1]);
    return p[0];
}

static void put_env(const char* name, const char* value) {
    if (setenv(name, value, 1) != 0)
        die("setenv");
}

/* Waits up to the time left for `fd` to become readable; false on timeout. */
static int wait_readable(int fd, double deadline) {
    for (;;) {
        double left = deadline - now_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, (int)left + 1);
        if (n > 0)
            return 1;
        if (n < 0 && errno != EINTR)
            die("poll");
    }
}

static void run(const struct backend* b) {
    int input = job_pipe();
    int side[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, side) != 0)
        die("socketpair");
    put_env("DEVICE_URI", b->uri);
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        /* As cupsd starts a backend after a filter: the job on standard input, six arguments,
         * argv[0] the device URI, the back channel on 3 and the side channel on 4. Messages
         * and the back channel are not looked at. */
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        int in = fcntl(input, F_DUPFD_CLOEXEC, 10), sc = fcntl(side[1], F_DUPFD_CLOEXEC, 10);
        null = fcntl(null, F_DUPFD_CLOEXEC, 10);
        if (null < 0 || in < 0 || sc < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0 ||
            (getenv("KD_BENCH_SHOW") == NULL && dup2(null, 2) < 0) || dup2(null, 3) < 0 ||
            dup2(sc, 4) < 0)
            _exit(127);
        char* argv[] = {(char*)b->uri, "42", "alice", "bench", "1", "", NULL};
        execve(b->program, argv, environ);
        _exit(127);
    }
    close(input);
    close(side[1]);

    double deadline = start + TIMEOUT_MS, first = -1;
    size_t received = 0;
    int conn = -1, ok = wait_readable(listener, deadline);
    if (ok) {
        conn = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (conn < 0)
            die("accept");
    }
    static char buf[65536];
    while (ok && wait_readable(conn, deadline)) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (first < 0)
            first = now_ms();
        received += (size_t)n;
    }
    if (conn >= 0)
        close(conn);
    close(side[0]);
    if (received != job_size) {
        kill(pid, SIGKILL);
        fprintf(stderr, "backend_bench: %s delivered %zu of %zu bytes\n", b->name, received,
                job_size);
    }
    int status = 0;
    struct rusage use;
    if (wait4(pid, &status, 0, &use) < 0)
        die("wait4");
    if (received != job_size)
        exit(1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "backend_bench: %s ended with status %d\n", b->name, status);
        exit(1);
    }
    double cpu = (double)(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                 (double)(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
    printf("%s %.3f %.3f %ld\n", b->name, first - start, cpu, use.ru_maxrss);
    fflush(stdout);
}

int main(int argc, char* argv[]) {
    if (argc != 9) {
        fprintf(stderr, "usage: backend_bench JOB PAIRS NAME PROGRAM URI NAME PROGRAM URI\n");
        return 2;
    }
    read_job(argv[1]);
    int pairs = atoi(argv[2]);

    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {
        .sin_family = AF_INET, .sin_port = 0, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr*)&addr, &len) != 0)
        die("listen on 127.0.0.1");
    char port[16];
    snprintf(port, sizeof port, "%u", ntohs(addr.sin_port));

    struct backend b[2];
    for (int i = 0; i < 2; ++i) {
        b[i].name = argv[3 + 3 * i];
        b[i].program = argv[4 + 3 * i];
        const char* uri = argv[5 + 3 * i];
        const char* at = strstr(uri, "PORT");
        if (at == NULL)
            snprintf(b[i].uri, sizeof b[i].uri, "%s", uri);
        else
            snprintf(b[i].uri, sizeof b[i].uri, "%.*s%s%s", (int)(at - uri), uri, port, at + 4);
    }
    signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < pairs; ++i) {
        run(&b[i % 2]);
        run(&b[1 - i % 2]);
    }
    close(listener);
    return 0;
}
