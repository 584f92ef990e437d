#pragma once

/** The transfer curve of an anti-parallel diode pair behind a series resistance: entry k holds the
    voltage s across the diodes for the input t = (k - 5000) / 1000, the solution of
    t - s = 0.02 sinh (s / 0.026), for t from -5 to 5.

    Built once per process by the first call of values(), which the effects' constructor makes on
    the message thread; afterwards read-only on any thread. */
class MClipperTable
{
public:
    static constexpr int numEntries = 10001;
    static constexpr int centre = 5000;
    static constexpr float stepsPerUnit = 1000.0f;

    static const float* values();

    /** The curve at t, for |t| <= 4.5: four-point optimal interpolation between the entries, or
        the entry itself when t falls on one. */
    static float lookup (const float* table, float t) noexcept
    {
        const float position = t * stepsPerUnit + float (centre);
        const int k = int (position);   // position is positive, so this is the floor
        const float x = position - float (k);

        if (x == 0.0f)
            return table[k];

        const float ym1 = table[k - 1], y0 = table[k], y1 = table[k + 1], y2 = table[k + 2];
        const float z = x - 0.5f;
        const float even1 = y0 + y1, odd1 = y1 - y0;
        const float even2 = ym1 + y2, odd2 = y2 - ym1;
        const float c0 = 0.45868972f * even1 + 0.04131402f * even2;
        const float c1 = 0.48068026f * odd1 + 0.17577925f * odd2;
        const float c2 = -0.246185f * even1 + 0.24614027f * even2;
        const float c3 = -0.36030924f * odd1 + 0.10174986f * odd2;
        return ((c3 * z + c2) * z + c1) * z + c0;
    }
};
