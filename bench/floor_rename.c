/* Floor for the rename workload: walks DIR, and in every folder lists the files, then
 * renames each to its name with every "foo" replaced by "bar" and upper-cased. Nothing
 * else: no sorting, no attribute words, no checks beyond the system calls' own.
 *
 * With JOURNAL and GROUP, what write-ahead costs at the least: the renames are made in
 * groups of GROUP files across folders, and each group is first appended to JOURNAL as one
 * line a rename and flushed (fdatasync). With "strict" after GROUP, also what the run owes
 * besides: each folder's names renamed in sorted order (the order it reports in), never
 * over an existing name (RENAME_NOREPLACE), and the file system flushed once at the end
 * (syncfs). */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int jfd = -1; static size_t G; static int strict;
static struct { int dfd; char *from, *to; } *p; static size_t n;
static int openFds[4096]; static size_t nFds;
static char *buf; static size_t blen;

static int cmp(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

static void new_name(const char *name, char *out) {
    size_t o = 0;
    for (size_t i = 0; name[i] != '\0';) {
        if (strncmp(name + i, "foo", 3) == 0) {
            memcpy(out + o, "bar", 3);
            o += 3;
            i += 3;
        } else {
            out[o++] = name[i++];
        }
    }
    out[o] = '\0';
    for (size_t i = 0; i < o; ++i) out[i] = (char)toupper((unsigned char)out[i]);
}

static void rename_one(int fd, const char *from, const char *to) {
    int failed = strict ? renameat2(fd, from, fd, to, RENAME_NOREPLACE) : renameat(fd, from, fd, to);
    if (failed != 0) perror(from);
}

/* Makes the pending group: its lines durable first, then its renames. */
static void flush(void) {
    if (n > 0) {
        if (write(jfd, buf, blen) != (ssize_t)blen) perror("write");
        if (fdatasync(jfd) != 0) perror("fdatasync");
        blen = 0;
        for (size_t i = 0; i < n; ++i) {
            rename_one(p[i].dfd, p[i].from, p[i].to);
            free(p[i].from);
            free(p[i].to);
        }
        n = 0;
    }
    for (size_t i = 0; i + 1 < nFds; ++i) close(openFds[i]); /* keep the current folder's */
    if (nFds > 0) {
        openFds[0] = openFds[nFds - 1];
        nFds = 1;
    }
}

static void walk(const char *path) {
    DIR *dir = opendir(path);
    if (dir == NULL) return;
    size_t count = 0, capacity = 1024;
    char **files = malloc(capacity * sizeof *files);
    char **folders = NULL;
    size_t folderCount = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' &&
            (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
            continue;
        if (entry->d_type == DT_DIR) {
            folders = realloc(folders, (folderCount + 1) * sizeof *folders);
            folders[folderCount++] = strdup(entry->d_name);
        } else if (entry->d_type == DT_REG) {
            if (count == capacity) files = realloc(files, (capacity *= 2) * sizeof *files);
            files[count++] = strdup(entry->d_name);
        }
    }
    if (strict) qsort(files, count, sizeof *files, cmp);
    int fd = dirfd(dir);
    if (jfd >= 0) {
        if (nFds >= 512) flush(); /* each folder of a group is held open until it is made */
        fd = dup(fd);
        openFds[nFds++] = fd;
    }
    char renamed[1024];
    for (size_t i = 0; i < count; ++i) {
        new_name(files[i], renamed);
        if (strcmp(files[i], renamed) == 0 || jfd < 0) {
            if (strcmp(files[i], renamed) != 0) rename_one(fd, files[i], renamed);
            free(files[i]);
            continue;
        }
        blen += (size_t)sprintf(buf + blen, "r %s %s %s\n", path, files[i], renamed);
        p[n].dfd = fd;
        p[n].from = files[i];
        p[n].to = strdup(renamed);
        if (++n == G) flush();
    }
    closedir(dir);
    free(files);
    char sub[4096];
    for (size_t i = 0; i < folderCount; ++i) {
        snprintf(sub, sizeof sub, "%s/%s", path, folders[i]);
        walk(sub);
        free(folders[i]);
    }
    free(folders);
}

int main(int argc, char **argv) {
    strict = argc == 5 && strcmp(argv[4], "strict") == 0;
    if (argc != 2 && argc != 4 && !strict) {
        fprintf(stderr, "usage: floor_rename DIR [JOURNAL GROUP [strict]]\n");
        return 2;
    }
    if (argc >= 4) {
        G = (size_t)atol(argv[3]);
        jfd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        p = malloc(G * sizeof *p);
        buf = malloc(G * 8400);
    }
    walk(argv[1]);
    if (jfd >= 0) {
        flush();
        fsync(jfd);
        close(jfd);
    }
    if (strict) {
        int d = open(argv[1], O_RDONLY | O_DIRECTORY);
        if (d < 0 || syncfs(d) != 0) perror("syncfs");
    }
    return 0;
}
