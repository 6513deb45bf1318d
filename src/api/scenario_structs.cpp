/*
 * Turns the caller's C scenario structs into the internal scenario and writes the computed truth
 * back to a C array. Each struct begins with its size, which decides how many bytes are read and
 * how far apart array elements lie, so callers built with shorter or longer structs can still be
 * served. readScenario copies the top struct, then reads emitters, satellites and receivers in
 * turn into parallel lists of one CScenario. Problems are thrown as ScenarioError with the path of
 * the offending member. For the way back, checkTruthArray has to accept the array before
 * writeTruth fills it.
 */
#include "api/scenario_structs.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>

namespace corvane {

namespace {

// Far beyond any system's stations; keeps count * stride from overflowing.
constexpr size_t kMaxElements = 4096;

// Builds the path used in error messages: list "receivers", index 2 and member "output" give
// "receivers[2].output".
std::string item(const char* list, size_t i, const char* member = nullptr) {
    std::string s = std::string(list) + "[" + std::to_string(i) + "]";
    return member ? s + "." + member : s;
}

// The leading size member, read bytewise: a caller's stride need not keep
// the elements aligned.
uint32_t sizeOf(const void* p) {
    // Reads the first four bytes, so size has to remain the first member of every struct passed
    // through here.
    uint32_t size = 0;
    std::memcpy(&size, p, sizeof size);
    return size;
}

// The caller's struct over `defaults`, as far as its size says; a size
// below `required` (the bytes up to the first optional member) is refused.
template <class T>
T versioned(const T* given, const std::string& key, size_t required, T defaults) {
    // The null test comes before sizeOf, which would otherwise read through the pointer.
    if (given == nullptr) throw ScenarioError(key, "is a null pointer");
    const uint32_t size = sizeOf(given);
    if (size < required)
        throw ScenarioError(key + ".size", std::to_string(size) + " bytes, fewer than the " + std::to_string(required) +
                                                " this library needs (set it to sizeof the struct)");
    // Copies only the bytes both sides know: a shorter struct leaves the tail of defaults in
    // place, a longer one is cut at sizeof(T). Members within the caller's size overwrite the
    // defaults even when they are zero.
    std::memcpy(static_cast<void*>(&defaults), given, std::min<size_t>(size, sizeof(T)));
    // From here on the copy is a full struct of this library's layout, whatever size the caller
    // gave.
    defaults.size = static_cast<uint32_t>(sizeof(T));
    return defaults;
}

// Element i of an array whose stride is its first element's size.
template <class T>
std::vector<T> versionedArray(const T* first, size_t count, const char* list, size_t required, const T& defaults) {
    if (count > kMaxElements) throw ScenarioError(list, "more than " + std::to_string(kMaxElements) + " elements");
    // A null pointer is acceptable for an empty list and gives an empty vector.
    if (count > 0 && first == nullptr) throw ScenarioError(list, "is a null pointer");
    std::vector<T> out;
    if (count == 0) return out;
    // The result is dropped on purpose: this call refuses a first element whose size is too small,
    // zero included, before that size is used as the stride.
    versioned(first, item(list, 0), required, defaults);
    const uint32_t stride = sizeOf(first);
    for (size_t i = 0; i < count; ++i) {
        // Steps in bytes by the caller's element size, not sizeof(T): with a stride of 96, element
        // 2 starts at byte 192 even if T is larger or smaller here.
        const T* p = reinterpret_cast<const T*>(reinterpret_cast<const char*>(first) + i * stride);
        // A differing size means the elements do not line up with the stride, so it is refused
        // before the element is copied.
        if (sizeOf(p) != stride)
            throw ScenarioError(item(list, i, "size"), "differs from " + std::string(list) +
                                                           "[0].size (every element of an array has one size)");
        out.push_back(versioned(p, item(list, i), required, defaults));
    }
    return out;
}

// An absent C string becomes an empty one, leaving later checks to decide whether that is allowed.
std::string text(const char* s) { return s ? s : ""; }

GeoPosition geo(const double* p) { return {p[0], p[1], p[2]}; }
EcefPosition ecef(const double* p) { return {p[0], p[1], p[2]}; }

Modulation modulationOf(int32_t m, const std::string& key) {
    // Indexed by the public code, so the entries must stay in the order of the CORVANE_MOD_
    // values. A new code needs an entry here as well as a raised upper bound in the test below.
    static const Modulation byCode[] = {Modulation::Qpsk,  Modulation::Bpsk,   Modulation::Oqpsk,
                                        Modulation::Psk8,  Modulation::Qam16,  Modulation::Apsk16,
                                        Modulation::Apsk32, Modulation::Cw,    Modulation::Noise};
    if (m < 0 || m > CORVANE_MOD_NOISE) throw ScenarioError(key, "not a CORVANE_MOD_ value: " + std::to_string(m));
    return byCode[m];
}

// These values reach only members beyond the end of the caller's struct. A caller whose struct
// includes rolloff and leaves it 0 gets 0, not 0.25.
corvane_emitter emitterDefaults() {
    corvane_emitter e{};
    e.rolloff = 0.25;
    e.modulation = CORVANE_MOD_QPSK;
    e.pulse = CORVANE_PULSE_ROOT_RAISED_COSINE;
    e.pulse_symbols = kDefaultPulseSymbols;
    return e;
}

corvane_receiver receiverDefaults() {
    corvane_receiver r{};
    // Noise and level defaults are taken from ReceiverSignal itself, so the C interface follows if
    // they change there.
    const ReceiverSignal d;
    r.noise = CORVANE_NOISE_SNR;
    r.noise_db = d.noiseDb;
    r.level_dbfs = d.levelDbfs;
    return r;
}

// The schedule as a scenario file's waveform.bursts gives it; the shared
// checks judge its values.
BurstTimes burstsOf(const corvane_emitter& c, size_t i) {
    BurstTimes b;
    b.ramp = c.burst_ramp;
    // The pointer chooses the form: without it the schedule is start, length and period; with it
    // those three are ignored and the listed intervals count.
    if (c.burst_intervals == nullptr) {
        if (c.burst_interval_count > 0) throw ScenarioError(item("emitters", i, "burst_intervals"), "is a null pointer");
        b.start = c.burst_start;
        b.length = c.burst_length;
        b.period = c.burst_period;
        return b;
    }
    if (c.burst_interval_count == 0)
        throw ScenarioError(item("emitters", i, "burst_interval_count"), "is 0 with burst_intervals given");
    // Bounds the count before the loop reads the caller's array.
    if (c.burst_interval_count > static_cast<size_t>(BurstSchedule::kMaxBursts))
        throw ScenarioError(item("emitters", i, "burst_interval_count"),
                            "more than " + std::to_string(BurstSchedule::kMaxBursts) + " intervals");
    // Intervals lie flat as pairs of doubles: k = 1 reads elements 2 and 3, so the array must hold
    // twice burst_interval_count values.
    for (size_t k = 0; k < c.burst_interval_count; ++k)
        b.intervals.emplace_back(c.burst_intervals[2 * k], c.burst_intervals[2 * k + 1]);
    return b;
}

void readEmitter(const corvane_emitter& c, size_t i, CScenario& out) {
    EmitterSpec e;
    e.name = text(c.name);
    e.position = geo(c.position);
    // Checked before the sum below, so the error names carrier_hz rather than a combined frequency
    // the caller never supplied.
    if (!std::isfinite(c.carrier_hz))
        throw ScenarioError(item("emitters", i, "carrier_hz"), "must be a finite number of hertz");
    // As a file's carrier_hz: the emitter transmits there, the geometry places the band.
    e.uplinkHz = c.uplink_hz + c.carrier_hz;
    e.levelDb = c.level_db;
    // Without its flag a time keeps EmitterSpec's own default, which lets 0 be a real start or
    // stop.
    if (c.has_start) e.start = c.start;
    if (c.has_stop) e.stop = c.stop;
    WaveformSpec w;
    w.symbolRate = c.symbol_rate;
    w.rolloff = c.rolloff;
    w.modulation = modulationOf(c.modulation, item("emitters", i, "modulation"));
    // Both accepted values are tested first, so the choice below can treat anything but raised
    // cosine as root raised cosine.
    if (c.pulse != CORVANE_PULSE_ROOT_RAISED_COSINE && c.pulse != CORVANE_PULSE_RAISED_COSINE)
        throw ScenarioError(item("emitters", i, "pulse"), "not a CORVANE_PULSE_ value: " + std::to_string(c.pulse));
    w.pulse = c.pulse == CORVANE_PULSE_RAISED_COSINE ? PulseShape::RaisedCosine : PulseShape::RootRaisedCosine;
    w.pulseSymbols = c.pulse_symbols;
    if (c.has_rings) w.rings = ApskRings{c.apsk_gamma1, c.apsk_gamma2};
    if (c.has_bursts) w.bursts = burstsOf(c, i);
    // Pushed together and only after every check, so index i means the same emitter in both lists.
    out.scenario.emitters.push_back(e);
    out.signals.waveforms.push_back(w);
}

void readSatellite(const corvane_satellite& c, size_t i, CScenario& out) {
    SatelliteSpec s;
    s.name = text(c.name);
    // Only the members belonging to the chosen motion are read; values left in the others have no
    // effect.
    switch (c.motion) {
        case CORVANE_SAT_GEO:
            s.motion = SatelliteSpec::Motion::Geostationary;
            s.longitude = c.longitude;
            break;
        case CORVANE_SAT_STATE:
            s.motion = SatelliteSpec::Motion::State;
            s.position = ecef(c.position);
            s.velocity = ecef(c.velocity);
            break;
        case CORVANE_SAT_TABLE:
            s.motion = SatelliteSpec::Motion::Table;
            // The limit is 4096 * 256 = 1048576 states, tested before any is read. A count of zero
            // passes here and leaves the list empty.
            if (c.state_count > kMaxElements * 256)
                throw ScenarioError(item("satellites", i, "states"), "too many states");
            if (c.state_count > 0 && c.states == nullptr)
                throw ScenarioError(item("satellites", i, "states"), "is a null pointer");
            for (size_t k = 0; k < c.state_count; ++k)
                s.states.push_back({c.states[k].t, ecef(c.states[k].position), ecef(c.states[k].velocity)});
            break;
        default:
            throw ScenarioError(item("satellites", i, "motion"), "not a CORVANE_SAT_ value: " + std::to_string(c.motion));
    }
    s.loHz = c.lo_hz;
    s.loErrorHz = c.lo_error_hz;
    s.groupDelay = c.group_delay;
    out.scenario.satellites.push_back(s);
}

void readReceiver(const corvane_receiver& c, size_t i, CScenario& out) {
    ReceiverSpec r;
    r.name = text(c.name);
    r.site = geo(c.site);
    // Copied as given; this function does not compare it with the number of satellites.
    r.satellite = c.satellite;
    r.centreHz = c.centre_hz;
    r.clockOffset = c.clock_offset;
    r.clockPpm = c.clock_ppm;
    ReceiverSignal sig;
    switch (c.noise) {
        case CORVANE_NOISE_SNR: sig.noise = ReceiverSignal::Noise::Snr; break;
        case CORVANE_NOISE_CN0: sig.noise = ReceiverSignal::Noise::Cn0; break;
        case CORVANE_NOISE_NONE: sig.noise = ReceiverSignal::Noise::None; break;
        default: throw ScenarioError(item("receivers", i, "noise"), "not a CORVANE_NOISE_ value: " + std::to_string(c.noise));
    }
    sig.noiseDb = c.noise_db;
    sig.levelDbfs = c.level_dbfs;
    const std::string output = text(c.output);
    if (output.empty()) throw ScenarioError(item("receivers", i, "output"), "no file name given");
    // Compares the names as text with those of the receivers already read, so the message points
    // from the later receiver to the earlier one.
    for (size_t k = 0; k < out.outputs.size(); ++k)
        if (out.outputs[k] == output)
            throw ScenarioError(item("receivers", i, "output"), "the same file as " + item("receivers", k, "output"));
    // Three lists grow in step, so one receiver index serves its specification, its signal
    // settings and its output file.
    out.scenario.receivers.push_back(r);
    out.signals.receivers.push_back(sig);
    out.outputs.push_back(output);
}

}  // namespace

CScenario readScenario(const corvane_scenario* given) {
    // Everything before clipped is required. A struct that ends there is accepted, and clipped
    // stays null, meaning no clip counts are wanted.
    const corvane_scenario c = versioned(given, "scenario", offsetof(corvane_scenario, clipped), corvane_scenario{});
    CScenario out;
    // Still the caller's array, not a copy; corvane_run_scenario fills it after a successful job.
    out.clipped = c.clipped;
    if (c.epoch == nullptr) throw ScenarioError("epoch", "is a null pointer");
    out.scenario.epoch = c.epoch;
    out.scenario.duration = c.duration;
    out.scenario.sampleRate = c.sample_rate;
    if (c.model != CORVANE_EARTH_ROTATING_WGS84 && c.model != CORVANE_EARTH_STATIC)
        throw ScenarioError("model", "not a CORVANE_EARTH_ value: " + std::to_string(c.model));
    out.scenario.model = c.model == CORVANE_EARTH_STATIC ? EarthModelKind::Static : EarthModelKind::Rotating;
    out.scenario.allowHidden = c.allow_hidden != 0;

    // Emitter members from rolloff onwards are optional and fall back to emitterDefaults.
    const auto emitters = versionedArray(c.emitters, c.emitter_count, "emitters", offsetof(corvane_emitter, rolloff),
                                         emitterDefaults());
    for (size_t i = 0; i < emitters.size(); ++i) readEmitter(emitters[i], i, out);
    // The whole satellite struct is required, so its defaults are never seen in the result.
    const auto sats = versionedArray(c.satellites, c.satellite_count, "satellites", sizeof(corvane_satellite),
                                     corvane_satellite{});
    for (size_t i = 0; i < sats.size(); ++i) readSatellite(sats[i], i, out);
    const auto receivers = versionedArray(c.receivers, c.receiver_count, "receivers", offsetof(corvane_receiver, noise),
                                          receiverDefaults());
    for (size_t i = 0; i < receivers.size(); ++i) readReceiver(receivers[i], i, out);
    return out;
}

void checkTruthArray(const corvane_link_truth* truth, size_t count, size_t receivers, size_t emitters) {
    // With lists held to kMaxElements the product is at most 4096 * 4096 = 16777216, so it cannot
    // overflow.
    const size_t need = receivers * emitters;
    if (truth == nullptr) throw ScenarioError("truth", "is a null pointer");
    if (count < need)
        throw ScenarioError("truth", std::to_string(count) + " elements given, " + std::to_string(need) +
                                         " needed (receivers x emitters)");
    // Only the first element's size is read; writeTruth uses it as the stride for all of them. A
    // larger size is accepted.
    if (truth->size < sizeof(corvane_link_truth))
        throw ScenarioError("truth[0].size", std::to_string(truth->size) + " bytes, fewer than the " +
                                                 std::to_string(sizeof(corvane_link_truth)) + " this library writes");
}

namespace {

// Narrows the long double results to double in one place, after all the arithmetic is done. The
// link's own values come from s, the differences against receiver 1 from p.
corvane_instant_truth instant(const LinkState& s, const PairTruth& p, long double time) {
    const auto d = [](long double v) { return static_cast<double>(v); };
    corvane_instant_truth t{};
    t.time = d(time);
    t.delay = d(s.recordedDelay);
    t.delay_rate = d(s.recordedDelayRate);
    t.frequency = d(s.recordedFrequency);
    t.frequency_rate = d(s.recordedFrequencyRate);
    t.delay_geometric = d(s.geometricDelay);
    t.frequency_geometric = d(s.geometricFrequency);
    t.uplink = d(s.light.up);
    t.downlink = d(s.light.down);
    t.uplink_doppler = d(s.upDoppler);
    t.downlink_doppler = d(s.downDoppler);
    t.tdoa = d(p.recorded.tdoa);
    t.tdoa_rate = d(p.recorded.tdoaRate);
    t.fdoa = d(p.recorded.fdoa);
    t.fdoa_rate = d(p.recorded.fdoaRate);
    t.tdoa_geometric = d(p.geometric.tdoa);
    t.tdoa_geometric_rate = d(p.geometric.tdoaRate);
    t.fdoa_geometric = d(p.geometric.fdoa);
    t.fdoa_geometric_rate = d(p.geometric.fdoaRate);
    return t;
}

}  // namespace

void writeTruth(const ScenarioTruth& t, corvane_link_truth* truth) {
    // Read once before the loop, since the loop overwrites the first element, its size included.
    const uint32_t stride = truth->size;
    size_t i = 0;
    // Emitters run fastest: with 2 receivers of 3 emitters each, receiver 1 and emitter 0 land in
    // element 3.
    for (size_t r = 0; r < t.links.size(); ++r)
        for (size_t e = 0; e < t.links[r].size(); ++e, ++i) {
            const LinkTruth& lt = t.links[r][e];
            corvane_link_truth v{};
            // Keeps the caller's element size, so the array can still be walked with the same
            // stride afterwards.
            v.size = stride;
            v.receiver = static_cast<uint32_t>(r);
            v.emitter = static_cast<uint32_t>(e);
            v.first = instant(lt.first, lt.firstVsReceiver1, t.firstTime);
            v.middle = instant(lt.middle, lt.middleVsReceiver1, t.middleTime);
            // Copied bytewise because the stride need not keep elements aligned. If the caller's
            // element is longer, its bytes past sizeof v are left untouched.
            std::memcpy(reinterpret_cast<char*>(truth) + i * stride, &v, sizeof v);
        }
}

}  // namespace corvane
