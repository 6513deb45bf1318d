// The signal generators as internal jobs: the C exports and the command call
// these. Each reports what went wrong; delays are written before any file is
// touched.
#pragma once

#include <cstdint>

#include "core/job_options.h"
#include "core/status.h"
#include "dsp/waveform_synth.h"
#include "geometry/geodesy.h"

namespace corvane {

// Channels 2 and 3 of a three-station set: their delays (seconds) or
// frequency offsets (hertz); channel 1 is the set's reference.
struct ChannelPair {
    double channel2 = 0;
    double channel3 = 0;
};

// The two sets of the generator with a reference set.
struct SetPair {
    ChannelPair measured;
    ChannelPair reference;
};

// A waveform other than the exports' QPSK (modulation, symbol rate, carrier,
// bursts) at RMS `amplitude` while on; under the continuous delay model only.
struct WaveformSignal {
    WaveformSpec spec;
    double amplitude = 0;
};

// Two stations; delayOut = -pathDelayDifference. Station 2's copy is shifted
// by +120 Hz; both files carry noise 10 dB below the signal.
Status generateSatPair(const EcefPosition& sat1, const EcefPosition& sat2, const GeoPosition& station1,
                       const GeoPosition& station2, const GeoPosition& emitter, int64_t sampleRate,
                       int32_t durationMs, const char* file1, const char* file2, double& delayOut,
                       const JobOptions& options);

// Three stations without noise; delaysOut receives channels 2 and 3's.
// With a waveform, every channel carries it instead of the exports' QPSK.
Status generateSatTriple(const EcefPosition sats[3], const GeoPosition stations[3], const GeoPosition& emitter,
                         int64_t sampleRate, int32_t durationMs, int32_t jitterUs, const ChannelPair& freqOffsets,
                         const char* const files[3], ChannelPair& delaysOut, const JobOptions& options,
                         const WaveformSignal* waveform = nullptr);

// Reference set first (refEmitter, refSampleRate, freqOffsets.reference, no
// jitter), then the measured set; delaysOut as the export documents. A
// waveform goes into both sets.
Status generateSatTripleWithRef(const EcefPosition sats[3], const GeoPosition stations[3],
                                const GeoPosition& emitter, const GeoPosition& refEmitter, int64_t sampleRate,
                                int64_t refSampleRate, int32_t durationMs, int32_t jitterUs,
                                const SetPair& freqOffsets, const char* const files[3],
                                const char* const refFiles[3], SetPair& delaysOut, const JobOptions& options,
                                const WaveformSignal* waveform = nullptr);

// A pair with given dt and df; snr2Db belongs to file 2.
Status generatePair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                    double df, int32_t snr2Db, int32_t snr1Db, const JobOptions& options);

// A pair of any waveform (modulation, symbol rate, carrier, bursts) at RMS
// `amplitude` while on, each file's noise its SNR below that power; under
// the continuous delay model only.
Status generateWaveformPair(const char* file1, const char* file2, int64_t sampleRate, int32_t durationMs, double dt,
                            double df, int32_t snr2Db, int32_t snr1Db, const WaveformSpec& waveform,
                            double amplitude, const JobOptions& options);

// dt and df applied to an existing recording, read in its stored format at
// that format's own precision (a cf32_le input as floats, not rounded to
// int16); a cf32_le sample that is not a finite number is refused.
Status shiftRecording(const char* inFile, const char* outFile, int64_t sampleRate, double dt, double df,
                      const JobOptions& options, SampleFormat inputFormat = SampleFormat::Ci16Le);

}  // namespace corvane
