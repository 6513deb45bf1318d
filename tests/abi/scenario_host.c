/* Drives one run of the scenario export after another from a common starting point. baseSetup
   fills a Setup that the library should accept, and each check alters its own, runs it and looks
   at status, message, files or truth. main gives the checks separate directories, so that a file
   left by one cannot pass for the output of another. Failed checks are counted, not fatal;
   diagnostics go to stderr because stdout carries the JSON alone. The macro has to precede the
   first system header to take effect. */
#define _POSIX_C_SOURCE 200809L
/* A host of corvane_run_scenario: loads libcorvane.so at run time, runs a
 * small moving scenario into OUT_DIR and prints, as one JSON object on
 * stdout, the same scenario in the command's file form and the truth it got
 * back, for check_scenario_host.py to hold against `corvane scenario`.
 * Refusals, struct versions and the truth array's stride are checked here.
 * Usage: scenario_host PATH_TO_LIBRARY OUT_DIR */
#include <dlfcn.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "corvane_ext.h"
#include "host_support.h"

typedef void (*OptionsInitFn)(corvane_options*);
typedef int32_t (*RunFn)(const corvane_scenario*, const corvane_options*, corvane_link_truth*, size_t, char*,
                         size_t);

/* One truth element per receiver and emitter: 3 * 2 = 6. */
enum { EMITTERS = 2, SATELLITES = 2, RECEIVERS = 3, LINKS = EMITTERS * RECEIVERS };

/* Everything one run needs, so a refusal row can change any of it. */
typedef struct Setup {
    /* Points into the arrays below once baseSetup has run, so a Setup must be filled where it
       stays: a copy by assignment would still refer to the old one's arrays. */
    corvane_scenario scenario;
    corvane_emitter emitters[EMITTERS];
    corvane_satellite satellites[SATELLITES];
    corvane_receiver receivers[RECEIVERS];
    char outputs[RECEIVERS][300];
    corvane_options options;
    corvane_link_truth truth[LINKS];
    size_t truthCount;
    double intervals[4]; /* (start, length) pairs of emitter 0's bursts */
} Setup;

static const char* kOutputNames[RECEIVERS] = {"rx1.ci16", "rx2.ci16", "rx3.ci16"};

/* Two geostationary-class satellites, the second a propagated state drifting
   north; a signal and a reference emitter; three receivers at two sites. */
