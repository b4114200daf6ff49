/* Floor for the rename workload with write-ahead: the renames of floor_rename.c, made in
 * groups of GROUP files across folders; each group's renames are first appended to JOURNAL
 * as one line a file and flushed (fdatasync), then made. What write-ahead costs at the
 * least. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int jfd; static size_t G; static int strict;
static int cmp(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }
/* The pending renames of the current group. Each entry owns its two strings, which flush() frees,
   but only borrows dfd: closing it is left to openFds, since many entries can share one folder's
   descriptor. */
static struct { int dfd; char *from, *to; } *p; static size_t n;
static int openFds[4096]; static size_t nFds;
static char *buf; static size_t blen;
/* Both words have three bytes, so the result is as long as the name and `out` needs strlen(name) +
   1 bytes. Matches are taken left to right before upper-casing: "a_foofoo.txt" becomes
   "A_BARBAR.TXT", while "Foo" doesn't match and only turns into "FOO". */
static void new_name(const char *name, char *out) {
    size_t o = 0;
    for (size_t i = 0; name[i] != '\0';) {
        if (strncmp(name + i, "foo", 3) == 0) { memcpy(out + o, "bar", 3); o += 3; i += 3; }
        else out[o++] = name[i++];
    }
    out[o] = '\0';
    for (size_t i = 0; i < o; ++i) out[i] = (char)toupper((unsigned char)out[i]);
}
static void flush(void) {
    if (n > 0) {
        if (write(jfd, buf, blen) != (ssize_t)blen) perror("write");
        /* The group's lines have to be on disk before its first rename, or a crash could leave a
           renamed file the journal doesn't mention. */
        if (fdatasync(jfd) != 0) perror("fdatasync");
        blen = 0;
        for (size_t i = 0; i < n; ++i) {
            int failed = strict ? renameat2(p[i].dfd, p[i].from, p[i].dfd, p[i].to, RENAME_NOREPLACE)
                                : renameat(p[i].dfd, p[i].from, p[i].dfd, p[i].to);
            if (failed != 0) perror(p[i].from);
            free(p[i].from); free(p[i].to);
        }
        n = 0;
    }
    for (size_t i = 0; i + 1 < nFds; ++i) close(openFds[i]);  /* keep the current folder's */
    if (nFds > 0) { openFds[0] = openFds[nFds - 1]; nFds = 1; }
}
static void walk(const char *path) {
    DIR *dir = opendir(path);
    if (dir == NULL) return;
    size_t count = 0, capacity = 1024;
    char **files = malloc(capacity * sizeof *files);
    char **folders = NULL; size_t folderCount = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0'))) continue;
        if (entry->d_type == DT_DIR) { folders = realloc(folders, (folderCount + 1) * sizeof *folders); folders[folderCount++] = strdup(entry->d_name); }
        else if (entry->d_type == DT_REG) { if (count == capacity) files = realloc(files, (capacity *= 2) * sizeof *files); files[count++] = strdup(entry->d_name); }
    }
    if (strict) qsort(files, count, sizeof *files, cmp);
    /* Flushing before the new descriptor is added empties the pending group, so no entry still
       needs the folders closed here. It also keeps openFds at 512 entries or fewer. */
    if (nFds >= 512) flush(); /* each folder of the group is held open until it is flushed */
    /* The duplicate stays usable for renameat after closedir, so no directory stream is held open
       during the recursion below. */
    int fd = dup(dirfd(dir));
    closedir(dir);
    openFds[nFds++] = fd;
    char renamed[1024];
    for (size_t i = 0; i < count; ++i) {
        new_name(files[i], renamed);
        if (strcmp(files[i], renamed) != 0) {
            blen += (size_t)sprintf(buf + blen, "r %s %s %s\n", path, files[i], renamed);
            p[n].dfd = fd; p[n].from = files[i]; p[n].to = strdup(renamed); ++n;
            /* A group can fill in the middle of a folder; the rest of its files still use fd,
               which is why flush() spares the last descriptor. */
            if (n == G) flush();
        } else free(files[i]);
    }
    free(files);
    char sub[4096];
    for (size_t i = 0; i < folderCount; ++i) {
        snprintf(sub, sizeof sub, "%s/%s", path, folders[i]);
        walk(sub); free(folders[i]);
    }
    free(folders);
}
int main(int argc, char **argv) {
    if (argc != 4 && !(argc == 5 && strcmp(argv[4], "strict") == 0)) {
        fprintf(stderr, "usage: DIR JOURNAL GROUP [strict]\n");
        return 2;
    }
    G = (size_t)atol(argv[3]);
    strict = argc == 5;
    jfd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    p = malloc(G * sizeof *p); buf = malloc(G * 8400);
    /* Makes the last, partly filled group: with GROUP 100 and 250 renames, walk flushes twice and
       50 are left for this call. */
    walk(argv[1]); flush();
    fsync(jfd); close(jfd);
    if (strict) { int d = open(argv[1], O_RDONLY | O_DIRECTORY); if (d < 0 || syncfs(d) != 0) perror("syncfs"); }
    return 0;
}
