/* Floor for the attribute workload: walks DIR and, for every file, reads the stored
 * attribute word (user.DOSATTRIB, "0x.."; archive when there is none), sets hidden (0x02),
 * clears archive (0x20) and stores the word when it changed. The system calls the change
 * needs, and nothing more. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>

static const char kName[] = "user.DOSATTRIB";

static void change(const char *path) {
    char value[64];
    ssize_t length = getxattr(path, kName, value, sizeof value - 1);
    unsigned word = 0x20;
    if (length > 2) {
        value[length] = '\0';
        word = (unsigned)strtoul(value + 2, NULL, 16);
    }
    unsigned wanted = (word | 0x02) & ~0x20u;
    if (wanted == word) return;
    int size = snprintf(value, sizeof value, "0x%x", wanted);
    if (setxattr(path, kName, value, (size_t)size, 0) != 0) perror(path);
}

static void walk(const char *path) {
    DIR *dir = opendir(path);
    if (dir == NULL) return;
    struct dirent *entry;
    char child[4096];
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' &&
            (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
            continue;
        snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        if (entry->d_type == DT_DIR)
            walk(child);
        else if (entry->d_type == DT_REG)
            change(child);
    }
    closedir(dir);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_attributes DIR\n");
        return 2;
    }
    walk(argv[1]);
    return 0;
}
