/* SPDX-License-Identifier: Apache-2.0
 * Times two shell commands in interleaved pairs, so that a change of the machine's load falls
 * on both sides of a pair alike:
 *
 *   paired_runs PAIRS WARMUP COMMAND_A COMMAND_B
 *
 * Each command runs under /bin/sh -c in a process group of its own, standard input from
 * /dev/null, after WARMUP runs of each that are not counted. Pair i runs A then B when i is
 * odd, B then A when it is even. Per pair one line goes to standard output:
 *
 *   WALL_A WALL_B CPU_A CPU_B
 *
 * in seconds: the wall time from the fork until the shell was reaped, and its user + system
 * time with that of every process it waited for (wait4). A run that exits with a status other
 * than 0, or takes longer than 300 s (its process group is then killed), ends the program with
 * status 1 and a message. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRunLimitSeconds = 300 };

static volatile sig_atomic_t timed_out;

static void on_alarm(int sig) {
    (void)sig;
    timed_out = 1;
}

static double seconds(struct timeval tv) {
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

/* Runs `command` once; stores its wall and CPU seconds. Returns 0, or -1 after a message. */
static int run(const char* command, double* wall, double* cpu) {
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        perror("paired_runs: fork");
        return -1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            close(null);
        }
        execl("/bin/sh", "sh", "-c", command, (char*)NULL);
        _exit(127);
    }
    setpgid(pid, pid);
    timed_out = 0;
    alarm(kRunLimitSeconds);
    int status = 0;
    struct rusage ru;
    pid_t got;
    while ((got = wait4(pid, &status, 0, &ru)) < 0 && errno == EINTR) {
        if (timed_out)
            kill(-pid, SIGKILL);
    }
    alarm(0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (got < 0) {
        perror("paired_runs: wait4");
        return -1;
    }
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "paired_runs: %s: %s\n", command,
                timed_out ? "took too long, killed" : "failed");
        return -1;
    }
    *wall = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    *cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return 0;
}

int main(int argc, char* argv[]) {
    if (argc != 5 || atoi(argv[1]) < 1 || atoi(argv[2]) < 0) {
        fputs("usage: paired_runs PAIRS WARMUP COMMAND_A COMMAND_B\n", stderr);
        return 2;
    }
    const int pairs = atoi(argv[1]);
    const int warmup = atoi(argv[2]);
    const char* a = argv[3];
    const char* b = argv[4];
    struct sigaction sa = {0};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);

    double wall[2], cpu[2];
    for (int i = 0; i < warmup; ++i) {
        if (run(a, &wall[0], &cpu[0]) != 0 || run(b, &wall[1], &cpu[1]) != 0)
            return 1;
    }
    for (int i = 1; i <= pairs; ++i) {
        const int first = i % 2 == 1 ? 0 : 1;
        const char* cmd[2] = {a, b};
        if (run(cmd[first], &wall[first], &cpu[first]) != 0 ||
            run(cmd[1 - first], &wall[1 - first], &cpu[1 - first]) != 0)
            return 1;
        printf("%.6f %.6f %.6f %.6f\n", wall[0], wall[1], cpu[0], cpu[1]);
        fflush(stdout);
    }
    return 0;
}