static void baseSetup(Setup* s, OptionsInitFn init, const char* dir) {
    int k;
    /* Members not set below stay zero: no bursts, no carrier offset, null interval and state
       pointers. The refusal rows rely on that. */
    memset(s, 0, sizeof *s);
    s->scenario.size = sizeof s->scenario;
    s->scenario.epoch = "2026-12-24T12:00:00.25Z";
    s->scenario.duration = 0.1;
    s->scenario.sample_rate = 2e6;
    s->scenario.model = CORVANE_EARTH_ROTATING_WGS84;
    s->scenario.emitters = s->emitters;
    s->scenario.emitter_count = EMITTERS;
    s->scenario.satellites = s->satellites;
    s->scenario.satellite_count = SATELLITES;
    s->scenario.receivers = s->receivers;
    s->scenario.receiver_count = RECEIVERS;
    for (k = 0; k < EMITTERS; ++k) {
        corvane_emitter* e = &s->emitters[k];
        e->size = sizeof *e;
        e->modulation = CORVANE_MOD_QPSK;
        e->pulse = CORVANE_PULSE_ROOT_RAISED_COSINE;
        e->pulse_symbols = 16;
    }
    s->emitters[0].name = "signal";
    /* Positions are longitude, latitude and height, in that order. */
    s->emitters[0].position[0] = 2.35, s->emitters[0].position[1] = 48.86, s->emitters[0].position[2] = 50;
    s->emitters[0].uplink_hz = 14.2497e9;
    s->emitters[0].symbol_rate = 400e3;
    s->emitters[0].rolloff = 0.35;
    s->emitters[1].name = "reference";
    s->emitters[1].position[0] = 4.35, s->emitters[1].position[1] = 50.85, s->emitters[1].position[2] = 80;
    /* Less the 2.3 GHz oscillator this lands at 11.9504 GHz, 400 kHz above the receivers' centre,
       and the signal 300 kHz below it. With widths of 125 and 540 kHz, symbol rate times (1 +
       rolloff), the two bands stay apart inside the 2 MHz recording. */
    s->emitters[1].uplink_hz = 14.2504e9;
    s->emitters[1].level_db = -6;
    s->emitters[1].symbol_rate = 100e3;
    s->emitters[1].rolloff = 0.25;

    s->satellites[0].size = s->satellites[1].size = sizeof s->satellites[0];
    s->satellites[0].name = "west";
    s->satellites[0].motion = CORVANE_SAT_GEO;
    s->satellites[0].longitude = 10;
    s->satellites[0].lo_hz = 2.3e9;
    s->satellites[0].lo_error_hz = 150;
    s->satellites[0].group_delay = 1.2e-6;
    s->satellites[1].name = "east";
    s->satellites[1].motion = CORVANE_SAT_STATE;
    /* In the equatorial plane at 13 degrees east, 42164 km from the Earth's centre; the third
       component stays 0, and the velocity below points north at 3 m/s. */
    s->satellites[1].position[0] = 41083339.4116, s->satellites[1].position[1] = 9484836.2554;
    s->satellites[1].velocity[2] = 3;
    s->satellites[1].lo_hz = 2.3e9;
    s->satellites[1].lo_error_hz = -80;
    s->satellites[1].group_delay = 0.9e-6;

    for (k = 0; k < RECEIVERS; ++k) {
        corvane_receiver* r = &s->receivers[k];
        r->size = sizeof *r;
        r->centre_hz = 11.95e9;
        r->noise = CORVANE_NOISE_SNR;
        r->noise_db = 10;
        r->level_dbfs = -18;
        snprintf(s->outputs[k], sizeof s->outputs[k], "%s/%s", dir, kOutputNames[k]);
        r->output = s->outputs[k];
    }
    s->receivers[0].name = "darmstadt-west";
    s->receivers[0].site[0] = 8.65, s->receivers[0].site[1] = 49.87, s->receivers[0].site[2] = 150;
    /* The first two receivers share a site but listen through different satellites; the third
       shares the second's satellite from another site. */
    s->receivers[0].satellite = 0;
    s->receivers[0].clock_offset = 0.3e-6, s->receivers[0].clock_ppm = 0.02;
    s->receivers[1].name = "darmstadt-east";
    memcpy(s->receivers[1].site, s->receivers[0].site, sizeof s->receivers[0].site);
    s->receivers[1].satellite = 1;
    s->receivers[1].clock_offset = -0.5e-6, s->receivers[1].clock_ppm = -0.03;
    s->receivers[2].name = "madrid-east";
    s->receivers[2].site[0] = -3.70, s->receivers[2].site[1] = 40.42, s->receivers[2].site[2] = 650;
    s->receivers[2].satellite = 1;
    s->receivers[2].clock_offset = 1.1e-6, s->receivers[2].clock_ppm = 0.05;
    /* The one receiver with its noise given as C/N0, so both forms reach printRun. */
    s->receivers[2].noise = CORVANE_NOISE_CN0;
    s->receivers[2].noise_db = 70;

    /* Runs before the fields below, as it would overwrite them with defaults. The fixed seed is
       what lets two runs be compared byte by byte. */
    init(&s->options);
    s->options.use_seed = 1;
    s->options.seed = 4242;
    s->options.threads = 2;
    s->truthCount = LINKS;
    /* The first element's size sets the stride for the whole array, so the others need none. */
    s->truth[0].size = sizeof s->truth[0];
}

static int run(RunFn fn, Setup* s, char* message, size_t size) {
    return fn(&s->scenario, &s->options, s->truth, s->truthCount, message, size);
}

static int exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

/* A size above zero is demanded first, so two missing files (-1 each) or two empty ones do not
   count as the same, and memcmp does not see the null pointer of a file that would not open. */
static int sameFiles(const char* a, const char* b) {
    char *ca, *cb;
    const long na = fileSize(a, &ca), nb = fileSize(b, &cb);
    const int same = na > 0 && na == nb && memcmp(ca, cb, (size_t)na) == 0;
    free(ca);
    free(cb);
    return same;
}

/* ---- refusal rows: one change each, the member the message must name ---- */

