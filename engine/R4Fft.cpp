#include "R4Fft.h"

#include <cmath>
#include <numbers>

namespace audiofft
{

bool R4Fft::init (size_t size)
{
    if (size == numPoints && size != 0)
        return true;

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
        for (int b = 0; b < bits; ++b)
            if ((k >> b) & 1u)
                reversed |= std::uint32_t (1) << (bits - 1 - b);
        bitReversed[k] = reversed;
    }

    cosTable.resize (size);
    sinTable.resize (size);
    for (size_t k = 0; k < size; ++k)
    {
        const double angle = 2.0 * std::numbers::pi * double (k) / double (size);
        cosTable[k] = std::cos (angle);
        sinTable[k] = std::sin (angle);
    }

    work.assign (2 * numComplex, 0.0);
    return true;
}

void R4Fft::transformHalf()
{
    double* a = work.data();
    const size_t m = numComplex;

    // Each radix-2^2 pass does two halvings of the sub-transform length; twiddle W^e of the
    // current length is entry 2 * e * stride of the size-N tables.
    size_t span = m;
    size_t stride = 1;

    while (span >= 4)
    {
        const size_t quarter = span / 4;

        for (size_t base = 0; base < m; base += span)
        {
            for (size_t j = 0; j < quarter; ++j)
            {
                double* p0 = a + 2 * (base + j);
                double* p1 = p0 + 2 * quarter;
                double* p2 = p1 + 2 * quarter;
                double* p3 = p2 + 2 * quarter;

                const double t0r = p0[0] + p2[0], t0i = p0[1] + p2[1];
                const double t1r = p1[0] + p3[0], t1i = p1[1] + p3[1];
                const double t2r = p0[0] - p2[0], t2i = p0[1] - p2[1];
                const double t3r = p1[0] - p3[0], t3i = p1[1] - p3[1];

                const size_t e1 = 2 * j * stride;
                const size_t e2 = 2 * e1;
                const size_t e3 = e1 + e2;

                // The forward transform uses W = e^(-i angle) = cos - i sin.
                const double c1 = cosTable[e1], s1 = -sinTable[e1];
                const double c2 = cosTable[e2], s2 = -sinTable[e2];
                const double c3 = cosTable[e3], s3 = -sinTable[e3];

                p0[0] = t0r + t1r;
                p0[1] = t0i + t1i;

                const double y1r = t0r - t1r, y1i = t0i - t1i;
                p1[0] = y1r * c2 - y1i * s2;
                p1[1] = y1r * s2 + y1i * c2;

                // (t2 - i t3) and (t2 + i t3)
                const double y2r = t2r + t3i, y2i = t2i - t3r;
                const double y3r = t2r - t3i, y3i = t2i + t3r;
                p2[0] = y2r * c1 - y2i * s1;
                p2[1] = y2r * s1 + y2i * c1;
                p3[0] = y3r * c3 - y3i * s3;
                p3[1] = y3r * s3 + y3i * c3;
            }
        }

        span /= 4;
        stride *= 4;
    }

    if (span == 2)
    {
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
    re[0] = float (z0r + z0i);
    im[0] = 0.0f;
    re[m] = float (z0r - z0i);
    im[m] = 0.0f;

    // X[k] = E[k] + W^k O[k] with E = (Z[k] + conj Z[m - k]) / 2, O = (Z[k] - conj Z[m - k]) / 2i.
    for (size_t k = 1; k < m; ++k)
    {
        const double* zk = z + 2 * bitReversed[k];
        const double* zm = z + 2 * bitReversed[m - k];

        const double er = 0.5 * (zk[0] + zm[0]);
        const double ei = 0.5 * (zk[1] - zm[1]);
        const double or_ = 0.5 * (zk[1] + zm[1]);
        const double oi = -0.5 * (zk[0] - zm[0]);

        const double c = cosTable[k], s = -sinTable[k];
        re[k] = float (er + or_ * c - oi * s);
        im[k] = float (ei + or_ * s + oi * c);
    }
}

void R4Fft::ifft (float* data, const float* re, const float* im)
{
    const size_t m = numComplex;
    double* z = work.data();

    // Z[k] = E[k] + i O[k] with E = (X[k] + conj X[m - k]) / 2 and O = (X[k] - conj X[m - k]) W^-k / 2,
    // stored conjugated so that the forward pass computes the inverse.
    for (size_t k = 0; k < m; ++k)
    {
        const double xr = re[k], xi = k == 0 ? 0.0 : double (im[k]);
        const double yr = re[m - k], yi = k == 0 ? 0.0 : -double (im[m - k]);

        const double er = 0.5 * (xr + yr), ei = 0.5 * (xi + yi);
        const double dr = 0.5 * (xr - yr), di = 0.5 * (xi - yi);

        const double c = cosTable[k], s = sinTable[k];
        const double or_ = dr * c - di * s;
        const double oi = dr * s + di * c;

        z[2 * k] = er - oi;
        z[2 * k + 1] = -(ei + or_);
    }

    transformHalf();

    const double scale = 1.0 / double (m);
    for (size_t j = 0; j < m; ++j)
    {
        const double* zj = z + 2 * bitReversed[j];
        data[2 * j] = float (zj[0] * scale);
        data[2 * j + 1] = float (-zj[1] * scale);
    }
}

} // namespace audiofft
