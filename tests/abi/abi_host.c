/* Exercises the noise exports of the library as a C host would: resolve them by name, write small
   files and compare sizes and bytes. The macro has to come before the first system header, or
   mkdtemp may go undeclared. Checks count failures and carry on, and the count decides the final
   exit status. Later steps reuse files of earlier ones: a.iq from the seeded call is the reference
   for the options call. */
#define _POSIX_C_SOURCE 200809L
/* A host program: loads libcorvane.so at run time and calls it through the
 * C interface only. Usage: abi_host PATH_TO_LIBRARY */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvane_ext.h"
#include "host_support.h"

/* dlsym returns an untyped address, so the compiler cannot check these signatures against the
   exports. */
typedef void (*NoiseFn)(const char*, int64_t, int32_t, int32_t);
typedef void (*SeededNoiseFn)(const char*, int64_t, int32_t, int32_t, uint32_t);
typedef void (*OptionsInitFn)(corvane_options*);
typedef int32_t (*OptionNoiseFn)(const char*, int64_t, int32_t, int32_t, const corvane_options*, char*, size_t);

/* Stops the job at its first report. */
static int stopAtOnce(void* user, int64_t done, int64_t total) {
    (void)done;
    (void)total;
    /* The count lets main see that the callback ran; the return of 1 asks for the stop. */
    ++*(int*)user;
    return 1;
}

int main(int argc, char** argv) {
    char dir[] = "/tmp/corvane-abi-XXXXXX";
    char a[256], b[256], c[256];
    char *ca = NULL, *cb = NULL, *cc = NULL;
    void* lib;
    NoiseFn noise;
    SeededNoiseFn seeded;
    if (argc < 2) return 2;
    /* RTLD_NOW resolves the library's symbols here, so an unresolved function fails the load and
       not a later call. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)(&noise) = dlsym(lib, "genNoizes");
    *(void**)(&seeded) = dlsym(lib, "genNoizesSeeded");
    CHECK(noise != NULL && seeded != NULL);
    /* CHECK only counts, so null pointers need this exit of their own. mkdtemp writes the final
       name into dir. */
    if (!noise || !seeded || !mkdtemp(dir)) return 1;
    snprintf(a, sizeof a, "%s/a.iq", dir);
    snprintf(b, sizeof b, "%s/b.iq", dir);
    snprintf(c, sizeof c, "%s/c.iq", dir);

    /* Without a seed two equal calls must give different bytes. */
    noise(a, 1000000, 5, 1000);
    noise(b, 1000000, 5, 1000);
    CHECK(fileSize(a, &ca) == 4 * 5000);
    CHECK(fileSize(b, &cb) == 4 * 5000);
    CHECK(ca && cb && memcmp(ca, cb, 4 * 5000) != 0);
    free(ca); free(cb);

    seeded(a, 1000000, 5, 1000, 99);
    seeded(b, 1000000, 5, 1000, 99);
    /* Seed 100 against 99 shows that the bytes follow the seed. */
    seeded(c, 1000000, 5, 1000, 100);
    CHECK(fileSize(a, &ca) == 20000 && fileSize(b, &cb) == 20000 && fileSize(c, &cc) == 20000);
    CHECK(ca && cb && cc && memcmp(ca, cb, 20000) == 0 && memcmp(ca, cc, 20000) != 0);
    free(ca); free(cb); free(cc);

    /* The options form: the seed gives the seeded export's bytes, a stop
       from the callback an interrupted status, a bad model a message. */
    {
        OptionsInitFn init;
        OptionNoiseFn withOptions;
        corvane_options o;
        char message[128];
        int calls = 0;
        *(void**)(&init) = dlsym(lib, "corvane_options_init");
        *(void**)(&withOptions) = dlsym(lib, "corvane_noise");
        CHECK(init != NULL && withOptions != NULL);
        if (init && withOptions) {
            init(&o);
            CHECK(o.size == sizeof o && o.delay_model == CORVANE_DELAY_CONTINUOUS && o.use_seed == 0);
            o.use_seed = 1;
            o.seed = 99;
            CHECK(withOptions(b, 1000000, 5, 1000, &o, message, sizeof message) == CORVANE_STATUS_OK);
            CHECK(fileSize(b, &cb) == 20000);
            fileSize(a, &ca);
            CHECK(ca && cb && memcmp(ca, cb, 20000) == 0);
            free(ca); free(cb);
            o.progress = stopAtOnce;
            o.user = &calls;
            CHECK(withOptions(b, 1000000, 5, 1000, &o, message, sizeof message) == CORVANE_STATUS_INTERRUPTED);
            CHECK(calls >= 1);
            /* Cleared so that the delay model is the one thing wrong below; it is put back in turn
               before the datatype is spoiled. */
            o.progress = NULL;
            o.delay_model = 7;
            CHECK(withOptions(b, 1000000, 5, 1000, &o, message, sizeof message) == CORVANE_STATUS_INVALID_ARGUMENT);
            CHECK(strstr(message, "delay model") != NULL);
            /* The status must come back even with nowhere to put the message. */
            CHECK(withOptions(b, 1000000, 5, 1000, &o, NULL, 0) == CORVANE_STATUS_INVALID_ARGUMENT);
            o.delay_model = CORVANE_DELAY_CONTINUOUS;
            CHECK(o.input_datatype == CORVANE_DATATYPE_CI16_LE);
            o.input_datatype = 9;
            CHECK(withOptions(b, 1000000, 5, 1000, &o, message, sizeof message) == CORVANE_STATUS_INVALID_ARGUMENT);
            CHECK(strstr(message, "input datatype") != NULL);
        }
    }

    /* Hostile arguments must not crash the host. */
    noise(NULL, 1000, 1000, 1);
    seeded(NULL, -1, -1, 0, 0);

    /* The directory goes last, as it can be removed only when empty. */
    remove(a); remove(b); remove(c); remove(dir);
    dlclose(lib);
    if (failures == 0) printf("abi host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
