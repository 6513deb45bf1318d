// A campaign in one file: satellites, stations, emitters, rates, duration,
// jitter, offsets and output names. Two stations give a noisy pair with the
// fixed +120 Hz offset; three give noise-free channel sets, with a reference
// set when a reference emitter is named.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job_options.h"
#include "dsp/waveform_synth.h"
#include "geometry/geodesy.h"
#include "samples/sample_formats.h"

namespace corvane::cli {

// A two-station scenario with its SNR or frequency offset chosen (keys
// "snr", "frequency_offset"): a recording pair with the geometric delay
// instead of the fixed +120 Hz and 10 dB.
struct PairSettings {
    std::array<int32_t, 2> snrDb{10, 10};  // station 1, station 2
    double frequencyOffset = 120.0;        // of station 2, Hz (whole under the block-circular model)
};

struct Scenario {
    std::string description;
    int64_t sampleRate = 0;
    int32_t durationMs = 0;
    std::vector<EcefPosition> satellites;  // satellite k serves station k
    std::vector<GeoPosition> stations;     // 2 or 3; station 1 is the reference
    GeoPosition emitter{};
    int32_t jitterUs = 0;                      // three stations only
    std::array<double, 2> frequencyOffsets{};  // channels 2 and 3, three stations only
    std::optional<GeoPosition> referenceEmitter;
    std::optional<int64_t> referenceSampleRate;
    std::array<double, 2> referenceFrequencyOffsets{};
    std::vector<std::string> outputs;           // relative names go into the output folder
    std::vector<std::string> referenceOutputs;  // with a reference emitter
    std::optional<uint32_t> seed;
    std::optional<PairSettings> pair;  // two stations only
    DelayModel delayModel = DelayModel::Continuous;  // key "delay_model"
    // Key "waveform" (the object of physical emitters, its carrier_hz from
    // the recordings' centre, no level_db); none: the exports' QPSK at rate/4.
    std::optional<WaveformSpec> waveform;
    std::optional<SampleFormat> format;  // of the files written; ci16_le when not given
    // The text each position was given as, for reports.
    std::vector<std::string> satelliteText;
};

// Two geostationary satellites 3 degrees apart, stations in central Germany
// and central Spain, an emitter near Paris: 200 ms at 10 Msps.
Scenario defaultScenario();

// Reads a scenario; messages name the file and the key. Unknown keys are
// refused, so that a misspelt one is not silently ignored.
Scenario readScenario(const std::string& path);
// The file's JSON, for a caller that tells station from physical scenarios.
nlohmann::json readScenarioJson(const std::string& path);
Scenario scenarioFromJson(const nlohmann::json& j, const std::string& where);

// Fills the output names a scenario left out and checks that its parts fit
// together; `where` prefixes messages.
void completeScenario(Scenario& s, const std::string& where);

// The scenario as a file would give it, for --show.
nlohmann::json scenarioToJson(const Scenario& s);

}  // namespace corvane::cli