static void badEpoch(Setup* s) { s->scenario.epoch = "2026-13-01T00:00:00Z"; }
static void nullEpoch(Setup* s) { s->scenario.epoch = NULL; }
static void nanDuration(Setup* s) { s->scenario.duration = NAN; }
static void badModel(Setup* s) { s->scenario.model = 9; }
static void noEmitters(Setup* s) { s->scenario.emitter_count = 0; }
static void nullReceivers(Setup* s) { s->scenario.receivers = NULL; }
static void oneReceiver(Setup* s) { s->scenario.receiver_count = 1; }
static void zeroCarrier(Setup* s) { s->emitters[1].uplink_hz = 0; }
static void emitterLatitude(Setup* s) { s->emitters[0].position[1] = 91; }
static void badModulation(Setup* s) { s->emitters[0].modulation = 99; }
static void badPulse(Setup* s) { s->emitters[1].pulse = -1; }
/* 3 million symbols a second cannot fit in 2 million samples a second. */
static void wideBand(Setup* s) { s->emitters[0].symbol_rate = 3e6; }
static void badRolloff(Setup* s) { s->emitters[1].rolloff = 1.5; }
/* 6000 km from the centre in the equatorial plane, under the 6378 km equatorial radius. */
static void insideEarth(Setup* s) { s->satellites[1].position[0] = 6000e3, s->satellites[1].position[1] = 0; }
/* 300 km/s, far above escape speed. */
static void kilometres(Setup* s) { s->satellites[1].velocity[2] = 3e5; }
static void badMotion(Setup* s) { s->satellites[0].motion = 5; }
/* The count says 3 while the states pointer is still null. */
static void tableWithoutStates(Setup* s) { s->satellites[0].motion = CORVANE_SAT_TABLE, s->satellites[0].state_count = 3; }
/* 14.2497 - 20 GHz would put the downlink below zero. */
static void negativeDownlink(Setup* s) { s->satellites[0].lo_hz = 20e9; }
static void groupDelay(Setup* s) { s->satellites[1].group_delay = -1e-6; }
static void noSatellite(Setup* s) { s->receivers[0].satellite = 7; }
static void infinitePpm(Setup* s) { s->receivers[2].clock_ppm = INFINITY; }
static void clockSeconds(Setup* s) { s->receivers[1].clock_offset = 5; }
static void zeroCentre(Setup* s) { s->receivers[1].centre_hz = 0; }
static void loudLevel(Setup* s) { s->receivers[1].level_dbfs = 3; }
/* The message calls the member snr_db, because baseSetup chose that form of noise for receiver 0. */
static void nanNoise(Setup* s) { s->receivers[0].noise_db = NAN; }
static void badNoise(Setup* s) { s->receivers[0].noise = 3; }
/* At 150 degrees west the station is 163 degrees of longitude from the satellite at 13 east, on
   the far side of the Earth. */
static void belowHorizon(Setup* s) { s->receivers[2].site[0] = -150; }
static void nullOutput(Setup* s) { s->receivers[1].output = NULL; }
static void sameOutput(Setup* s) { s->receivers[2].output = s->outputs[0]; }
static void smallScenario(Setup* s) { s->scenario.size = (uint32_t)offsetof(corvane_scenario, receiver_count); }
/* Both elements get the same size, so the row tests a size too small and not a mixture. */
static void smallEmitter(Setup* s) { s->emitters[0].size = s->emitters[1].size = 16; }
/* A size that checkVersions expects to be accepted when the whole array shares it; here it differs
   from receiver 0's. */
static void mixedSizes(Setup* s) { s->receivers[1].size = (uint32_t)offsetof(corvane_receiver, noise); }
static void shortTruth(Setup* s) { s->truthCount = LINKS - 1; }
static void smallTruth(Setup* s) { s->truth[0].size = 8; }
static void nanCarrier(Setup* s) { s->emitters[0].carrier_hz = NAN; }
/* A finite offset that moves the band out, so the message is expected under symbol_rate;
   nanCarrier is the row for carrier_hz itself. */
static void carrierOutside(Setup* s) { s->emitters[0].carrier_hz = 900e3; }
static void nanBurst(Setup* s) {
    /* The period is valid, which leaves the NaN length as the one thing to refuse. */
    s->emitters[1].has_bursts = 1;
    s->emitters[1].burst_length = NAN, s->emitters[1].burst_period = 0.02;
}
static void shortPeriod(Setup* s) {
    s->emitters[1].has_bursts = 1;
    /* Bursts of 20 ms cannot repeat every 10 ms. */
    s->emitters[1].burst_length = 0.02, s->emitters[1].burst_period = 0.01;
}
static void noBurstLength(Setup* s) { s->emitters[1].has_bursts = 1, s->emitters[1].burst_period = 0.01; }
static void longRamp(Setup* s) {
    s->emitters[1].has_bursts = 1;
    /* A ramp up and a ramp down take 12 ms, more than the 10 ms burst. */
    s->emitters[1].burst_length = 0.01, s->emitters[1].burst_period = 0.02, s->emitters[1].burst_ramp = 0.006;
}
static void overlappingIntervals(Setup* s) {
    /* The first interval runs from -0.26 to -0.21 s and the second begins at -0.24 s, inside it. */
    s->intervals[0] = -0.26, s->intervals[1] = 0.05, s->intervals[2] = -0.24, s->intervals[3] = 0.01;
    s->emitters[0].has_bursts = 1;
    s->emitters[0].burst_intervals = s->intervals, s->emitters[0].burst_interval_count = 2;
}
static void nullIntervals(Setup* s) { s->emitters[0].has_bursts = 1, s->emitters[0].burst_interval_count = 2; }
static void blockCircular(Setup* s) { s->options.delay_model = CORVANE_DELAY_BLOCK_CIRCULAR; }
static void drift(Setup* s) { s->options.freq_drift_hz_per_s = 1; }

