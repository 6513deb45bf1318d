#include "samples/conversion.h"

namespace corvane {

void toStored(const double2* in, short2* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        out[i].x = toStored(in[i].x);
        out[i].y = toStored(in[i].y);
    }
}

void fromStored(const short2* in, double2* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        out[i].x = in[i].x;
        out[i].y = in[i].y;
    }
}

}  // namespace corvane
