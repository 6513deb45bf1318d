/*
 * Corvane physical scenarios for C hosts: what corvane_run_scenario
 * (corvane_ext.h) takes and fills. The model, its units and conventions are
 * those of the command's physical scenario files (README, "Physical
 * scenarios"); the member names are the files' keys, so a refusal's message
 * names the member as the key (receivers[1].clock_ppm).
 *
 * Versioning: every struct below except corvane_sat_state starts with its
 * own size, which the caller sets to sizeof the struct it was built with.
 * A library with more members reads only that many bytes and takes the
 * defaults given here for the rest; members marked "required" come before
 * any that may be left out, so a size that stops before them is refused.
 * The elements of one array all have the size of its first element, which
 * is the array's stride.
 */
#ifndef CORVANE_SCENARIO_H
#define CORVANE_SCENARIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* corvane_scenario.model */
enum { CORVANE_EARTH_ROTATING_WGS84 = 0, CORVANE_EARTH_STATIC = 1 };
/* corvane_satellite.motion */
enum { CORVANE_SAT_GEO = 0, CORVANE_SAT_STATE = 1, CORVANE_SAT_TABLE = 2 };
/* corvane_receiver.noise */
enum { CORVANE_NOISE_SNR = 0, CORVANE_NOISE_CN0 = 1, CORVANE_NOISE_NONE = 2 };
/* corvane_emitter.modulation */
enum {
    CORVANE_MOD_QPSK = 0,
    CORVANE_MOD_BPSK = 1,
    CORVANE_MOD_OQPSK = 2,
    CORVANE_MOD_8PSK = 3,
    CORVANE_MOD_16QAM = 4,
    CORVANE_MOD_16APSK = 5,
    CORVANE_MOD_32APSK = 6,
    CORVANE_MOD_CW = 7,
    CORVANE_MOD_NOISE = 8
};
/* corvane_emitter.pulse */
enum { CORVANE_PULSE_ROOT_RAISED_COSINE = 0, CORVANE_PULSE_RAISED_COSINE = 1 };

typedef struct corvane_emitter {
    uint32_t size;         /* sizeof(corvane_emitter) */
    const char* name;      /* may be NULL */
    double position[3];    /* required: longitude, latitude (degrees), height (m), Earth-fixed */
    double uplink_hz;      /* required: f_up, the RF carrier (Hz) */
    double level_db;       /* required: relative to the strongest emitter (dB, 0 for it) */
    double symbol_rate;    /* required: symbols/s (for noise, its values/s) */
    /* from here on optional */
    double rolloff;        /* 0 < beta <= 1; default 0.25 */
    int32_t modulation;    /* CORVANE_MOD_*; default QPSK */
    int32_t pulse;         /* CORVANE_PULSE_*; default root-raised cosine */
    int32_t pulse_symbols; /* span of the truncated pulse, 1..256; default 16 */
    int32_t has_rings;     /* non-zero: apsk_gamma1/2 below; 0: the DVB-S2 ratios of rate 3/4 */
    double apsk_gamma1, apsk_gamma2; /* ring radius ratios of 16/32APSK */
    int32_t has_start, has_stop;     /* default 0: transmitting throughout */
    double start, stop;    /* s of emitter time from the epoch */
    /* added later; a caller built before them gets no offset and no bursts */
    double carrier_hz;     /* Hz added to uplink_hz, as a scenario file's waveform.carrier_hz; default 0 */
    int32_t has_bursts;    /* non-zero: on only in the bursts below (waveform.bursts); default 0: always on */
    double burst_start, burst_length, burst_period; /* s of emitter time: on for length every period from start */
    double burst_ramp;     /* s: a raised-cosine ramp inside each edge, 0 for none */
    const double* burst_intervals;  /* not NULL: burst_interval_count (start, length) pairs (s), in order,
                                       instead of start, length and period */
    size_t burst_interval_count;
} corvane_emitter;

/* One timed state of a satellite's table (fixed layout). */
typedef struct corvane_sat_state {
    double t;              /* s from the epoch */
    double position[3];    /* m, Earth-fixed */
    double velocity[3];    /* m/s, Earth-fixed */
} corvane_sat_state;