/* Each row pairs a change with text that must occur in the message, which ties the refusal to the
   member that was changed. A new row needs only a function above and an entry here. */
static const struct {
    void (*change)(Setup*);
    const char* names;
} kRefusals[] = {
    {badEpoch, "epoch"},
    {nullEpoch, "epoch"},
    {nanDuration, "duration"},
    {badModel, "model"},
    {noEmitters, "emitters"},
    {nullReceivers, "receivers"},
    {oneReceiver, "receivers"},
    {zeroCarrier, "emitters[1].uplink_hz"},
    {emitterLatitude, "emitters[0].position"},
    {badModulation, "emitters[0].modulation"},
    {badPulse, "emitters[1].pulse"},
    {wideBand, "emitters[0].symbol_rate"},
    {badRolloff, "emitters[1]"},
    {insideEarth, "satellites[1].position"},
    {kilometres, "satellites[1].velocity"},
    {badMotion, "satellites[0].motion"},
    {tableWithoutStates, "satellites[0].states"},
    {negativeDownlink, "satellites[0].lo_hz"},
    {groupDelay, "satellites[1].group_delay"},
    {noSatellite, "receivers[0].satellite"},
    {infinitePpm, "receivers[2].clock_ppm"},
    {clockSeconds, "receivers[1].clock_offset"},
    {zeroCentre, "receivers[1].centre_hz"},
    {loudLevel, "receivers[1].level_dbfs"},
    {nanNoise, "receivers[0].snr_db"},
    {badNoise, "receivers[0].noise"},
    {belowHorizon, "receivers[2]"},
    {nullOutput, "receivers[1].output"},
    {sameOutput, "receivers[2].output"},
    {smallScenario, "scenario.size"},
    {smallEmitter, "emitters[0].size"},
    {mixedSizes, "receivers[1].size"},
    {shortTruth, "truth"},
    {smallTruth, "truth[0].size"},
    {nanCarrier, "emitters[0].carrier_hz"},
    {carrierOutside, "emitters[0].symbol_rate: the band lands"},
    {nanBurst, "emitters[1].bursts"},
    {shortPeriod, "emitters[1].bursts"},
    {noBurstLength, "emitters[1].bursts"},
    {longRamp, "emitters[1].bursts"},
    {overlappingIntervals, "emitters[0].bursts"},
    {nullIntervals, "emitters[0].burst_intervals"},
    {blockCircular, "delay_model"},
    {drift, "freq_drift_hz_per_s"},
};

/* Every row starts from a fresh baseSetup, so changes do not add up, and shares one directory, as
   no row may create a file there. */
static void checkRefusals(RunFn fn, OptionsInitFn init, const char* dir) {
    size_t i;
    int k;
    for (i = 0; i < sizeof kRefusals / sizeof kRefusals[0]; ++i) {
        Setup s;
        char message[512] = "";
        const double untouched = 12345.5;
        baseSetup(&s, init, dir);
        /* A sentinel in the last element, set before the change: a refused call must leave the
           caller's truth alone. 12345.5 is exact in binary, so == is a fair test. */
        s.truth[LINKS - 1].middle.fdoa = untouched;
        kRefusals[i].change(&s);
        /* The status alone would not do, since a row could be refused for some other member. */
        if (run(fn, &s, message, sizeof message) != CORVANE_STATUS_INVALID_ARGUMENT || !strstr(message, kRefusals[i].names)) {
            fprintf(stderr, "refusal row %zu (%s): got '%s'\n", i, kRefusals[i].names, message);
            ++failures;
        }
        for (k = 0; k < RECEIVERS; ++k) CHECK(!exists(s.outputs[k]));
        CHECK(s.truth[LINKS - 1].middle.fdoa == untouched);
    }
    {
        char message[64];
        /* With no scenario at all there must still be a status and a message; the second call has
           no buffer for one. */
        CHECK(fn(NULL, NULL, NULL, 0, message, sizeof message) == CORVANE_STATUS_INVALID_ARGUMENT);
        CHECK(strstr(message, "scenario") != NULL);
        CHECK(fn(NULL, NULL, NULL, 0, NULL, 0) == CORVANE_STATUS_INVALID_ARGUMENT);
    }
}

/* ---- versions: an older caller's smaller structs get the defaults ---- */

/* corvane_emitter and corvane_receiver as a caller built before their
   optional members would have them. */
