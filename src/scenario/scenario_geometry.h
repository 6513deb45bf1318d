// The geometry of a physical scenario: every satellite's motion, every
// (receiver, emitter) link, the ground truth and the smooth fits that the
// signal chain reads.
//
// Times are true times in seconds from the epoch. Receiver r takes sample n
// at true time (n / fs - delta_r) / (1 + eps_r) (link_model.h), so each
// receiver's clock reads the epoch at its first sample. The truth is given at
// the true times at which receiver 1 (index 0) takes its first and middle
// sample (n = 0 and n = N / 2, N = round(duration fs)); all receivers and
// emitters at the same instant.
#pragma once

#include <memory>
#include <vector>

#include "geometry/link_fits.h"
#include "geometry/link_truth.h"
#include "scenario/physical_scenario.h"
#include "scenario/scenario_error.h"
#include "scenario/utc_time.h"

namespace corvane {

struct LinkTruth {
    LinkState first, middle;          // delay, rates, frequency: geometric, with the transponder, as recorded
    PairTruth firstVsReceiver1;       // TDOA/FDOA against receiver 1 (zero for receiver 1 itself)
    PairTruth middleVsReceiver1;
};

struct ScenarioTruth {
    const char* model;                // "rotating-wgs84" or "static"
    UtcInstant epoch;
    long double firstTime, middleTime;  // s from the epoch, true time
    long long samples;                  // N per receiver
    std::vector<std::vector<LinkTruth>> links;  // [receiver][emitter]
};

class ScenarioGeometry {
public:
    // Checks every value and the geometry (a satellite inside the Earth or a
    // state table too short for the recording, a satellite below the horizon
    // of a station or an emitter unless allowHidden); ScenarioError naming
    // the key otherwise.
    explicit ScenarioGeometry(const PhysicalScenario& s);

    const EarthModel& model() const { return *model_; }
    const UtcInstant& epoch() const { return epoch_; }
    long long samples() const { return samples_; }
    const LinkModel& link(size_t receiver, size_t emitter) const { return *links_[receiver][emitter]; }
    size_t receiverCount() const { return links_.size(); }
    size_t emitterCount() const { return links_.empty() ? 0 : links_[0].size(); }

    // True times of a receiver's first and last sample.
    long double firstSampleTime(size_t receiver) const;
    long double lastSampleTime(size_t receiver) const;

    ScenarioTruth truth() const;
    // The delay and phase fits over the receiver's samples.
    LinkFits fits(size_t receiver, size_t emitter) const;

private:
    void buildSatellites(const PhysicalScenario& s, long double begin, long double end);
    void checkGeometry(const PhysicalScenario& s, long double begin, long double end) const;

    const EarthModel* model_;
    UtcInstant epoch_;
    double sampleRate_;
    long long samples_;
    std::vector<std::unique_ptr<Trajectory>> satellites_;
    std::vector<Vec3L> emitterEcef_, receiverEcef_;
    std::vector<std::vector<std::unique_ptr<LinkModel>>> links_;
};

}  // namespace corvane
