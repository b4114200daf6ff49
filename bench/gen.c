/* Workload generator for the benchmarks.
 *
 *   gen tree DIR TOPS SUBS FILES      DIR/dNN (TOPS folders) each with SUBS subfolders
 *                                     eNN; FILES empty files "file_foo_N.txt" in each of
 *                                     the TOPS * (1 + SUBS) folders
 *   gen tree-utf8 DIR TOPS SUBS FILES the same tree with names beyond ASCII:
 *                                     "été_foo_N_σοφία_файл.txt" (UTF-8)
 *   gen tree-draft DIR TOPS SUBS FILES the same tree with names "file_foo_N_draftK", K
 *                                     from 1 to 9, for a regular expression with groups
 *   gen texts DIR FOLDERS FILES SIZE [WORD]
 *                                     FILES text files of SIZE bytes in each of FOLDERS
 *                                     folders, WORD (default "alpha") three times in each
 *   gen large FILE MIB [WORD]         a text file of MIB MiB with WORD (default "needle")
 *                                     once in every MiB, at a place that moves
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what, const char *path) {
    fprintf(stderr, "gen: %s %s: %s\n", what, path, strerror(errno));
    exit(1);
}

static void make_dir(const char *path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) die("mkdir", path);
}

static void write_file(const char *path, const char *data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("create", path);
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put <= 0) die("write", path);
        data += put;
        size -= (size_t)put;
    }
    if (close(fd) != 0) die("close", path);
}

static const char *name_format = "%s/file_foo_%06ld.txt";

static void fill_files(const char *dir, long files, const char *data, size_t size, long *serial) {
    char path[4096];
    for (long i = 0; i < files; ++i) {
        /* The serial's last digit plus one: a format with a second number gets it. */
        snprintf(path, sizeof path, name_format, dir, *serial, *serial % 9 + 1);
        ++*serial;
        write_file(path, data, size);
    }
}

static int tree(const char *root, long tops, long subs, long files) {
    char top[4096], sub[4200];
    long serial = 0;
    make_dir(root);
    for (long t = 0; t < tops; ++t) {
        snprintf(top, sizeof top, "%s/d%02ld", root, t);
        make_dir(top);
        fill_files(top, files, "", 0, &serial);
        for (long s = 0; s < subs; ++s) {
            snprintf(sub, sizeof sub, "%s/e%02ld", top, s);
            make_dir(sub);
            fill_files(sub, files, "", 0, &serial);
        }
    }
    return 0;
}

/* Plain text lines; `size` bytes with `word` three times. */
static char *text_block(size_t size, const char *word) {
    static const char line[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
    char *data = malloc(size);
    if (data == NULL) exit(1);
    for (size_t i = 0; i < size; ++i) data[i] = line[i % (sizeof line - 1)];
    const size_t length = strlen(word);
    for (int k = 1; k <= 3 && size >= 4 * length; ++k) memcpy(data + size * k / 4, word, length);
    return data;
}

static int texts(const char *root, long folders, long files, long size, const char *word) {
    char dir[4096];
    long serial = 0;
    char *data = text_block((size_t)size, word);
    make_dir(root);
    for (long f = 0; f < folders; ++f) {
        snprintf(dir, sizeof dir, "%s/t%02ld", root, f);
        make_dir(dir);
        fill_files(dir, files, data, (size_t)size, &serial);
    }
    free(data);
    return 0;
}

static int large(const char *path, long mib, const char *word) {
    const size_t chunk = 1 << 20;
    const size_t length = strlen(word);
    if (length == 0 || length > 64) {
        fprintf(stderr, "gen: the word must have 1 to 64 bytes\n");
        return 2;
    }
    char *data = text_block(chunk, "alpha");
    memset(data + chunk / 4, 'x', 5); /* no "alpha" here */
    memset(data + chunk / 2, 'x', 5);
    memset(data + chunk * 3 / 4, 'x', 5);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("create", path);
    for (long m = 0; m < mib; ++m) {
        size_t at = (size_t)((m * 7919) % (long)(chunk - 16 - length));
        char saved[64];
        memcpy(saved, data + at, length);
        memcpy(data + at, word, length);
        for (size_t done = 0; done < chunk;) {
            ssize_t put = write(fd, data + done, chunk - done);
            if (put <= 0) die("write", path);
            done += (size_t)put;
        }
        memcpy(data + at, saved, length);
    }
    if (close(fd) != 0) die("close", path);
    free(data);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "tree") == 0)
        return tree(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]));
    if (argc == 6 && strcmp(argv[1], "tree-utf8") == 0) {
        name_format = "%s/\xC3\xA9t\xC3\xA9_foo_%06ld_\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1_"
                      "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
        return tree(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]));
    }
    if (argc == 6 && strcmp(argv[1], "tree-draft") == 0) {
        name_format = "%s/file_foo_%06ld_draft%ld";
        return tree(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]));
    }
    if ((argc == 6 || argc == 7) && strcmp(argv[1], "texts") == 0)
        return texts(argv[2], atol(argv[3]), atol(argv[4]), atol(argv[5]),
                     argc == 7 ? argv[6] : "alpha");
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "large") == 0)
        return large(argv[2], atol(argv[3]), argc == 5 ? argv[4] : "needle");
    fprintf(stderr, "usage: gen tree|tree-utf8|tree-draft DIR TOPS SUBS FILES | texts DIR FOLDERS FILES "
                    "SIZE [WORD] | large FILE MIB [WORD]\n");
    return 2;
}