typedef struct OldEmitter {
    /* Must repeat the leading members of corvane_emitter in order and type; checkVersions compares
       the total size with the offset of rolloff. */
    uint32_t size;
    const char* name;
    double position[3];
    double uplink_hz, level_db, symbol_rate;
} OldEmitter;
typedef struct OldReceiver {
    uint32_t size;
    const char* name;
    double site[3];
    uint32_t satellite;
    double centre_hz, clock_offset, clock_ppm;
    const char* output;
} OldReceiver;

/* The defaults of the optional members, written out. */
static void writeDefaults(Setup* s) {
    int k;
    /* This replaces 0.35 for emitter 0 as well, so the full structs describe what an old caller,
       unable to state a rolloff, gets. */
    for (k = 0; k < EMITTERS; ++k) s->emitters[k].rolloff = 0.25;
    for (k = 0; k < RECEIVERS; ++k) {
        s->receivers[k].noise = CORVANE_NOISE_SNR;
        s->receivers[k].noise_db = 20;
        s->receivers[k].level_dbfs = -20;
    }
}

/* corvane_emitter as a caller built before the carrier offset and bursts
   has it: the members up to stop, packed at that stride, and what follows
   the last one not a member at all. */
typedef struct PreviousEmitter {
    uint32_t size;
    const char* name;
    double position[3];
    double uplink_hz, level_db, symbol_rate, rolloff;
    int32_t modulation, pulse, pulse_symbols, has_rings;
    double apsk_gamma1, apsk_gamma2;
    int32_t has_start, has_stop;
    double start, stop;
} PreviousEmitter;

static void checkPreviousEmitter(RunFn fn, OptionsInitFn init, const Setup* full, const char* dir) {
    enum { PREVIOUS = sizeof(PreviousEmitter) };
    /* The spare room at the end means that reading the last element at its full present size lands
       on the filler, inside the array. */
    unsigned char packed[EMITTERS * PREVIOUS + sizeof(corvane_emitter)];
    char message[512] = "";
    Setup prev;
    int k;
    /* The new members come after the old ones, which keep their places. */
    CHECK(PREVIOUS == offsetof(corvane_emitter, carrier_hz));
    CHECK(offsetof(PreviousEmitter, stop) == offsetof(corvane_emitter, stop));
    CHECK(offsetof(PreviousEmitter, has_rings) == offsetof(corvane_emitter, has_rings));
    baseSetup(&prev, init, dir);
    writeDefaults(&prev);
    /* Filler that is not zero: if the library read a member past the stated size it would get
       garbage instead of a harmless 0, and the outputs would differ or the run be refused. */
    memset(packed, 0xA5, sizeof packed);
    for (k = 0; k < EMITTERS; ++k) {
        corvane_emitter e = prev.emitters[k];
        e.size = PREVIOUS;
        /* Copies the first PREVIOUS bytes, so the elements sit closer together than
           sizeof(corvane_emitter) and the library has to step by the stated size. */
        memcpy(packed + k * PREVIOUS, &e, PREVIOUS);
    }
    prev.scenario.emitters = (const corvane_emitter*)(const void*)packed;
    CHECK(run(fn, &prev, message, sizeof message) == CORVANE_STATUS_OK);
    if (message[0]) fprintf(stderr, "previous emitter: %s\n", message);
    for (k = 0; k < RECEIVERS; ++k) CHECK(sameFiles(full->outputs[k], prev.outputs[k]));
}

/* Runs one scenario three ways, with full, previous and older structs, each into its own
   directory, and expects the same files. The full run comes first as the reference for both
   others. */
