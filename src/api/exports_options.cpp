// The options struct and the corvane_ entry points of the jobs without
// positions; the others sit beside their plain exports.
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "api/option_calls.h"
#include "corvane_ext.h"
#include "dsp/random.h"
#include "generators/generators.h"
#include "generators/noise.h"

namespace corvane {

namespace {

// Truncates to fit and always terminates: with size 8 and a 20-character text, 7 characters are
// copied and the terminator goes to index 7. The zero test comes first because size - 1 would wrap
// round.
void writeMessage(char* message, size_t size, const std::string& text) {
    if (message == nullptr || size == 0) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// Keeps the public codes independent of the internal enum's numbering. A value outside the enum
// falls out of the switch and counts as internal.
int32_t codeOf(Status::Code c) {
    switch (c) {
        case Status::Code::Ok: return CORVANE_STATUS_OK;
        case Status::Code::InvalidArgument: return CORVANE_STATUS_INVALID_ARGUMENT;
        case Status::Code::FileError: return CORVANE_STATUS_FILE_ERROR;
        case Status::Code::ResourceError: return CORVANE_STATUS_RESOURCE_ERROR;
        case Status::Code::Interrupted: return CORVANE_STATUS_INTERRUPTED;
        case Status::Code::Internal: return CORVANE_STATUS_INTERNAL;
    }
    return CORVANE_STATUS_INTERNAL;
}

// A CORVANE_DATATYPE_* already checked.
SampleFormat formatOf(int32_t datatype) {
    return datatype == CORVANE_DATATYPE_CF32_LE ? SampleFormat::Cf32Le
           : datatype == CORVANE_DATATYPE_CI8   ? SampleFormat::Ci8
                                                : SampleFormat::Ci16Le;
}

// The caller's struct, as far as its size says; defaults beyond.
corvane_options readOptions(const corvane_options* given) {
    // Starts from the defaults and overlays the caller's leading bytes, so a program built against
    // a shorter struct keeps the defaults for members it does not know.
    corvane_options o;
    corvane_options_init(&o);
    // A size too small to cover the size member itself is treated like a null pointer: all
    // defaults, no error.
    if (given != nullptr && given->size >= sizeof(uint32_t)) {
        // The smaller size wins both ways: a longer struct from a newer caller is cut at the
        // members known here.
        const size_t n = std::min<size_t>(given->size, sizeof o);
        std::memcpy(&o, given, n);
        o.size = sizeof o;
    }
    return o;
}

Status check(const corvane_options& o, const std::vector<double>& offsets) {
    if (o.delay_model != CORVANE_DELAY_CONTINUOUS && o.delay_model != CORVANE_DELAY_BLOCK_CIRCULAR)
        return Status::invalid("the delay model is neither continuous nor block-circular");
    if (!std::isfinite(o.freq_drift_hz_per_s)) return Status::invalid("the drift is not a finite number");
    if (o.threads < 0) return Status::invalid("the thread count is negative");
    // A range test, which relies on ci16_le and ci8 being the lowest and highest codes. formatOf
    // depends on it, since it turns anything it does not recognise into ci16_le.
    if (o.datatype < CORVANE_DATATYPE_CI16_LE || o.datatype > CORVANE_DATATYPE_CI8)
        return Status::invalid("the datatype is none of ci16_le, cf32_le and ci8");
    if (o.input_datatype < CORVANE_DATATYPE_CI16_LE || o.input_datatype > CORVANE_DATATYPE_CI8)
        return Status::invalid("the input datatype is none of ci16_le, cf32_le and ci8");
    if (o.delay_model == CORVANE_DELAY_BLOCK_CIRCULAR) {
        if (o.freq_drift_hz_per_s != 0) return Status::invalid("the block-circular model has no drift");
        // Tests for a fractional part: 12.5 truncates to 12 and is refused, -3.0 passes. A
        // non-finite offset is not judged here and goes on to the job.
        for (double f : offsets)
            if (std::isfinite(f) && std::trunc(f) != f)
                return Status::invalid("the block-circular model applies frequency offsets in whole hertz");
    }
    return Status::ok();
}

}  // namespace

int32_t runWithOptions(const corvane_options* options, const std::vector<double>& offsets, char* message,
                       size_t messageSize, const std::function<Status(const JobOptions&)>& job) {
    Status s;
    try {
        const corvane_options o = readOptions(options);
        // Nothing runs unless the options pass; a refusal skips the job and goes straight to the
        // message and code.
        s = check(o, offsets);
        if (s) {
            // Built even when no seed is wanted, so that it outlives the job that may point to it;
            // use_seed alone decides whether it is used.
            SeededSource seeds(o.seed);
            JobOptions j;
            if (o.use_seed) j.seeds = &seeds;
            j.threads = o.threads;
            j.delayModel = o.delay_model == CORVANE_DELAY_BLOCK_CIRCULAR ? DelayModel::BlockCircular
                                                                         : DelayModel::Continuous;
            j.freqDriftHzPerSecond = o.freq_drift_hz_per_s;
            j.storage.format = formatOf(o.datatype);
            // The C callback returns 0 to carry on, while a ProgressFn returns true for that,
            // hence the comparison. The captured o is the local copy of the options, alive until
            // the job is done.
            if (o.progress)
                j.progress = [&o](int64_t done, int64_t total) { return o.progress(o.user, done, total) == 0; };
            s = job(j);
        }
    } catch (const std::bad_alloc&) {
        s = Status::resource("out of memory");
    } catch (const std::exception& e) {
        s = Status::internal(e.what());
    } catch (...) {
        s = Status::internal("an unexpected failure");
    }
    // Success writes an empty string, so a buffer reused between calls does not keep an earlier
    // failure's text.
    if (!s) writeMessage(message, messageSize, s.message());
    else writeMessage(message, messageSize, "");
    return codeOf(s.code());
}

// Used where a null pointer is found before runWithOptions is reached; the options are not looked
// at in that case.
int32_t refuseNull(char* message, size_t messageSize) {
    writeMessage(message, messageSize, "a position, offset or output pointer is null");
    return CORVANE_STATUS_INVALID_ARGUMENT;
}

}  // namespace corvane

using namespace corvane;

extern "C" {

void corvane_options_init(corvane_options* options) {
    if (options == nullptr) return;
    *options = corvane_options{};
    // readOptions trusts this member to tell how much of the struct may be read, so it has to be
    // set before the struct is passed on.
    options->size = sizeof(corvane_options);
    options->delay_model = CORVANE_DELAY_CONTINUOUS;
}

int32_t corvane_pair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                     double df, int32_t snr2Db, int32_t snr1Db, const corvane_options* options, char* message,
                     size_t messageSize) {
    // The single offset df is listed so that a fractional value is refused under the
    // block-circular model before any work starts.
    return runWithOptions(options, {df}, message, messageSize, [&](const JobOptions& o) {
        return generatePair(file1, file2, sampleRate, durationMs, dt, df, snr2Db, snr1Db, o);
    });
}

int32_t corvane_shift(const char* inFile, const char* outFile, int64_t sampleRate, double dt, double df,
                      const corvane_options* options, char* message, size_t messageSize) {
    return runWithOptions(options, {df}, message, messageSize, [&](const JobOptions& o) {
        // The input format is not part of JobOptions, so the caller's struct is read a second
        // time. By then check has accepted input_datatype, because this lambda runs only after it.
        return shiftRecording(inFile, outFile, sampleRate, dt, df, o, formatOf(readOptions(options).input_datatype));
    });
}

int32_t corvane_noise(const char* outFile, int64_t sampleRate, int32_t durationMs, int32_t sigma,
                      const corvane_options* options, char* message, size_t messageSize) {
    return runWithOptions(options, {}, message, messageSize, [&](const JobOptions& o) {
        return generateNoise(outFile, sampleRate, durationMs, sigma, o);
    });
}

}  // extern "C"
