/* Floor for the attribute workload by folder descriptor: the change of floor_attributes.c
 * made with getxattrat/setxattrat (Linux 6.13) relative to each open folder, as
 * quendal-batch makes it. With JOURNAL and GROUP, what write-ahead costs at the least: for
 * each group of GROUP files, their words are read, one line a file is appended to JOURNAL,
 * the journal is flushed (fdatasync), and only then are the words written; with "synced"
 * after GROUP, the file system is flushed once at the end as well (syncfs), as the run
 * makes its changes durable. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
struct xattr_args { uint64_t value; uint32_t size; uint32_t flags; };
static const char kName[] = "user.DOSATTRIB";
static long getat(int d, const char *n, char *v, size_t s) { struct xattr_args a = {(uintptr_t)v, (uint32_t)s, 0}; return syscall(464, d, n, AT_SYMLINK_NOFOLLOW, kName, &a, sizeof a); }
static long setat(int d, const char *n, const char *v, size_t s) { struct xattr_args a = {(uintptr_t)v, (uint32_t)s, 0}; return syscall(463, d, n, AT_SYMLINK_NOFOLLOW, kName, &a, sizeof a); }
static int jfd = -1; static size_t G;
static struct { int d; char *n; unsigned w; } *p; static size_t n;
static int fds[4096]; static size_t nfds;
static char *buf; static size_t blen;
static void put(int d, const char *name, unsigned w) {
    char value[64]; int size = snprintf(value, sizeof value, "0x%x", w);
    if (setat(d, name, value, (size_t)size) != 0) perror(name);
}
static void flush(void) {
    if (n > 0) {
        if (write(jfd, buf, blen) != (ssize_t)blen) perror("write");
        if (fdatasync(jfd) != 0) perror("fdatasync");
        blen = 0;
        for (size_t i = 0; i < n; ++i) { put(p[i].d, p[i].n, p[i].w); free(p[i].n); }
        n = 0;
    }
    for (size_t i = 0; i + 1 < nfds; ++i) close(fds[i]);
    if (nfds > 0) { fds[0] = fds[nfds - 1]; nfds = 1; }
}
static void walk(const char *path) {
    DIR *dir = opendir(path);
    if (dir == NULL) return;
    if (jfd >= 0 && nfds >= 512) flush(); /* each folder of the group is held open until then */
    int d = dup(dirfd(dir));
    if (jfd >= 0) fds[nfds++] = d;
    struct dirent *e; char child[4096];
    char **subs = NULL; size_t ns = 0;
    while ((e = readdir(dir)) != NULL) {
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
        if (e->d_type == DT_DIR) { subs = realloc(subs, (ns + 1) * sizeof *subs); subs[ns++] = strdup(e->d_name); continue; }
        if (e->d_type != DT_REG) continue;
        char value[64];
        long length = getat(d, e->d_name, value, sizeof value - 1);
        unsigned word = 0x20;
        if (length > 2) { value[length] = '\0'; word = (unsigned)strtoul(value + 2, NULL, 16); }
        unsigned wanted = (word | 0x02) & ~0x20u;
        if (wanted == word) continue;
        if (jfd < 0) { put(d, e->d_name, wanted); continue; }
        blen += (size_t)sprintf(buf + blen, "a %s/%s 0x%x 0x%x\n", path, e->d_name, word, wanted);
        p[n].d = d; p[n].n = strdup(e->d_name); p[n].w = wanted; ++n;
        if (n == G) flush();
    }
    closedir(dir);
    if (jfd < 0) close(d);
    for (size_t i = 0; i < ns; ++i) { snprintf(child, sizeof child, "%s/%s", path, subs[i]); walk(child); free(subs[i]); }
    free(subs);
}
int main(int argc, char **argv) {
    const int synced = argc == 5 && strcmp(argv[4], "synced") == 0;
    if (argc != 2 && argc != 4 && !synced) {
        fprintf(stderr, "usage: DIR [JOURNAL GROUP [synced]]\n");
        return 2;
    }
    if (argc >= 4) {
        G = (size_t)atol(argv[3]);
        jfd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        p = malloc(G * sizeof *p); buf = malloc(G * 4200);
    }
    walk(argv[1]);
    if (jfd >= 0) { flush(); fsync(jfd); }
    if (synced) { int d = open(argv[1], O_RDONLY | O_DIRECTORY); if (d < 0 || syncfs(d) != 0) perror("syncfs"); }
    return 0;
}
