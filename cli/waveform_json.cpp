/*
 * Translates waveform and burst descriptions between JSON and their structs, in both directions,
 * and reports bad input as a UsageError that names the argument and key. Reading settles the
 * modulation first, because it decides whether a symbol rate is needed and whether rings may be
 * given. The readers check form and simple ranges only; limits that depend on the sample rate or
 * the recording's duration wait for checkWaveform, which the caller runs afterwards. Writing uses
 * forms that the readers take back.
 */
#include "waveform_json.h"

#include <cctype>
#include <cmath>

#include "errors.h"
#include "json_read.h"
#include "json_values.h"
#include "units.h"

namespace corvane::cli {

namespace {

using nlohmann::json;

const std::set<std::string> kWaveform = {"modulation", "symbol_rate", "rolloff", "pulse",  "span",
                                         "carrier_hz", "code_rate",   "rings",   "bursts"};
const std::set<std::string> kBursts = {"start", "length", "period", "intervals", "ramp"};

std::string sub(const std::string& arg, const std::string& key) { return arg + "." + key; }

// The unit-bearing text goes through parseDelay, as the burst options of the command line do, so
// both read times by one rule.
double seconds(const json& j, const char* key, const std::string& arg) {
    return parseDelay(sub(arg, key), quantity(need(j, key, arg), sub(arg, key)));
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string text(const json& v, const std::string& arg) {
    if (!v.is_string()) throw UsageError(arg, "expected a string, got " + jsonExcerpt(v));
    return v.get<std::string>();
}

// The unit is written out so that seconds() can parse the text again as a time.
std::string secondsText(double v) { return formatExact(v) + "s"; }

}  // namespace

Modulation modulationArg(const std::string& arg, const std::string& name) {
    Modulation m{};
    if (Status st = parseModulation(name, m); !st) throw UsageError(arg, st.message());
    return m;
}

PulseShape pulseArg(const std::string& arg, const std::string& name) {
    // Only the copy is lowered, so that the error message quotes the name as the user typed it.
    const std::string n = lower(name);
    if (n == "rrc" || n == "root-raised-cosine") return PulseShape::RootRaisedCosine;
    if (n == "rc" || n == "raised-cosine") return PulseShape::RaisedCosine;
    throw UsageError(arg, "unknown pulse '" + name + "' (known: rrc, rc)");
}

const char* pulseName(PulseShape p) { return p == PulseShape::RaisedCosine ? "rc" : "rrc"; }

std::string modulationUpper(Modulation m) {
    std::string s = modulationName(m);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Reads one of two forms, an explicit list or a periodic start, length and period. A filled
// intervals list is what marks the first form later on, in burstsToJson as well, which is why an
// empty list is refused.
BurstTimes burstsFromJson(const json& j, const std::string& arg) {
    onlyKeys(j, kBursts, arg);
    BurstTimes b;
    // Read before the forms part, since a ramp goes with either of them.
    if (j.contains("ramp")) b.ramp = seconds(j, "ramp", arg);
    if (b.ramp < 0) throw UsageError(sub(arg, "ramp"), "must not be negative");
    if (j.contains("intervals")) {
        if (j.contains("start") || j.contains("length") || j.contains("period"))
            throw UsageError(arg, "give either intervals or start, length and period");
        const json& list = array(j["intervals"], sub(arg, "intervals"));
        if (list.empty()) throw UsageError(sub(arg, "intervals"), "expected at least one interval");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string w = sub(arg, "intervals[" + std::to_string(i) + "]");
            onlyKeys(list[i], {"start", "length"}, w);
            b.intervals.emplace_back(seconds(list[i], "start", w), seconds(list[i], "length", w));
            // Written as a negated comparison so that a NaN is refused along with 0 and negative
            // lengths.
            if (!(b.intervals.back().second > 0)) throw UsageError(sub(w, "length"), "must be positive");
        }
        return b;
    }
    b.start = j.contains("start") ? seconds(j, "start", arg) : 0.0;
    b.length = seconds(j, "length", arg);
    b.period = seconds(j, "period", arg);
    if (!(b.length > 0)) throw UsageError(sub(arg, "length"), "must be positive");
    // A period equal to the length is allowed and leaves no gap between bursts: with a length of 2
    // ms, a period of 2 ms passes and 1 ms does not.
    if (!(b.period >= b.length)) throw UsageError(sub(arg, "period"), "must be at least the burst length");
    return b;
}

WaveformSpec waveformFromJson(const json& j, const std::string& arg) {
    onlyKeys(j, kWaveform, arg);
    WaveformSpec w;
    if (j.contains("modulation")) w.modulation = modulationArg(sub(arg, "modulation"), text(j["modulation"], sub(arg, "modulation")));
    // A cw carrier may leave the symbol rate out, but one that is given is still parsed and must
    // be positive. Without a modulation key the default in WaveformSpec decides.
    if (w.modulation != Modulation::Cw || j.contains("symbol_rate")) {
        const std::string key = sub(arg, "symbol_rate");
        w.symbolRate = parseFrequency(key, quantity(need(j, "symbol_rate", arg), key));
        if (!(w.symbolRate > 0)) throw UsageError(key, "must be above 0 symbols/s");
    }
    if (j.contains("rolloff")) w.rolloff = parseNumber(sub(arg, "rolloff"), quantity(j["rolloff"], sub(arg, "rolloff")));
    if (j.contains("pulse")) w.pulse = pulseArg(sub(arg, "pulse"), text(j["pulse"], sub(arg, "pulse")));
    if (j.contains("span")) {
        const json& v = j["span"];
        // The range is tested on 64 bits before the value is narrowed: 4294967312 is refused here,
        // whereas as an int32 it would wrap to 16. A fraction or a quoted number fails the integer
        // test.
        if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > kMaxPulseSymbols)
            throw UsageError(sub(arg, "span"), "expected a whole number of symbols from 1 to " +
                                                   std::to_string(kMaxPulseSymbols) + ", got " + jsonExcerpt(v));
        w.pulseSymbols = v.get<int32_t>();
    }
    if (j.contains("carrier_hz"))
        w.carrierHz = parseFrequency(sub(arg, "carrier_hz"), quantity(j["carrier_hz"], sub(arg, "carrier_hz")));
    const bool apsk = w.modulation == Modulation::Apsk16 || w.modulation == Modulation::Apsk32;
    if (j.contains("code_rate") && j.contains("rings")) throw UsageError(arg, "give code_rate or rings, not both");
    // At most one of the two keys is present by now, so the message can name the one that was
    // given.
    if ((j.contains("code_rate") || j.contains("rings")) && !apsk)
        throw UsageError(sub(arg, j.contains("rings") ? "rings" : "code_rate"), "only 16apsk and 32apsk have rings");
    if (j.contains("code_rate")) {
        ApskRings r{};
        if (Status st = apskRingsForCodeRate(w.modulation, text(j["code_rate"], sub(arg, "code_rate")), r); !st)
            throw UsageError(sub(arg, "code_rate"), st.message());
        w.rings = r;
    }
    if (j.contains("rings")) {
        const json& v = array(j["rings"], sub(arg, "rings"));
        // The ratios number one fewer than the rings: one for 16apsk, two for 32apsk. For 16apsk
        // gamma2 stays 0.
        const size_t n = w.modulation == Modulation::Apsk32 ? 2 : 1;
        if (v.size() != n) throw UsageError(sub(arg, "rings"), "expected " + std::to_string(n) + " radius ratio(s)");
        ApskRings r{parseNumber(sub(arg, "rings"), quantity(v[0], sub(arg, "rings"))), 0.0};
        if (n == 2) r.gamma2 = parseNumber(sub(arg, "rings"), quantity(v[1], sub(arg, "rings")));
        w.rings = r;
    }
    if (j.contains("bursts")) w.bursts = burstsFromJson(j["bursts"], sub(arg, "bursts"));
    return w;
}

json burstsToJson(const BurstTimes& b) {
    json o;
    if (b.intervals.empty()) {
        o = {{"start", secondsText(b.start)}, {"length", secondsText(b.length)}, {"period", secondsText(b.period)}};
    } else {
        // The first push_back turns the null value that o["intervals"] creates into an array.
        for (const auto& [s, l] : b.intervals) o["intervals"].push_back({{"start", secondsText(s)}, {"length", secondsText(l)}});
    }
    o["ramp"] = secondsText(b.ramp);
    return o;
}

json waveformToJson(const WaveformSpec& w) {
    json o = {{"modulation", modulationName(w.modulation)}};
    // A cw waveform without a symbol rate has 0 here. Writing that 0 would make the output
    // unreadable, as waveformFromJson refuses a rate that is not above 0.
    if (w.symbolRate > 0) o["symbol_rate"] = w.symbolRate;
    o["rolloff"] = w.rolloff;
    o["pulse"] = pulseName(w.pulse);
    o["span"] = w.pulseSymbols;
    o["carrier_hz"] = w.carrierHz;
    // Ratios are written even when a code rate was given, since the spec keeps only the ratios;
    // the reader takes them under "rings".
    if (w.rings) {
        o["rings"] = {w.rings->gamma1};
        if (w.modulation == Modulation::Apsk32) o["rings"].push_back(w.rings->gamma2);
    }
    if (w.bursts) o["bursts"] = burstsToJson(*w.bursts);
    return o;
}

void requireContinuous(DelayModel model, const std::string& arg) {
    if (model != DelayModel::Continuous)
        throw UsageError(arg, "needs the continuous delay model (the block-circular model keeps the exports' QPSK at "
                              "a quarter of the rate)");
}

void checkWaveform(const WaveformSpec& w, double fs, double duration, const std::string& prefix,
                   const WaveformKeys& names) {
    // Finds the key at fault from the opening words of validateWaveform's message, so those words
    // and the prefixes below have to change together. A message that matches none of them is put
    // down to the rings. Bursts are looked at only once the waveform itself has passed.
    if (const Status st = validateWaveform(w, fs); !st) {
        const std::string& m = st.message();
        const auto starts = [&](const char* p) { return m.rfind(p, 0) == 0; };
        const std::string& key = starts("roll-off")                                   ? names.rolloff
                                 : starts("occupied") || starts("symbol rate")       ? names.symbolRate
                                 : starts("pulse length")                             ? names.span
                                 : starts("carrier")                                  ? names.carrier
                                                                                      : names.rings;
        throw UsageError(prefix + key, m);
    }
    if (w.bursts)
        if (const Status st = checkBurstTimes(*w.bursts, fs, duration); !st)
            throw UsageError(prefix + names.bursts, st.message());
}

}  // namespace corvane::cli
