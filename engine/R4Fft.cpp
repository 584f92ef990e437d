/*
 * Computes forward and inverse FFTs of real signals of power-of-two length N through one complex
 * transform of N/2 points. init() must succeed first, since it sizes the shared work buffer and
 * fills the tables. fft() packs the samples into work, runs transformHalf() and splits the result
 * into N/2 + 1 bins; ifft() merges bins back, runs the same forward pass on conjugated data and
 * scales. transformHalf() leaves its output in bit-reversed order, which both callers undo through
 * bitReversed. Both overwrite work, so calls on one object must not overlap.
 */
#include "R4Fft.h"

#include <cmath>
#include <numbers>

namespace audiofft
{

bool R4Fft::init (size_t size)
{
    if (size == numPoints && size != 0)
        return true;

    // A power of two has a single bit set, so size & (size - 1) is 0, while 12 & 11 gives 8.
    // Returning before any member is assigned leaves an earlier setup usable.
    if (size < 4 || (size & (size - 1)) != 0 || size > (size_t (1) << 30))
        return false;

    numPoints = size;
    numComplex = size / 2;

    bitReversed.assign (numComplex, 0);
    int bits = 0;
    while ((size_t (1) << bits) < numComplex)
        ++bits;

    for (size_t k = 0; k < numComplex; ++k)
    {
        std::uint32_t reversed = 0;
        // With numComplex 8 there are 3 bits, so k = 3 (011) becomes 6 (110).
        for (int b = 0; b < bits; ++b)
            if ((k >> b) & 1u)
                reversed |= std::uint32_t (1) << (bits - 1 - b);
        bitReversed[k] = reversed;
    }

    auto angleOf = [size] (size_t k) { return 2.0 * std::numbers::pi * double (k) / double (size); };

    // Forward twiddles W^e = e^(-2 pi i e / length) of each pass whose butterflies need them,
    // stored in the order the butterflies use them.
    stageTwiddles.clear();
    for (size_t span = numComplex, stride = 1; span >= 8; span /= 4, stride *= 4)
    {
        for (size_t j = 0; j < span / 4; ++j)
        {
            for (size_t power = 1; power <= 3; ++power)
            {
                // span x stride stays equal to numComplex, so this angle is 2 pi x power x j /
                // span.
                const double angle = angleOf (2 * power * j * stride);
                stageTwiddles.push_back (std::cos (angle));
                stageTwiddles.push_back (-std::sin (angle));
            }
        }
    }

    // fft() and ifft() read these up to k = N/4 inclusive, hence the extra entry.
    cosTable.resize (size / 4 + 1);
    sinTable.resize (size / 4 + 1);
    for (size_t k = 0; k <= size / 4; ++k)
    {
        cosTable[k] = std::cos (angleOf (k));
        sinTable[k] = std::sin (angleOf (k));
    }

    work.assign (2 * numComplex, 0.0);
    return true;
}

void R4Fft::transformHalf()
{
    double* a = work.data();
    const size_t m = numComplex;
    const double* twiddles = stageTwiddles.data();

    // Dividing by four ends at 4 or 2: 16 goes to 4, and 32 goes to 8, then 2. The loop must visit
    // the same spans as the one in init(), which laid out the twiddles.
    size_t span = m;
    for (; span >= 8; span /= 4)
    {
        const size_t quarter = span / 4;

        for (size_t base = 0; base < m; base += span)
        {
            const double* w = twiddles;

            for (size_t j = 0; j < quarter; ++j, w += 6)
            {
                double* p0 = a + 2 * (base + j);
                double* p1 = p0 + 2 * quarter;
                double* p2 = p1 + 2 * quarter;
                double* p3 = p2 + 2 * quarter;

                const double t0r = p0[0] + p2[0], t0i = p0[1] + p2[1];
                const double t1r = p1[0] + p3[0], t1i = p1[1] + p3[1];
                const double t2r = p0[0] - p2[0], t2i = p0[1] - p2[1];
                const double t3r = p1[0] - p3[0], t3i = p1[1] - p3[1];

                p0[0] = t0r + t1r;
                p0[1] = t0i + t1i;

                const double y1r = t0r - t1r, y1i = t0i - t1i;
                // The second quarter takes the squared twiddle and the third takes the first
                // power; this swap is what makes the final order bit-reversed.
                p1[0] = y1r * w[2] - y1i * w[3];
                p1[1] = y1r * w[3] + y1i * w[2];

                // (t2 - i t3) and (t2 + i t3)
                const double y2r = t2r + t3i, y2i = t2i - t3r;
                const double y3r = t2r - t3i, y3i = t2i + t3r;
                p2[0] = y2r * w[0] - y2i * w[1];
                p2[1] = y2r * w[1] + y2i * w[0];
                p3[0] = y3r * w[4] - y3i * w[5];
                p3[1] = y3r * w[5] + y3i * w[4];
            }
        }

        twiddles += 6 * quarter;
    }

    if (span == 4)
    {
        // The last radix-2^2 pass: every twiddle is 1.
        for (size_t base = 0; base < m; base += 4)
        {
            double* p = a + 2 * base;
            const double t0r = p[0] + p[4], t0i = p[1] + p[5];
            const double t1r = p[2] + p[6], t1i = p[3] + p[7];
            const double t2r = p[0] - p[4], t2i = p[1] - p[5];
            const double t3r = p[2] - p[6], t3i = p[3] - p[7];
            p[0] = t0r + t1r;
            p[1] = t0i + t1i;
            p[2] = t0r - t1r;
            p[3] = t0i - t1i;
            p[4] = t2r + t3i;
            p[5] = t2i - t3r;
            p[6] = t2r - t3i;
            p[7] = t2i + t3r;
        }
    }
    else if (span == 2)
    {
        // Reached when N/2 is an odd power of two, which leaves pairs after the radix-4 passes.
        for (size_t base = 0; base < m; base += 2)
        {
            double* p0 = a + 2 * base;
            const double r = p0[0] - p0[2], i = p0[1] - p0[3];
            p0[0] += p0[2];
            p0[1] += p0[3];
            p0[2] = r;
            p0[3] = i;
        }
    }
}

void R4Fft::fft (const float* data, float* re, float* im)
{
    const size_t m = numComplex;

    // Even samples as real parts, odd samples as imaginary parts of a half-size complex signal.
    for (size_t j = 0; j < 2 * m; ++j)
        work[j] = data[j];

    transformHalf();

    const double* z = work.data();
    const double z0r = z[0], z0i = z[1];
    // Bin 0 is the even sum plus the odd sum, bin N/2 their difference. Eight samples of 1 give z0
    // = (4, 4), so re[0] = 8 and re[4] = 0.
    re[0] = float (z0r + z0i);
    im[0] = 0.0f;
    re[m] = float (z0r - z0i);
    im[m] = 0.0f;

    // With E = (Z[k] + conj Z[m - k]) / 2, O = (Z[k] - conj Z[m - k]) / 2i and W = e^(-2 pi i k / N):
    // X[k] = E + W O and X[m - k] = conj (E - W O).
    for (size_t k = 1; k <= m / 2; ++k)
    {
        // At k = m / 2 both indices meet, and the two writes below store the same bin.
        const double* zk = z + 2 * bitReversed[k];
        const double* zm = z + 2 * bitReversed[m - k];

        const double er = 0.5 * (zk[0] + zm[0]);
        const double ei = 0.5 * (zk[1] - zm[1]);
        const double or_ = 0.5 * (zk[1] + zm[1]);
        const double oi = -0.5 * (zk[0] - zm[0]);

        const double c = cosTable[k], s = -sinTable[k];
        const double wor = or_ * c - oi * s;
        const double woi = or_ * s + oi * c;

        re[k] = float (er + wor);
        im[k] = float (ei + woi);
        re[m - k] = float (er - wor);
        im[m - k] = float (woi - ei);
    }
}

void R4Fft::ifft (float* data, const float* re, const float* im)
{
    const size_t m = numComplex;
    double* z = work.data();

    // Z[k] = E + i O with E = (X[k] + conj X[m - k]) / 2 and O = (X[k] - conj X[m - k]) W^-k / 2,
    // and Z[m - k] = conj E + i conj O; stored conjugated so that the forward pass computes the
    // inverse.
    const double x0 = re[0], xm = re[m];
    // Both end bins are taken as real: im[0] and im[m] are never read.
    z[0] = 0.5 * (x0 + xm);
    z[1] = -0.5 * (x0 - xm);

    for (size_t k = 1; k <= m / 2; ++k)
    {
        const double xr = re[k], xi = im[k];
        const double yr = re[m - k], yi = -double (im[m - k]);

        const double er = 0.5 * (xr + yr), ei = 0.5 * (xi + yi);
        const double dr = 0.5 * (xr - yr), di = 0.5 * (xi - yi);

        const double c = cosTable[k], s = sinTable[k];
        const double or_ = dr * c - di * s;
        const double oi = dr * s + di * c;

        z[2 * k] = er - oi;
        z[2 * k + 1] = -(ei + or_);
        z[2 * (m - k)] = er + oi;
        z[2 * (m - k) + 1] = ei - or_;
    }

    transformHalf();

    // fft() does not scale, so the round trip needs 1 / (N/2): eight ones come back as 4 x 1/4 =
    // 1.
    const double scale = 1.0 / double (m);
    for (size_t j = 0; j < m; ++j)
    {
        const double* zj = z + 2 * bitReversed[j];
        data[2 * j] = float (zj[0] * scale);
        // The minus sign conjugates again, completing the inverse.
        data[2 * j + 1] = float (-zj[1] * scale);
    }
}

} // namespace audiofft
