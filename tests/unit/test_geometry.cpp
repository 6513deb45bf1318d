#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geodesy.h"

using namespace corvane;

namespace {

constexpr double kA = 6378137.4;
constexpr double kE2 = 0.0066943800229;

double norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

TEST(GeodeticToEcef, ReferencePoints) {
    const struct {
        GeoPosition p;
        EcefPosition expected;
        double tolerance;  // 0: exact
    } cases[] = {
        {{0, 0, 0}, {6378137.4, 0, 0}, 0},
        {{0, 0, 1000}, {6379137.4, 0, 0}, 0},
        {{90, 0, 0}, {0, 6378137.4, 0}, 1e-9},
        {{0, 90, 0}, {0, 0, 6356752.712799234}, 1e-9},
        {{0, -90, 0}, {0, 0, -6356752.712799234}, 1e-9},
        {{180, 0, 0}, {-6378137.4, 0, 0}, 1e-9},
        {{-180, 0, 0}, {-6378137.4, 0, 0}, 1e-9},
    };
    for (const auto& c : cases) {
        const EcefPosition e = geodeticToEcef(c.p);
        SCOPED_TRACE(testing::Message() << c.p.longitude << ", " << c.p.latitude << ", " << c.p.height);
        if (c.tolerance == 0) {
            EXPECT_EQ(e.x, c.expected.x);
            EXPECT_EQ(e.y, c.expected.y);
            EXPECT_EQ(e.z, c.expected.z);
        } else {
            EXPECT_NEAR(e.x, c.expected.x, c.tolerance);
            EXPECT_NEAR(e.y, c.expected.y, c.tolerance);
            EXPECT_NEAR(e.z, c.expected.z, c.tolerance);
        }
    }
    // The pole's Z to double precision: a(1 - e²)/sqrt(1 - e²).
    EXPECT_DOUBLE_EQ(geodeticToEcef({0, 90, 0}).z, 6356752.712799234);
}

// Independent of the formula's shape: a point at height 0 lies on the
// ellipsoid with semi-axes a and a·sqrt(1 - e²), and a height h moves it by
// exactly h along the outward normal (cos φ cos λ, cos φ sin λ, sin φ).
TEST(GeodeticToEcef, OnEllipsoidAndAlongNormal) {
    const double b2 = kA * kA * (1 - kE2);
    for (double lon : {-179.5, -63.2, 0.0, 12.5, 97.0, 180.0}) {
        for (double lat : {-89.0, -45.0, -3.3, 0.0, 30.0, 51.5, 88.8}) {
            const EcefPosition g = geodeticToEcef({lon, lat, 0});
            EXPECT_NEAR((g.x * g.x + g.y * g.y) / (kA * kA) + g.z * g.z / b2, 1.0, 1e-14) << lon << " " << lat;
            for (double h : {-400.0, 1234.5, 35786000.0}) {
                const EcefPosition p = geodeticToEcef({lon, lat, h});
                const double phi = lat * kDegToRad, lam = lon * kDegToRad;
                const double dx = p.x - g.x, dy = p.y - g.y, dz = p.z - g.z;
                EXPECT_NEAR(norm(dx, dy, dz), std::fabs(h), 1e-8 * std::fabs(h) + 1e-6);
                const double along = dx * std::cos(phi) * std::cos(lam) + dy * std::cos(phi) * std::sin(lam) +
                                     dz * std::sin(phi);
                EXPECT_NEAR(along, h, 1e-8 * std::fabs(h) + 1e-6);
            }
        }
    }
}

TEST(PathDelayDifference, TwoGeostationarySatellites) {
    const GeoPosition origin{0, 0, 0};
    const EcefPosition sat1{42164000, 0, 0}, sat2{0, 42164000, 0};
    // d1 = 2 (42164000 - 6378137.4); d2 = 2 sqrt(42164000² + 6378137.4²).
    const double d1 = 71571725.2;
    const double d2 = 2 * std::hypot(42164000.0, 6378137.4);
    EXPECT_NEAR(d2, 85287362.08, 0.01);
    const double dt = pathDelayDifference(sat1, sat2, origin, origin, origin);
    EXPECT_NEAR(dt, (d1 - d2) / 299792458.0, 1e-15);
    EXPECT_NEAR(dt, -0.0457504, 5e-8);
}

TEST(PathDelayDifference, AntisymmetryAndIdenticalLinks) {
    const EcefPosition satA{41000000, 8000000, 1200000}, satB{-5000000, 42000000, -300000};
    const GeoPosition stA{12.5, 51.5, 120}, stB{37.6, 55.7, 150}, emitter{30.3, 49.9, 200};
    const double ab = pathDelayDifference(satA, satB, stA, stB, emitter);
    EXPECT_GT(std::fabs(ab), 1e-4);
    EXPECT_EQ(pathDelayDifference(satB, satA, stB, stA, emitter), -ab);
    EXPECT_EQ(pathDelayDifference(satA, satA, stA, stA, emitter), 0.0);
    EXPECT_EQ(pathDelayDifference(satB, satB, stB, stB, emitter), 0.0);
}

// Raising station 1 by h straight towards a satellite overhead shortens
// path 1 by h, so the difference falls by h / c; the emitter's leg is untouched.
TEST(PathDelayDifference, StationHeightOnTheLineOfSight) {
    const EcefPosition sat1{42164000, 0, 0}, sat2{0, 42164000, 0};
    const GeoPosition emitter{10, 5, 0}, station2{80, -2, 0};
    const double base = pathDelayDifference(sat1, sat2, {0, 0, 0}, station2, emitter);
    for (double h : {1.0, 1000.0, 20000.0}) {
        const double raised = pathDelayDifference(sat1, sat2, {0, 0, h}, station2, emitter);
        EXPECT_NEAR(raised - base, -h / 299792458.0, 1e-15) << h;
    }
}
