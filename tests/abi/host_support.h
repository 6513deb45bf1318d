/* What the C host programs share: a check that counts failures and reading
 * a whole file. */
#ifndef CORVANE_HOST_SUPPORT_H
#define CORVANE_HOST_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

static int failures = 0;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);       \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* The file's size in bytes with its bytes in *content (free it), -1 when it
   cannot be opened, -2 when it cannot be read. */
static long fileSize(const char* path, char** content) {
    FILE* f = fopen(path, "rb");
    long n;
    *content = NULL;
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    *content = malloc((size_t)n + 1);
    if (fread(*content, 1, (size_t)n, f) != (size_t)n) n = -2;
    fclose(f);
    return n;
}

#endif
