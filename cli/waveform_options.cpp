/*
 * Declares the waveform options of a command and turns their texts into a checked WaveformSpec.
 * Each option is stored as plain text, and an empty string stands for one that was not given. Once
 * the command line has been parsed, waveformFromOptions converts the texts with the helpers the
 * JSON reader uses, then hands the finished spec to checkWaveform under the options' own
 * spellings.
 */
#include "waveform_options.h"

#include "errors.h"
#include "units.h"
#include "waveform_json.h"

namespace corvane::cli {

namespace {

// Ties an option's spelling to the member that holds its text, so that firstGiven can walk the
// options in a loop.
struct Named {
    const char* option;
    std::string WaveformOptions::*field;
};
// An option added to addWaveformOptions belongs here too: given alone, one missing from this table
// would count as no option and waveformFromOptions would return nullopt. The order decides which
// name firstGiven reports.
constexpr Named kOptions[] = {
    {"--modulation", &WaveformOptions::modulation},    {"--symbol-rate", &WaveformOptions::symbolRate},
    {"--rolloff", &WaveformOptions::rolloff},          {"--pulse", &WaveformOptions::pulse},
    {"--span", &WaveformOptions::span},                {"--carrier", &WaveformOptions::carrier},
    {"--code-rate", &WaveformOptions::codeRate},       {"--burst-start", &WaveformOptions::burstStart},
    {"--burst-length", &WaveformOptions::burstLength}, {"--burst-period", &WaveformOptions::burstPeriod},
    {"--burst-ramp", &WaveformOptions::burstRamp}};

}  // namespace

// With --span and --rolloff both given it returns --rolloff, whatever their order on the command
// line.
std::string WaveformOptions::firstGiven() const {
    for (const Named& n : kOptions)
        if (!(this->*n.field).empty()) return n.option;
    return "";
}

// CLI11 keeps references to the strings and fills them while parsing, so o has to outlive the
// parse of cmd.
void addWaveformOptions(CLI::App& cmd, WaveformOptions& o) {
    const char* group = "Waveform (continuous delay model; without them the exports' QPSK at rate/4)";
    cmd.add_option("--modulation", o.modulation, "bpsk, qpsk, oqpsk, 8psk, 16qam, 16apsk, 32apsk, cw or noise")
        ->type_name("NAME")->group(group);
    cmd.add_option("--symbol-rate", o.symbolRate, "Symbols/s, any positive number: 1.2345M")->type_name("RATE")->group(group);
    cmd.add_option("--rolloff", o.rolloff, "Pulse roll-off, 0 < beta <= 1 (0.25)")->type_name("BETA")->group(group);
    cmd.add_option("--pulse", o.pulse, "rrc (root-raised-cosine, default) or rc")->type_name("SHAPE")->group(group);
    // The range in this help text is typed out, while the check uses kMaxPulseSymbols; keep the
    // two in step.
    cmd.add_option("--span", o.span, "Pulse length in symbols, 1 to 256 (16)")->type_name("N")->group(group);
    cmd.add_option("--carrier", o.carrier, "Carrier offset from the recording's centre: 1.7M, -250k")
        ->type_name("HZ")->group(group);
    cmd.add_option("--code-rate", o.codeRate, "APSK ring ratios of this DVB-S2 code rate (3/4)")
        ->type_name("R")->group(group);
    cmd.add_option("--burst-length", o.burstLength, "On for this long every --burst-period: 2ms")
        ->type_name("TIME")->group(group);
    cmd.add_option("--burst-period", o.burstPeriod, "Bursts' period: 5ms")->type_name("TIME")->group(group);
    cmd.add_option("--burst-start", o.burstStart, "First burst's start in the first file's time (0)")->type_name("TIME")->group(group);
    cmd.add_option("--burst-ramp", o.burstRamp, "Raised-cosine ramp inside each edge (0)")->type_name("TIME")->group(group);
}

std::optional<WaveformSpec> waveformFromOptions(const WaveformOptions& o, double fs, double duration) {
    // No option at all is a valid answer, not an error: the caller gets nullopt and no waveform is
    // checked.
    if (o.firstGiven().empty()) return std::nullopt;
    WaveformSpec w;
    if (!o.modulation.empty()) w.modulation = modulationArg("--modulation", o.modulation);
    // Only cw does without a symbol rate, so the modulation has to be settled before this test.
    if (o.symbolRate.empty() && w.modulation != Modulation::Cw)
        throw UsageError("--symbol-rate", "is needed with the waveform options");
    if (!o.symbolRate.empty()) {
        w.symbolRate = parseFrequency("--symbol-rate", o.symbolRate);
        if (!(w.symbolRate > 0)) throw UsageError("--symbol-rate", "must be above 0 symbols/s");
    }
    if (!o.rolloff.empty()) w.rolloff = parseNumber("--rolloff", o.rolloff);
    if (!o.pulse.empty()) w.pulse = pulseArg("--pulse", o.pulse);
    if (!o.span.empty()) {
        const double span = parseNumber("--span", o.span);
        if (span != static_cast<int32_t>(span) || span < 1 || span > kMaxPulseSymbols)
            throw UsageError("--span", "expected a whole number of symbols from 1 to " + std::to_string(kMaxPulseSymbols));
        w.pulseSymbols = static_cast<int32_t>(span);
    }
    if (!o.carrier.empty()) w.carrierHz = parseFrequency("--carrier", o.carrier);
    if (!o.codeRate.empty()) {
        ApskRings r{};
        // The lookup depends on the modulation as well as the code rate, and its own message
        // becomes the error.
        if (Status st = apskRingsForCodeRate(w.modulation, o.codeRate, r); !st) throw UsageError("--code-rate", st.message());
        w.rings = r;
    }
    // Any one of the four turns bursts on, so --burst-ramp alone is refused for want of a length
    // instead of being ignored.
    const bool bursts = !o.burstStart.empty() || !o.burstLength.empty() || !o.burstPeriod.empty() || !o.burstRamp.empty();
    if (bursts) {
        // When both are missing the error names --burst-length.
        if (o.burstLength.empty() || o.burstPeriod.empty())
            throw UsageError(o.burstLength.empty() ? "--burst-length" : "--burst-period",
                             "bursts need --burst-length and --burst-period");
        BurstTimes b;
        b.length = parseDelay("--burst-length", o.burstLength);
        b.period = parseDelay("--burst-period", o.burstPeriod);
        // Start and ramp are optional and keep the defaults of BurstTimes when not given.
        if (!o.burstStart.empty()) b.start = parseDelay("--burst-start", o.burstStart);
        if (!o.burstRamp.empty()) b.ramp = parseDelay("--burst-ramp", o.burstRamp);
        if (b.start < 0) throw UsageError("--burst-start", "must not be negative");
        if (!(b.length > 0)) throw UsageError("--burst-length", "must be positive");
        if (!(b.period >= b.length)) throw UsageError("--burst-period", "must be at least the burst length");
        if (b.ramp < 0) throw UsageError("--burst-ramp", "must not be negative");
        w.bursts = b;
    }
    WaveformKeys keys;
    keys.symbolRate = "--symbol-rate";
    keys.rolloff = "--rolloff";
    keys.span = "--span";
    keys.carrier = "--carrier";
    // There is no option for the ratios themselves, so trouble with the rings is reported under
    // --code-rate; likewise --burst-length answers for whatever checkBurstTimes refuses.
    keys.rings = "--code-rate";
    keys.bursts = "--burst-length";
    checkWaveform(w, fs, duration, "", keys);
    return w;
}

}  // namespace corvane::cli