static void checkVersions(RunFn fn, OptionsInitFn init, const char* dir, const char* oldDir, const char* prevDir) {
    Setup full, old;
    OldEmitter oe[EMITTERS];
    OldReceiver orx[RECEIVERS];
    int64_t untouched[RECEIVERS] = {-5, -5, -5};
    char message[512] = "";
    int k;
    /* If these fail, the old layouts above no longer end where the optional members begin, and the
       comparisons below mean nothing. */
    CHECK(sizeof(OldEmitter) == offsetof(corvane_emitter, rolloff));
    CHECK(sizeof(OldReceiver) == offsetof(corvane_receiver, noise));

    /* The full structs with the defaults written out. */
    baseSetup(&full, init, dir);
    writeDefaults(&full);
    CHECK(run(fn, &full, message, sizeof message) == CORVANE_STATUS_OK);
    checkPreviousEmitter(fn, init, &full, prevDir);

    /* Uses baseSetup's values without writeDefaults; the optional ones lie past the old sizes and
       are dropped in the copies below. */
    baseSetup(&old, init, oldDir);
    for (k = 0; k < EMITTERS; ++k) {
        const corvane_emitter* e = &old.emitters[k];
        oe[k].size = sizeof oe[k];
        oe[k].name = e->name;
        memcpy(oe[k].position, e->position, sizeof oe[k].position);
        oe[k].uplink_hz = e->uplink_hz, oe[k].level_db = e->level_db, oe[k].symbol_rate = e->symbol_rate;
    }
    for (k = 0; k < RECEIVERS; ++k) {
        const corvane_receiver* r = &old.receivers[k];
        orx[k].size = sizeof orx[k];
        orx[k].name = r->name;
        memcpy(orx[k].site, r->site, sizeof orx[k].site);
        orx[k].satellite = r->satellite;
        orx[k].centre_hz = r->centre_hz, orx[k].clock_offset = r->clock_offset, orx[k].clock_ppm = r->clock_ppm;
        orx[k].output = r->output;
    }
    /* A scenario struct that ends before its optional clip counts. */
    old.scenario.size = (uint32_t)offsetof(corvane_scenario, clipped);
    old.scenario.clipped = untouched; /* past the size: never written through */
    old.scenario.emitters = (const corvane_emitter*)(const void*)oe;
    old.scenario.receivers = (const corvane_receiver*)(const void*)orx;
    /* An options struct that ends before the delay model: the continuous default. */
    old.options.size = (uint32_t)offsetof(corvane_options, delay_model);
    /* Past the stated size, so a nonsense value must go unnoticed. */
    old.options.delay_model = 99;
    /* A newer caller's truth elements, larger than this library's: the stride
       is theirs and the bytes past this library's struct are left alone. */
    {
        struct Wider {
            corvane_link_truth t;
            double extra;
        } wide[LINKS];
        memset(wide, 0, sizeof wide);
        for (k = 0; k < LINKS; ++k) wide[k].extra = -7.5;
        wide[0].t.size = sizeof wide[0];
        CHECK(fn(&old.scenario, &old.options, &wide[0].t, LINKS, message, sizeof message) == CORVANE_STATUS_OK);
        if (failures) fprintf(stderr, "versions: %s\n", message);
        for (k = 0; k < LINKS; ++k) {
            CHECK(wide[k].extra == -7.5);
            /* The elements run receiver by receiver: k = 3 is receiver 1, emitter 1. */
            CHECK(wide[k].t.receiver == (uint32_t)(k / EMITTERS) && wide[k].t.emitter == (uint32_t)(k % EMITTERS));
            /* Bytes and not tolerances: the same input has to give the same truth, bit for bit. */
            CHECK(memcmp(&wide[k].t.first, &full.truth[k].first, sizeof full.truth[k].first) == 0);
            CHECK(memcmp(&wide[k].t.middle, &full.truth[k].middle, sizeof full.truth[k].middle) == 0);
        }
    }
    for (k = 0; k < RECEIVERS; ++k) CHECK(sameFiles(full.outputs[k], old.outputs[k]) && untouched[k] == -5);
}

/* ---- clip counts: a receiver near full scale clips, the others do not ---- */

static void checkClipping(RunFn fn, OptionsInitFn init, const char* dir) {
    Setup s;
    char message[256] = "";
    /* Starts at -1 so that a count of 0 shows the library wrote it. */
    int64_t clipped[RECEIVERS] = {-1, -1, -1};
    baseSetup(&s, init, dir);
    /* 1 dB below full scale leaves little headroom for the peaks of signal plus noise; the other
       two stay at -18. */
    s.receivers[1].level_dbfs = -1;
    s.scenario.clipped = clipped;
    /* No options: the defaults (a drawn seed, the threads that pay). */
    CHECK(fn(&s.scenario, NULL, s.truth, s.truthCount, message, sizeof message) == CORVANE_STATUS_OK);
    /* The seed is drawn anew, so the middle count is only bounded from below and not compared with
       an exact number. */
    CHECK(clipped[0] == 0 && clipped[1] > 1000 && clipped[2] == 0);
}

/* ---- a stop from the progress callback ---- */

static int stopAtOnce(void* user, int64_t done, int64_t total) {
    (void)done;
    (void)total;
    ++*(int*)user;
    return 1;
}

/* Interrupted, and no output passes for a complete recording. */
static void checkStop(RunFn fn, OptionsInitFn init, const char* dir) {
    Setup s;
    char message[256] = "";
    int calls = 0, k;
    baseSetup(&s, init, dir);
    s.options.progress = stopAtOnce;
    s.options.user = &calls;
    CHECK(run(fn, &s, message, sizeof message) == CORVANE_STATUS_INTERRUPTED);
    /* An interrupted run has to explain itself in the message, where a successful one leaves it
       empty. */
    CHECK(calls >= 1 && message[0] != '\0');
    for (k = 0; k < RECEIVERS; ++k) {
        char* c;
        /* Zero accepts an empty file and -1 a missing one; samples on disk would fail. */
        CHECK(fileSize(s.outputs[k], &c) <= 0);
        free(c);
    }
}

