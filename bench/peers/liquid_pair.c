/*
 * The pair job written with liquid-dsp, the way its examples do it: QPSK
 * symbols from rand(), a raised-cosine interpolator (k = 4, m = 3, beta =
 * 0.25: 25 taps), a polyphase fractional delay and an NCO for the copy,
 * Gaussian noise at the block's measured power, int16 records.
 *
 *   peer_liquid_pair FILE1 FILE2 RATE MS DT DF SNR2 SNR1 SEED
 */
#include <complex.h>
#include <liquid/liquid.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kBlockSymbols = 65536, kSps = 4 };

static int16_t stored(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return (int16_t)v;
}

/* Adds noise snrDb below the block's power and writes the records. */
static int noiseAndWrite(float complex* y, unsigned n, float snrDb, int16_t* rec, FILE* f) {
    double power = 0;
    for (unsigned i = 0; i < n; ++i) power += crealf(y[i]) * crealf(y[i]) + cimagf(y[i]) * cimagf(y[i]);
    power /= n;
    const float sigma = (float)sqrt(power * pow(10.0, -snrDb / 10.0) * 0.5);
    for (unsigned i = 0; i < n; ++i) {
        const float complex z = y[i] + sigma * (randnf() + _Complex_I * randnf());
        rec[2 * i] = stored(crealf(z));
        rec[2 * i + 1] = stored(cimagf(z));
    }
    return fwrite(rec, 4, n, f) == n ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc != 10) {
        fputs("usage: peer_liquid_pair FILE1 FILE2 RATE MS DT DF SNR2 SNR1 SEED\n", stderr);
        return 2;
    }
    const long long rate = atoll(argv[3]);
    const long long symbols = (rate / 4) * atoll(argv[4]) / 1000;
    const double dt = atof(argv[5]), df = atof(argv[6]);
    const float snr2 = (float)atof(argv[7]), snr1 = (float)atof(argv[8]);
    srand((unsigned)atoll(argv[9]));

    FILE* f1 = fopen(argv[1], "wb");
    FILE* f2 = fopen(argv[2], "wb");
    if (!f1 || !f2) return 1;

    const float delay = (float)(dt * (double)rate);
    /* Unit-energy pulse, as the library's, so both write the same levels. */
    float h[2 * kSps * 3 + 1];
    liquid_firdes_prototype(LIQUID_FIRFILT_RCOS, kSps, 3, 0.25f, 0.0f, h);
    float energy = 0;
    for (unsigned i = 0; i < sizeof h / sizeof h[0]; ++i) energy += h[i] * h[i];
    for (unsigned i = 0; i < sizeof h / sizeof h[0]; ++i) h[i] /= sqrtf(energy);
    firinterp_crcf interp = firinterp_crcf_create(kSps, h, sizeof h / sizeof h[0]);
    /* The delay filter adds its own semi-length m = 8 samples. */
    enum { kDelayM = 8 };
    fdelay_crcf fdelay = fdelay_crcf_create((unsigned)ceilf(fabsf(delay)) + 16, kDelayM, 64);
    fdelay_crcf_set_delay(fdelay, fabsf(delay) > kDelayM ? fabsf(delay) - kDelayM : 0.0f);
    nco_crcf nco = nco_crcf_create(LIQUID_VCO);
    nco_crcf_set_frequency(nco, (float)(2.0 * M_PI * trunc(df) / (double)rate));

    float complex* sym = malloc(sizeof(float complex) * kBlockSymbols);
    float complex* y = malloc(sizeof(float complex) * kBlockSymbols * kSps);
    float complex* copy = malloc(sizeof(float complex) * kBlockSymbols * kSps);
    int16_t* rec = malloc(4 * kBlockSymbols * kSps);
    const float complex points[4] = {500.0f * cexpf(_Complex_I * (float)(M_PI / 4)),
                                     500.0f * cexpf(_Complex_I * (float)(3 * M_PI / 4)),
                                     500.0f * cexpf(_Complex_I * (float)(5 * M_PI / 4)),
                                     500.0f * cexpf(_Complex_I * (float)(7 * M_PI / 4))};
    int rc = 0;
    for (long long done = 0; done < symbols && rc == 0;) {
        const unsigned m = (unsigned)(symbols - done < kBlockSymbols ? symbols - done : kBlockSymbols);
        for (unsigned i = 0; i < m; ++i) sym[i] = points[rand() & 3];
        firinterp_crcf_execute_block(interp, sym, m, y);
        const unsigned n = m * kSps;
        fdelay_crcf_execute_block(fdelay, y, n, copy);
        nco_crcf_mix_block_up(nco, copy, copy, n);
        rc = noiseAndWrite(copy, n, snr2, rec, f2);
        if (rc == 0) rc = noiseAndWrite(y, n, snr1, rec, f1);
        done += m;
    }
    firinterp_crcf_destroy(interp);
    fdelay_crcf_destroy(fdelay);
    nco_crcf_destroy(nco);
    free(sym);
    free(y);
    free(copy);
    free(rec);
    if (fclose(f1) != 0 || fclose(f2) != 0) rc = -1;
    return rc == 0 ? 0 : 1;
}
