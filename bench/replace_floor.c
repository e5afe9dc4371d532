/* The floor of an in-place rewrite: only the system calls that replacing
 * every file of a tree atomically needs, nothing decoded, nothing parsed.
 * Each file is read whole, its bytes written to a new file in the same
 * directory, and that file put in the place of the old one, which is then
 * freed; the threads take the files one at a time from one list.
 *
 * usage: replace_floor [-j THREADS] [-m METHOD] DIR
 *   exchange  create ".<name>.floor-tmp", write, renameat2 RENAME_EXCHANGE,
 *             unlink the temporary (now the old file): what a guarded
 *             replacement does (the default)
 *   rename    create ".<name>.floor-tmp", write, rename over the name (the
 *             rename frees the old file)
 *   tmpfile   open the directory O_TMPFILE, write, linkat the unnamed file
 *             to ".<name>.floor-tmp", rename over the name
 *   overwrite open the file O_TRUNC and write it again: not atomic, for
 *             what freeing and allocating the blocks costs alone
 * Reports each file it could not rewrite; exits 1 when there was one. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum method { EXCHANGE, RENAME, TMPFILE, OVERWRITE };

static char** paths;
static size_t count;
static size_t room;
static atomic_size_t next_file;
static atomic_size_t failures;
static enum method method = EXCHANGE;

static int collect(const char* path, const struct stat* status, int type, struct FTW* walk) {
    (void)walk;
    if (type != FTW_F || !S_ISREG(status->st_mode)) {
        return 0;
    }
    if (count == room) {
        room = room ? 2 * room : 1024;
        paths = realloc(paths, room * sizeof *paths);
        if (!paths) {
            return 1;
        }
    }
    paths[count++] = strdup(path);
    return 0;
}

static int write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0) {
            return -1;
        }
        bytes += put;
        size -= (size_t)put;
    }
    return 0;
}

/* ".<name>.floor-tmp" beside `path`. */
static void temporary_of(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    const int dir = slash ? (int)(slash - path) : 0;
    snprintf(out, size, "%.*s%s.%s.floor-tmp", dir, path, slash ? "/" : "",
             slash ? slash + 1 : path);
}

static int rewrite(const char* path, char** buffer, size_t* capacity) {
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) {
        return -1;
    }
    const size_t size = (size_t)status.st_size;
    if (size > *capacity) {
        *capacity = size;
        *buffer = realloc(*buffer, size);
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(in, *buffer + got, size - got);
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    close(in);
    if (method == OVERWRITE) {
        const int out = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        const int ok = out >= 0 && write_all(out, *buffer, got) == 0;
        return (out >= 0 && close(out) == 0 && ok) ? 0 : -1;
    }
    char temporary[4096];
    temporary_of(path, temporary, sizeof temporary);
    int out;
    if (method == TMPFILE) {
        char dir[4096];
        const char* slash = strrchr(path, '/');
        snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - path) : 1, slash ? path : ".");
        out = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } else {
        out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (out < 0 || fchmod(out, status.st_mode & 07777) != 0 ||
        write_all(out, *buffer, got) != 0) {
        return -1;
    }
    if (method == TMPFILE) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", out);
        if (linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0) {
            close(out);
            return -1;
        }
    }
    if (close(out) != 0) {
        return -1;
    }
    if (method == EXCHANGE) {
        if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
            return -1;
        }
        return unlink(temporary);
    }
    return rename(temporary, path);
}

static void* work(void* unused) {
    (void)unused;
    char* buffer = NULL;
    size_t capacity = 0;
    for (;;) {
        const size_t at = atomic_fetch_add(&next_file, 1);
        if (at >= count) {
            break;
        }
        if (rewrite(paths[at], &buffer, &capacity) != 0) {
            fprintf(stderr, "replace_floor: %s: %s\n", paths[at], strerror(errno));
            atomic_fetch_add(&failures, 1);
        }
    }
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 15;
    int option;
    while ((option = getopt(argc, argv, "j:m:")) != -1) {
        if (option == 'j') {
            threads = atoi(optarg);
        } else if (option == 'm' && strcmp(optarg, "exchange") == 0) {
            method = EXCHANGE;
        } else if (option == 'm' && strcmp(optarg, "rename") == 0) {
            method = RENAME;
        } else if (option == 'm' && strcmp(optarg, "tmpfile") == 0) {
            method = TMPFILE;
        } else if (option == 'm' && strcmp(optarg, "overwrite") == 0) {
            method = OVERWRITE;
        } else {
            fprintf(stderr, "usage: replace_floor [-j THREADS] "
                            "[-m exchange|rename|tmpfile|overwrite] DIR\n");
            return 2;
        }
    }
    if (optind + 1 != argc || threads < 1) {
        fprintf(stderr, "usage: replace_floor [-j THREADS] [-m METHOD] DIR\n");
        return 2;
    }
    if (nftw(argv[optind], collect, 64, FTW_PHYS) != 0) {
        perror("replace_floor");
        return 1;
    }
    pthread_t* workers = calloc((size_t)threads, sizeof *workers);
    for (int i = 0; i < threads; ++i) {
        pthread_create(&workers[i], NULL, work, NULL);
    }
    for (int i = 0; i < threads; ++i) {
        pthread_join(workers[i], NULL);
    }
    return atomic_load(&failures) == 0 ? 0 : 1;
}