typedef struct corvane_satellite {
    uint32_t size;         /* sizeof(corvane_satellite) */
    const char* name;      /* may be NULL */
    int32_t motion;        /* required: CORVANE_SAT_* */
    double longitude;      /* GEO: degrees east, held fixed in the Earth-fixed frame */
    double position[3];    /* STATE: m, Earth-fixed, at the epoch, propagated by two-body motion */
    double velocity[3];    /* STATE: m/s, Earth-fixed */
    const corvane_sat_state* states; /* TABLE: interpolated; at least two, times increasing */
    size_t state_count;
    double lo_hz;          /* required: f_LO, f_down = f_up - f_LO */
    double lo_error_hz;    /* required: e, the downlink is e lower */
    double group_delay;    /* required: d (s), 0 <= d < 1 */
} corvane_satellite;

typedef struct corvane_receiver {
    uint32_t size;         /* sizeof(corvane_receiver) */
    const char* name;      /* may be NULL */
    double site[3];        /* required: longitude, latitude (degrees), height (m) */
    uint32_t satellite;    /* required: index into the scenario's satellites */
    double centre_hz;      /* required: f_rx */
    double clock_offset;   /* required: delta (s): the clock reads t + delta */
    double clock_ppm;      /* required: eps (ppm) of the sample clock and the LO */
    const char* output;    /* required: the file written, 16-bit complex records (ci16_le) */
    /* from here on optional */
    int32_t noise;         /* CORVANE_NOISE_*; default SNR */
    double noise_db;       /* SNR over the full band (dB) or C/N0 (dB-Hz); default 20 dB */
    double level_dbfs;     /* RMS of the strongest emitter's signal, at most 0; default -20 */
} corvane_receiver;

typedef struct corvane_scenario {
    uint32_t size;         /* sizeof(corvane_scenario) */
    const char* epoch;     /* required: UTC as ISO 8601 text ("2026-12-24T12:00:00.25Z"):
                              what each receiver's clock reads at its first sample */
    double duration;       /* required: s */
    double sample_rate;    /* required: Hz, all receivers */
    int32_t model;         /* required: CORVANE_EARTH_* */
    int32_t allow_hidden;  /* required: non-zero keeps links below the horizon */
    const corvane_emitter* emitters;     /* required: one or more */
    size_t emitter_count;
    const corvane_satellite* satellites; /* required: one or more */
    size_t satellite_count;
    const corvane_receiver* receivers;   /* required: two or more */
    size_t receiver_count;
    /* from here on optional */
    int64_t* clipped;      /* receiver_count entries the call fills with each receiver's samples
                              that reached full scale (lower its level_dbfs when not 0); NULL: not wanted */
} corvane_scenario;

/* One (receiver, emitter) link at one instant, as the command's
   corvane:truth gives it. Recorded values include the clock, LO and
   transponder terms; geometric ones do not. Differences are against
   receiver 1 (index 0) at the same true receive time, zero for it. */
typedef struct corvane_instant_truth {
    double time;                    /* true time, s from the epoch */
    double delay, delay_rate;       /* recorded: s, s/s */
    double frequency, frequency_rate;  /* recorded, Hz in the recording's baseband, Hz/s */
    double delay_geometric, frequency_geometric;
    double uplink, downlink;        /* light-times of the legs, s */
    double uplink_doppler, downlink_doppler;  /* the legs' parts of the frequency, Hz */
    double tdoa, tdoa_rate, fdoa, fdoa_rate;  /* recorded: s, s/s, Hz, Hz/s */
    double tdoa_geometric, tdoa_geometric_rate, fdoa_geometric, fdoa_geometric_rate;
} corvane_instant_truth;

typedef struct corvane_link_truth {
    uint32_t size;         /* set by the caller: sizeof(corvane_link_truth); the library
                              writes that many bytes of each element */
    uint32_t receiver;     /* index from 0 */
    uint32_t emitter;      /* index from 0 */
    corvane_instant_truth first;   /* when receiver 1 takes its first sample */
    corvane_instant_truth middle;  /* when receiver 1 takes sample N / 2 */
} corvane_link_truth;

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_SCENARIO_H */