/* ---- the run held against the command ---- */

/* The signal moved off its uplink and bursting over a list of intervals, the
   reference bursting periodically: a receiver sees each burst about 0.257 s
   after it is sent, so these fall inside the 0.1 s recordings. */
static void withWaveforms(Setup* s) {
    corvane_emitter* e = &s->emitters[0];
    e->carrier_hz = 150e3;
    e->has_bursts = 1;
    /* With 0.257 s of delay the first burst, -0.26 to -0.22 s, arrives from -0.003 to 0.037 s and
       the second, -0.2 to -0.175 s, from 0.057 to 0.082 s. */
    s->intervals[0] = -0.26, s->intervals[1] = 0.04, s->intervals[2] = -0.2, s->intervals[3] = 0.025;
    e->burst_intervals = s->intervals, e->burst_interval_count = 2;
    e->burst_ramp = 50e-6;
    e = &s->emitters[1];
    e->carrier_hz = -20e3;
    e->has_bursts = 1;
    /* Bursts leave at -0.27, -0.24, -0.21 s and so on, so the first is already under way when the
       recording starts, arriving from about -0.013 to 0.007 s. */
    e->burst_start = -0.27, e->burst_length = 0.02, e->burst_period = 0.03;
}

/* Continues the waveform object, hence the leading comma, and prints nothing for an emitter
   without bursts. */
static void printBursts(const corvane_emitter* e) {
    size_t i;
    if (!e->has_bursts) return;
    /* 17 significant digits bring a double back exactly, so both programs can work from the same
       numbers. */
    printf(", \"bursts\": {\"ramp\": \"%.17gs\", ", e->burst_ramp);
    if (!e->burst_intervals) {
        printf("\"start\": \"%.17gs\", \"length\": \"%.17gs\", \"period\": \"%.17gs\"}", e->burst_start,
               e->burst_length, e->burst_period);
        return;
    }
    printf("\"intervals\": [");
    /* The array is flat: interval i has its start at 2 * i and its length right after. */
    for (i = 0; i < e->burst_interval_count; ++i)
        printf("%s{\"start\": \"%.17gs\", \"length\": \"%.17gs\"}", i ? ", " : "", e->burst_intervals[2 * i],
               e->burst_intervals[2 * i + 1]);
    printf("]}");
}

static void printVec(const char* key, const double* v) { printf("\"%s\": [%.17g, %.17g, %.17g]", key, v[0], v[1], v[2]); }

static void printInstant(const char* key, const corvane_instant_truth* t) {
    /* The arguments have to follow the order of the keys: the values are all printed as doubles,
       so a swap would put one under the wrong name without a warning. */
    printf("\"%s\": {\"time\": %.17g, \"delay_s\": %.17g, \"delay_rate\": %.17g, \"frequency_hz\": %.17g, "
           "\"frequency_rate_hz_per_s\": %.17g, \"delay_geometric_s\": %.17g, \"frequency_geometric_hz\": %.17g, "
           "\"uplink_s\": %.17g, \"downlink_s\": %.17g, \"uplink_doppler_hz\": %.17g, \"downlink_doppler_hz\": %.17g, "
           "\"tdoa_s\": %.17g, \"tdoa_rate\": %.17g, \"fdoa_hz\": %.17g, \"fdoa_rate_hz_per_s\": %.17g, "
           "\"tdoa_geometric_s\": %.17g, \"fdoa_geometric_hz\": %.17g}",
           key, t->time, t->delay, t->delay_rate, t->frequency, t->frequency_rate, t->delay_geometric,
           t->frequency_geometric, t->uplink, t->downlink, t->uplink_doppler, t->downlink_doppler, t->tdoa,
           t->tdoa_rate, t->fdoa, t->fdoa_rate, t->tdoa_geometric, t->fdoa_geometric);
}

