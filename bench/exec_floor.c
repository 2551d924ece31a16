/* SPDX-License-Identifier: Apache-2.0
 * The least that any backend in front of the printer's real one costs: a program, linked as
 * Debian links its programs (dynamically, against the C library only), that does nothing but
 * execute the real backend named in KD_BENCH_REAL_BACKEND with its own arguments and
 * environment. bench/run.sh runs it against the real backend alone, beside kdsecure, so the
 * backend's CPU-time ratio can be read against the floor that the second exec sets. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char* argv[]) {
    (void)argc;
    const char* real = getenv("KD_BENCH_REAL_BACKEND");
    if (real == NULL) {
        fputs("exec_floor: KD_BENCH_REAL_BACKEND is not set\n", stderr);
        return 1;
    }
    execve(real, argv, environ);
    perror("exec_floor: execve");
    return 1;
}
