// A physical scenario as plain values, independent of any file format: the
// command, the Python package and the C entry point each fill one of these.
// Units: degrees, metres, seconds, hertz; positions Earth-fixed.
//
// The key names in the comments are those the validation names in its
// messages (receivers[2].clock_ppm); a file format uses the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geometry/earth.h"
#include "geometry/geodesy.h"

namespace corvane {

struct EmitterSpec {
    std::string name;                 // name
    GeoPosition position{};           // position: longitude, latitude (deg), height (m)
    double uplinkHz = 0;              // uplink_hz: f_up, RF carrier
    double levelDb = 0;               // level_db: relative to the strongest emitter
    std::optional<double> start;      // start: s of emitter time from the epoch (none: transmitting before it)
    std::optional<double> stop;       // stop
};

struct SatelliteStateEntry {
    double t = 0;                     // s from the epoch
    EcefPosition position{};          // m, Earth-fixed
    EcefPosition velocity{};          // m/s, Earth-fixed
};

struct SatelliteSpec {
    enum class Motion {
        Geostationary,  // geo:LON, held fixed in the Earth-fixed frame
        State,          // an Earth-fixed state at the epoch, propagated by two-body motion
        Table,          // timed states, interpolated
    };
    std::string name;                         // name
    Motion motion = Motion::Geostationary;
    double longitude = 0;                     // longitude (deg), Geostationary
    EcefPosition position{};                  // position (m), State
    EcefPosition velocity{};                  // velocity (m/s), State
    std::vector<SatelliteStateEntry> states;  // states, Table
    double loHz = 0;                          // lo_hz: f_LO, f_down = f_up - f_LO
    double loErrorHz = 0;                     // lo_error_hz: e, the downlink is e lower
    double groupDelay = 0;                    // group_delay: d (s)
};

struct ReceiverSpec {
    std::string name;          // name
    GeoPosition site{};        // site
    size_t satellite = 0;      // satellite: index into satellites
    double centreHz = 0;       // centre_hz: f_rx
    double clockOffset = 0;    // clock_offset: delta (s), the clock reads t + delta
    double clockPpm = 0;       // clock_ppm: eps (ppm) of the sample clock and the LO
};

struct PhysicalScenario {
    std::string epoch;                      // epoch: UTC, ISO 8601: each receiver's clock at its first sample
    double duration = 0;                    // duration (s)
    double sampleRate = 0;                  // sample_rate (Hz), all receivers
    EarthModelKind model = EarthModelKind::Rotating;  // model: "rotating-wgs84" or "static"
    bool allowHidden = false;               // allow_hidden: keep links below the horizon (studies of the impossible)
    std::vector<EmitterSpec> emitters;      // emitters: one or more
    std::vector<SatelliteSpec> satellites;  // satellites: one or more
    std::vector<ReceiverSpec> receivers;    // receivers: two or more
};

}  // namespace corvane
