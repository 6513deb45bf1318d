// The signal generators' C exports: thin wrappers over the internal jobs.
// Null position or output pointers make a call return without writing.
#include <functional>
#include <vector>

#include "api/export_guard.h"
#include "api/option_calls.h"
#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generators.h"

using namespace corvane;

namespace {

// Reads three consecutive doubles without a null test, so the jobs below call it only inside the
// lambda they hand to the runner, after allSet has passed the pointer.
GeoPosition geo(const double* p) { return {p[0], p[1], p[2]}; }
EcefPosition ecef(const double* p) { return {p[0], p[1], p[2]}; }

// Copies a job's reported values to the caller's array when it goes.
struct Reported {
    // Holds a lambda that captures by reference, so whatever it reads must be declared before the
    // Reported object and so be destroyed after it.
    std::function<void()> copy;
    // Runs once the job's return value has been formed, and also while an exception unwinds, so
    // the caller's array is filled before a guard further out catches the failure.
    ~Reported() { copy(); }
};

// Takes pointers of mixed types as const void* in a braced list. File names are not put in these
// lists; they go to the job as given.
bool allSet(std::initializer_list<const void*> pointers) {
    for (const void* p : pointers)
        if (p == nullptr) return false;
    return true;
}

// Runs a job with the OS seeds, or with a seeded source.
template <class Job>
void run(const uint32_t* seed, Job&& job) {
    // The one-argument guarded swallows an exception, and the job's Status is dropped too, so
    // callers of the plain exports get no sign of failure from the call itself.
    guarded([&] {
        JobOptions o;
        if (seed) {
            // The source lives on this block's stack and o.seeds only points to it, so the job has
            // to run inside the block, before the source is destroyed.
            SeededSource seeds(*seed);
            o.seeds = &seeds;
            job(o);
        } else {
            // With o.seeds left null, a job that takes its source through seedsOf falls back to
            // the operating system's.
            job(o);
        }
    });
}

// The plain exports' runner: `seed` or the OS seeds, nothing reported.
struct Plain {
    // A pointer rather than a value, so that null can mean no seed and every uint32_t, zero
    // included, stays usable as one. It refers to the export's own parameter, which lives until
    // the call returns.
    const uint32_t* seed;
    void operator()(const std::function<Status(const JobOptions&)>& job) const { run(seed, job); }
};

// The corvane_ entry points' runner: the caller's options, a status code.
struct WithOptions {
    const corvane_options* options;
    // Handed to runWithOptions only for the whole-hertz rule of the block-circular model; the job
    // receives its offsets separately.
    std::vector<double> offsets;
    char* message;
    size_t messageSize;
    // Set by operator(), and so meaningful only if the job function got as far as calling the
    // runner; result() tells the two cases apart by its argument.
    int32_t code = CORVANE_STATUS_OK;
    // Not const, unlike Plain's, because it stores the code. The runner therefore has to reach the
    // job functions as an lvalue, or the code would be left in a temporary.
    void operator()(const std::function<Status(const JobOptions&)>& job) {
        code = runWithOptions(options, offsets, message, messageSize, job);
    }
    // The job function is called in the argument, so it has finished and code is set before this
    // body reads it. A false argument means a null pointer stopped the call before the runner was
    // used, and the refusal is reported instead.
    int32_t result(bool ran) { return ran ? code : refuseNull(message, messageSize); }
};

// Each job's pointers checked, its arguments converted and the job run by
// runner; false, with nothing run, for a null pointer.
template <class Runner>
bool satSignal(const double* sat1, const double* sat2, const double* station1, const double* station2,
               const double* emitter, int64_t sampleRate, int32_t durationMs, const char* file1,
               const char* file2, double* delayOut, Runner&& runner) {
    // The pointers are tested before the runner is called, because the lambda dereferences them
    // all. A false here becomes a silent return in the plain exports and an invalid-argument code
    // in the corvane_ ones.
    if (!allSet({sat1, sat2, station1, station2, emitter, delayOut})) return false;
    // Capturing by reference is enough, since both runners call the job before they return and the
    // parameters are still alive.
    runner([&](const JobOptions& o) {
        // The single delay is bound straight to the caller's double, so the job writes there
        // directly and no Reported copy is needed.
        return generateSatPair(ecef(sat1), ecef(sat2), geo(station1), geo(station2), geo(emitter), sampleRate, durationMs,
                        file1, file2, *delayOut, o);
    });
    return true;
}

// The same pattern for three channels. Channel 1 has no entry of its own in the arrays: element 0
// of freqOffsets and delaysOut belongs to channel 2 and element 1 to channel 3.
template <class Runner>
bool satSignals(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                const double* station2, const double* station3, const double* emitter, int64_t sampleRate,
                int32_t durationMs, int32_t jitterUs, const double* freqOffsets, const char* file1,
                const char* file2, const char* file3, double* delaysOut, Runner&& runner) {
    if (!allSet({sat1, sat2, sat3, station1, station2, station3, emitter, freqOffsets, delaysOut})) return false;
    runner([&](const JobOptions& o) {
        // The arrays are built inside the job lambda, so they last for the whole job, and index 0
        // to 2 names the same channel in sats, stations and files.
        const EcefPosition sats[3] = {ecef(sat1), ecef(sat2), ecef(sat3)};
        const GeoPosition stations[3] = {geo(station1), geo(station2), geo(station3)};
        const char* const files[3] = {file1, file2, file3};
        // What the job reports reaches the caller however it ends; what it
        // leaves unset stays as the caller had it.
        ChannelPair delays{delaysOut[0], delaysOut[1]};
        // Declared after delays and before the job call: the copy must run while delays still
        // exists, and it must be in place if the job throws.
        const Reported back{[&] {
            delaysOut[0] = delays.channel2;
            delaysOut[1] = delays.channel3;
        }};
        return generateSatTriple(sats, stations, geo(emitter), sampleRate, durationMs, jitterUs,
                                 {freqOffsets[0], freqOffsets[1]}, files, delays, o);
    });
    return true;
}

// Adds a second emitter with its own sample rate and files. The offsets and delays become four
// values: elements 0 and 1 are the measured set's channels 2 and 3, elements 2 and 3 the reference
// set's.
template <class Runner>
bool satSignalsWithRef(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                       const double* station2, const double* station3, const double* emitter,
                       const double* refEmitter, int64_t sampleRate, int64_t refSampleRate, int32_t durationMs,
                       int32_t jitterUs, const double* freqOffsets, const char* file1, const char* file2,
                       const char* file3, const char* refFile1, const char* refFile2, const char* refFile3,
                       double* delaysOut, Runner&& runner) {
    // freqOffsets and delaysOut are tested only for null; the caller must supply four elements in
    // each, as their length cannot be seen from here.
    if (!allSet({sat1, sat2, sat3, station1, station2, station3, emitter, refEmitter, freqOffsets, delaysOut}))
        return false;
    runner([&](const JobOptions& o) {
        const EcefPosition sats[3] = {ecef(sat1), ecef(sat2), ecef(sat3)};
        const GeoPosition stations[3] = {geo(station1), geo(station2), geo(station3)};
        const char* const files[3] = {file1, file2, file3};
        const char* const refFiles[3] = {refFile1, refFile2, refFile3};
        const SetPair offsets{{freqOffsets[0], freqOffsets[1]}, {freqOffsets[2], freqOffsets[3]}};
        // Seeded from the caller's array so that a value the job never sets is written back
        // unchanged.
        SetPair delays{{delaysOut[0], delaysOut[1]}, {delaysOut[2], delaysOut[3]}};
        // The indices here mirror those used to fill delays above; changing one order without the
        // other would swap sets or channels.
        const Reported back{[&] {
            delaysOut[0] = delays.measured.channel2;
            delaysOut[1] = delays.measured.channel3;
            delaysOut[2] = delays.reference.channel2;
            delaysOut[3] = delays.reference.channel3;
        }};
        return generateSatTripleWithRef(sats, stations, geo(emitter), geo(refEmitter), sampleRate,
                                        refSampleRate, durationMs, jitterUs, offsets, files, refFiles, delays, o);
    });
    return true;
}

}  // namespace

