/* Floor for the rename workload: walks DIR, and in every folder lists the files, then
 * renames each to its name with every "foo" replaced by "bar" and upper-cased. Nothing
 * else: no sorting, no attribute words, no checks beyond the system calls' own. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
    int fd = dirfd(dir);
    char renamed[1024];
    for (size_t i = 0; i < count; ++i) {
        new_name(files[i], renamed);
        if (strcmp(files[i], renamed) != 0 && renameat(fd, files[i], fd, renamed) != 0)
            perror(files[i]);
        free(files[i]);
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
    if (argc != 2) {
        fprintf(stderr, "usage: floor_rename DIR\n");
        return 2;
    }
    walk(argv[1]);
    return 0;
}