/* The scenario in the command's file form and the truth, as one object. */
static void printRun(const Setup* s) {
    int k;
    /* The model is a literal, so it has to change together with the one in baseSetup. Modulation
       and pulse are not printed. */
    printf("{\"scenario\": {\"epoch\": \"%s\", \"duration\": \"%.17gs\", \"sample_rate\": %.17g, \"model\": \"rotating-wgs84\", "
           "\"seed\": %u, \"emitters\": [",
           s->scenario.epoch, s->scenario.duration, s->scenario.sample_rate, s->options.seed);
    for (k = 0; k < EMITTERS; ++k) {
        const corvane_emitter* e = &s->emitters[k];
        printf("%s{\"name\": \"%s\", ", k ? ", " : "", e->name);
        printVec("position", e->position);
        printf(", \"uplink_hz\": %.17g, \"level_db\": %.17g, \"waveform\": {\"symbol_rate\": %.17g, "
               "\"rolloff\": %.17g, \"carrier_hz\": %.17g",
               e->uplink_hz, e->level_db, e->symbol_rate, e->rolloff, e->carrier_hz);
        printBursts(e);
        printf("}}");
    }
    printf("], \"satellites\": [");
    for (k = 0; k < SATELLITES; ++k) {
        const corvane_satellite* t = &s->satellites[k];
        printf("%s{\"name\": \"%s\", ", k ? ", " : "", t->name);
        if (t->motion == CORVANE_SAT_GEO) {
            printf("\"geo\": %.17g", t->longitude);
        } else {
            printVec("position", t->position);
            printf(", ");
            printVec("velocity", t->velocity);
        }
        printf(", \"lo_hz\": %.17g, \"lo_error_hz\": %.17g, \"group_delay\": \"%.17gs\"}", t->lo_hz, t->lo_error_hz,
               t->group_delay);
    }
    printf("], \"receivers\": [");
    for (k = 0; k < RECEIVERS; ++k) {
        const corvane_receiver* r = &s->receivers[k];
        printf("%s{\"name\": \"%s\", ", k ? ", " : "", r->name);
        printVec("site", r->site);
        /* The noise key follows the form chosen: cn0_dbhz for receiver 2, snr_db for the others.
           The output is printed without its directory. */
        printf(", \"satellite\": %u, \"centre_hz\": %.17g, \"clock_offset\": \"%.17gs\", \"clock_ppm\": %.17g, "
               "\"%s\": %.17g, \"level_dbfs\": %.17g, \"output\": \"%s\"}",
               r->satellite, r->centre_hz, r->clock_offset, r->clock_ppm,
               r->noise == CORVANE_NOISE_CN0 ? "cn0_dbhz" : "snr_db", r->noise_db, r->level_dbfs,
               kOutputNames[k]);
    }
    printf("]}, \"truth\": [");
    for (k = 0; k < LINKS; ++k) {
        printf("%s{\"receiver\": %u, \"emitter\": %u, ", k ? ", " : "", s->truth[k].receiver, s->truth[k].emitter);
        printInstant("first", &s->truth[k].first);
        printf(", ");
        printInstant("middle", &s->truth[k].middle);
        printf("}");
    }
    printf("]}\n");
}

int main(int argc, char** argv) {
    void* lib;
    RunFn fn;
    OptionsInitFn init;
    Setup s;
    /* Not empty at first, so the check after the last run shows that success clears the message. */
    char message[512] = "x";
    char refusals[300], full[300], old[300], previous[300], stopped[300], loud[300];
    int k;
    if (argc < 3) return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)(&fn) = dlsym(lib, "corvane_run_scenario");
    *(void**)(&init) = dlsym(lib, "corvane_options_init");
    if (!fn || !init) {
        fprintf(stderr, "corvane_run_scenario or corvane_options_init not exported\n");
        return 1;
    }
    snprintf(refusals, sizeof refusals, "%s/refused", argv[2]);
    snprintf(full, sizeof full, "%s/defaults", argv[2]);
    snprintf(old, sizeof old, "%s/older", argv[2]);
    snprintf(previous, sizeof previous, "%s/previous", argv[2]);
    snprintf(stopped, sizeof stopped, "%s/stopped", argv[2]);
    snprintf(loud, sizeof loud, "%s/loud", argv[2]);
    /* mkdir fails on a directory that already exists, so leftovers of an earlier run show up as a
       failed check. */
    CHECK(mkdir(refusals, 0700) == 0 && mkdir(full, 0700) == 0 && mkdir(old, 0700) == 0 && mkdir(previous, 0700) == 0 &&
          mkdir(stopped, 0700) == 0 &&
          mkdir(loud, 0700) == 0);

    checkRefusals(fn, init, refusals);
    checkVersions(fn, init, full, old, previous);
    checkStop(fn, init, stopped);
    checkClipping(fn, init, loud);

    baseSetup(&s, init, argv[2]);
    withWaveforms(&s);
    CHECK(run(fn, &s, message, sizeof message) == CORVANE_STATUS_OK);
    CHECK(message[0] == '\0');
    for (k = 0; k < RECEIVERS; ++k) {
        char* c;
        /* 0.1 s at 2 MHz is 200000 samples of 4 bytes; the pauses between bursts must not shorten
           the file. */
        CHECK(fileSize(s.outputs[k], &c) == 4 * 200000);
        free(c);
    }
    printRun(&s);
    dlclose(lib);
    if (failures) fprintf(stderr, "scenario host: %d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
