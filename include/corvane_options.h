/*
 * Corvane extension options: what the corvane_ entry points of
 * corvane_ext.h take besides a job's own arguments.
 *
 * Fill one with corvane_options_init() and change what you need. The first
 * member is the struct's size as the caller knows it: a library with more
 * members reads only that many bytes and takes defaults for the rest, so a
 * caller built against this header keeps working with later libraries.
 */
#ifndef CORVANE_OPTIONS_H
#define CORVANE_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a job delays its copies. */
enum {
    /* A delay line over the stream: any delay of either sign, fractional,
       continuous across blocks; generated inputs are emitted over the
       whole span every copy needs, so every file is full of signal. */
    CORVANE_DELAY_CONTINUOUS = 0,
    /* The exports' stage: each block delayed by itself within its FFT,
       whole-hertz offsets; byte-identical files to the exports. */
    CORVANE_DELAY_BLOCK_CIRCULAR = 1
};

/* How a job stores its outputs (SigMF core:datatype names): the working
   int16 scale as it is (ci16_le), divided by 32768 to float32 (cf32_le,
   1.0 is full scale), or divided by 256 and rounded to int8 (ci8), each
   from the unquantised values. */
enum {
    CORVANE_DATATYPE_CI16_LE = 0,
    CORVANE_DATATYPE_CF32_LE = 1,
    CORVANE_DATATYPE_CI8 = 2
};
/* What the corvane_ entry points return; a failure also fills the caller's
   message buffer with the reason. */
enum {
    CORVANE_STATUS_OK = 0,
    CORVANE_STATUS_INVALID_ARGUMENT = 1, /* the request cannot be carried out */
    CORVANE_STATUS_FILE_ERROR = 2,       /* a file could not be opened, read, written or closed */
    CORVANE_STATUS_RESOURCE_ERROR = 3,   /* memory, threads or a transform plan unavailable */
    CORVANE_STATUS_INTERRUPTED = 4,      /* the progress callback asked to stop */
    CORVANE_STATUS_INTERNAL = 5          /* an unexpected failure */
};

/* Called as the job goes, done of total samples; a non-zero return stops
   the job (it then returns CORVANE_STATUS_INTERRUPTED). */
typedef int (*corvane_progress_fn)(void* user, int64_t done, int64_t total);

typedef struct corvane_options {
    uint32_t size;        /* sizeof(corvane_options), set by corvane_options_init */
    uint32_t use_seed;    /* non-zero: seed answers the job's seed requests */
    uint32_t seed;        /* as the ...Seeded exports use it */
    int32_t threads;      /* 0: as many as pay; 1: one thread */
    corvane_progress_fn progress;  /* may be NULL */
    void* user;                    /* handed to progress */
    int32_t delay_model;           /* CORVANE_DELAY_*, continuous by default */
    int32_t datatype;              /* CORVANE_DATATYPE_*, ci16_le by default */
    int32_t input_datatype;        /* CORVANE_DATATYPE_* of corvane_shift's input, read at its own
                                      precision; ci16_le by default */
    int32_t reserved_int[5];       /* zero */
    double freq_drift_hz_per_s;    /* drift of the copies' offsets (continuous model) */
    double reserved_real[7];       /* zero */
} corvane_options;

/* Implemented in the library; see corvane_ext.h. */

#ifdef __cplusplus
}
#endif

#endif
