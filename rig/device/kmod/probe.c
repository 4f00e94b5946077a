// SPDX-License-Identifier: BSD-3-Clause
// Guest-side helper for selftest.sh: what a shell cannot do on one descriptor.
//   probe attr PATH OP...   OP: rN one read of N bytes, result printed; s seek to 0;
//                           pN pause N ms
//   probe drain PATH SIZE   non-blocking reads of SIZE bytes, copied out, until EAGAIN
//   probe poll PATH MS      prints pollin or timeout
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BUF_MAX = 65536 };

static char buf[BUF_MAX];

static int fail(const char *what, const char *path)
{
    fprintf(stderr, "probe: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

static void print_read(ssize_t n)
{
    if (n < 0)
        printf("error %d\n", errno);
    else if (n == 0)
        printf("empty\n");
    else {
        printf("data %zd ", n);
        for (ssize_t i = 0; i < n; i++)
            printf("%02x", (unsigned char)buf[i]);
        printf("\n");
    }
    fflush(stdout);
}

static int attr(const char *path, int argc, char **argv)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fail("open", path);
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "s") == 0) {
            if (lseek(fd, 0, SEEK_SET) != 0) {
                printf("seek error %d\n", errno);
                fflush(stdout);
            }
        } else if (argv[i][0] == 'p') {
            usleep(strtoul(argv[i] + 1, NULL, 10) * 1000);
        } else {
            size_t size = strtoul(argv[i] + 1, NULL, 10);
            print_read(read(fd, buf, size < BUF_MAX ? size : BUF_MAX));
        }
    }
    return 0;
}

static int drain(const char *path, size_t size)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return fail("open", path);
    for (;;) {
        ssize_t n = read(fd, buf, size < BUF_MAX ? size : BUF_MAX);
        if (n < 0 && errno == EAGAIN)
            return 0;
        if (n <= 0) {
            print_read(n);
            return 1;
        }
        fwrite(buf, 1, n, stdout);
    }
}

static int poll_in(const char *path, int ms)
{
    struct pollfd p = {.fd = open(path, O_RDONLY), .events = POLLIN};
    if (p.fd < 0)
        return fail("open", path);
    int n = poll(&p, 1, ms);
    if (n < 0)
        return fail("poll", path);
    printf("%s\n", n ? "pollin" : "timeout");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "attr") == 0)
        return attr(argv[2], argc - 3, argv + 3);
    if (argc == 4 && strcmp(argv[1], "drain") == 0)
        return drain(argv[2], strtoul(argv[3], NULL, 10));
    if (argc == 4 && strcmp(argv[1], "poll") == 0)
        return poll_in(argv[2], atoi(argv[3]));
    fprintf(stderr, "probe: usage: probe attr PATH OP... | drain PATH SIZE | poll PATH MS\n");
    return 2;
}