extern "C" {

// The plain exports return void, so a null pointer, a refused argument and a failed job all look
// the same to the caller.
void genSatSignal(const double* sat1, const double* sat2, const double* station1, const double* station2,
                  const double* emitter, int64_t sampleRate, int32_t durationMs, const char* file1,
                  const char* file2, double* delayOut) {
    satSignal(sat1, sat2, station1, station2, emitter, sampleRate, durationMs, file1, file2, delayOut, Plain{nullptr});
}

void genSatSignalSeeded(const double* sat1, const double* sat2, const double* station1, const double* station2,
                        const double* emitter, int64_t sampleRate, int32_t durationMs, const char* file1,
                        const char* file2, double* delayOut, uint32_t seed) {
    // Taking the address of the by-value seed is fine here because the job is over before this
    // function returns.
    satSignal(sat1, sat2, station1, station2, emitter, sampleRate, durationMs, file1, file2, delayOut, Plain{&seed});
}

void genSatSignals(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                   const double* station2, const double* station3, const double* emitter, int64_t sampleRate,
                   int32_t durationMs, int32_t jitterUs, const double* freqOffsets, const char* file1,
                   const char* file2, const char* file3, double* delaysOut) {
    satSignals(sat1, sat2, sat3, station1, station2, station3, emitter, sampleRate, durationMs, jitterUs,
               freqOffsets, file1, file2, file3, delaysOut, Plain{nullptr});
}

void genSatSignalsSeeded(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                         const double* station2, const double* station3, const double* emitter,
                         int64_t sampleRate, int32_t durationMs, int32_t jitterUs, const double* freqOffsets,
                         const char* file1, const char* file2, const char* file3, double* delaysOut,
                         uint32_t seed) {
    satSignals(sat1, sat2, sat3, station1, station2, station3, emitter, sampleRate, durationMs, jitterUs,
               freqOffsets, file1, file2, file3, delaysOut, Plain{&seed});
}

void genSatSignalsWithRef(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                          const double* station2, const double* station3, const double* emitter,
                          const double* refEmitter, int64_t sampleRate, int64_t refSampleRate,
                          int32_t durationMs, int32_t jitterUs, const double* freqOffsets, const char* file1,
                          const char* file2, const char* file3, const char* refFile1, const char* refFile2,
                          const char* refFile3, double* delaysOut) {
    satSignalsWithRef(sat1, sat2, sat3, station1, station2, station3, emitter, refEmitter, sampleRate,
                      refSampleRate, durationMs, jitterUs, freqOffsets, file1, file2, file3, refFile1, refFile2,
                      refFile3, delaysOut, Plain{nullptr});
}

void genSatSignalsWithRefSeeded(const double* sat1, const double* sat2, const double* sat3,
                                const double* station1, const double* station2, const double* station3,
                                const double* emitter, const double* refEmitter, int64_t sampleRate,
                                int64_t refSampleRate, int32_t durationMs, int32_t jitterUs,
                                const double* freqOffsets, const char* file1, const char* file2,
                                const char* file3, const char* refFile1, const char* refFile2,
                                const char* refFile3, double* delaysOut, uint32_t seed) {
    satSignalsWithRef(sat1, sat2, sat3, station1, station2, station3, emitter, refEmitter, sampleRate,
                      refSampleRate, durationMs, jitterUs, freqOffsets, file1, file2, file3, refFile1, refFile2,
                      refFile3, delaysOut, Plain{&seed});
}

// No positions or output pointers are involved, so this goes to run directly without allSet.
void genSignalsWithDtDf(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                        double df, int32_t snr2Db, int32_t snr1Db) {
    // The level for file 2 comes before the one for file 1, here and in generatePair's call. Both
    // are int32_t, so a swapped pair would compile unnoticed.
    run(nullptr, [&](const JobOptions& o) { generatePair(file1, file2, sampleRate, durationMs, dt, df, snr2Db, snr1Db, o); });
}

void genSignalsWithDtDfSeeded(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs,
                              double dt, double df, int32_t snr2Db, int32_t snr1Db, uint32_t seed) {
    run(&seed, [&](const JobOptions& o) { generatePair(file1, file2, sampleRate, durationMs, dt, df, snr2Db, snr1Db, o); });
}

// Default options are enough for this job, so it calls guarded itself instead of going through
// run.
void genSignalWithDtDf(const char* inFile, const char* outFile, int64_t sampleRate, double dt, double df) {
    guarded([&] { shiftRecording(inFile, outFile, sampleRate, dt, df, {}); });
}

int32_t corvane_sat_signal(const double* sat1, const double* sat2, const double* station1, const double* station2,
                           const double* emitter, int64_t sampleRate, int32_t durationMs, const char* file1,
                           const char* file2, double* delayOut, const corvane_options* options, char* message,
                           size_t messageSize) {
    // Empty offsets: this signal takes no frequency offsets, so the whole-hertz rule has nothing
    // to test. The member code is left out of the braces and keeps its OK default.
    WithOptions runner{options, {}, message, messageSize};
    // The runner is passed by name, so Runner deduces to a reference and the code lands in this
    // very object.
    return runner.result(
        satSignal(sat1, sat2, station1, station2, emitter, sampleRate, durationMs, file1, file2, delayOut, runner));
}

int32_t corvane_sat_signals(const double* sat1, const double* sat2, const double* sat3, const double* station1,
                            const double* station2, const double* station3, const double* emitter,
                            int64_t sampleRate, int32_t durationMs, int32_t jitterUs, const double* freqOffsets,
                            const char* file1, const char* file2, const char* file3, double* delaysOut,
                            const corvane_options* options, char* message, size_t messageSize) {
    // Tested ahead of satSignals' own check because the next line already reads the array.
    if (freqOffsets == nullptr) return refuseNull(message, messageSize);
    // Braces make this a list of two values. For example, offsets 100 and 12.5 run under the
    // continuous model, while the block-circular one refuses the call because of 12.5.
    WithOptions runner{options, {freqOffsets[0], freqOffsets[1]}, message, messageSize};
    return runner.result(satSignals(sat1, sat2, sat3, station1, station2, station3, emitter, sampleRate, durationMs,
                                    jitterUs, freqOffsets, file1, file2, file3, delaysOut, runner));
}

int32_t corvane_sat_signals_with_ref(const double* sat1, const double* sat2, const double* sat3,
                                     const double* station1, const double* station2, const double* station3,
                                     const double* emitter, const double* refEmitter, int64_t sampleRate,
                                     int64_t refSampleRate, int32_t durationMs, int32_t jitterUs,
                                     const double* freqOffsets, const char* file1, const char* file2,
                                     const char* file3, const char* refFile1, const char* refFile2,
                                     const char* refFile3, double* delaysOut, const corvane_options* options,
                                     char* message, size_t messageSize) {
    // The runner copies four elements on the next line, before satSignalsWithRef can test the
    // pointer.
    if (freqOffsets == nullptr) return refuseNull(message, messageSize);
    // The reference set's offsets are included, so a fractional value in either set is refused
    // under the block-circular model.
    WithOptions runner{options, {freqOffsets[0], freqOffsets[1], freqOffsets[2], freqOffsets[3]}, message,
                       messageSize};
    return runner.result(satSignalsWithRef(sat1, sat2, sat3, station1, station2, station3, emitter, refEmitter,
                                           sampleRate, refSampleRate, durationMs, jitterUs, freqOffsets, file1,
                                           file2, file3, refFile1, refFile2, refFile3, delaysOut, runner));
}

}  // extern "C"
