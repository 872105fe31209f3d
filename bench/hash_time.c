/* The processor time the run's hash takes over files from the page cache: XXH3-128 from
 * libxxhash, through its run-time choice of vector unit, fed in 1 MiB pieces as the run
 * feeds it. Only the hash calls are timed, not the reads.
 * usage: hash_time ROUNDS FILE...   prints the seconds of one round */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#endif

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv)
{
    enum { kPiece = 1 << 20 };
    if (argc < 3)
        return 2;
    const int rounds = atoi(argv[1]);
    char* buffer = malloc(kPiece);
    XXH3_state_t* state = XXH3_createState();
    double spent = 0;
    for (int r = 0; r < rounds; ++r)
        for (int i = 2; i < argc; ++i) {
            const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                perror(argv[i]);
                return 1;
            }
            XXH3_128bits_reset(state);
            ssize_t n;
            while ((n = read(fd, buffer, kPiece)) > 0) {
                const double began = Now();
                XXH3_128bits_update(state, buffer, (size_t)n);
                spent += Now() - began;
            }
            const double began = Now();
            volatile XXH128_hash_t digest = XXH3_128bits_digest(state);
            (void)digest;
            spent += Now() - began;
            close(fd);
        }
    printf("%.5f\n", spent / rounds);
    return 0;
}
