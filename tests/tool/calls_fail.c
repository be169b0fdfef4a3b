// Preloaded into the tool by tests: system calls that fail on demand, as
// they may when the system is short of memory or processes. poll() fails
// with ENOMEM from its Nth call on (RAVELIN_TEST_POLL_FAILS_AT=N), fork()
// with EAGAIN from its Nth call on (RAVELIN_TEST_FORK_FAILS_AT=N).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

// Whether the call counted in *calls fails, by the variable `name`.
static int fails(const char *name, int *calls) {
    const char *at = getenv(name);
    return at && ++*calls >= atoi(at);
}

int poll(struct pollfd *fds, nfds_t n, int timeout) {
    static int calls;
    static int (*real)(struct pollfd *, nfds_t, int);
    if (fails("RAVELIN_TEST_POLL_FAILS_AT", &calls)) {
        errno = ENOMEM;
        return -1;
    }
    if (!real) real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    return real(fds, n, timeout);
}

pid_t fork(void) {
    static int calls;
    static pid_t (*real)(void);
    if (fails("RAVELIN_TEST_FORK_FAILS_AT", &calls)) {
        errno = EAGAIN;
        return -1;
    }
    if (!real) real = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    return real();
}
