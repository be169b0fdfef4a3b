// Preloaded into the tool by a test: poll() fails with ENOMEM from its Nth
// call on, N from RAVELIN_TEST_POLL_FAILS_AT, as it may when the system is
// short of memory.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>

int poll(struct pollfd *fds, nfds_t n, int timeout) {
    static int calls;
    static int (*real)(struct pollfd *, nfds_t, int);
    const char *at = getenv("RAVELIN_TEST_POLL_FAILS_AT");
    if (at && ++calls >= atoi(at)) {
        errno = ENOMEM;
        return -1;
    }
    if (!real) real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    return real(fds, n, timeout);
}
