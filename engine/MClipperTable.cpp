#include "MClipperTable.h"

#include <array>
#include <cmath>

namespace
{
    // Solves t - s = 0.02 sinh (s / 0.026) by bisection; the left side minus the right side falls
    // monotonically in s, and |s| stays below 0.2 for |t| <= 5.
    double diodeVoltage (double t)
    {
        double low = -0.2, high = 0.2;
        for (int i = 0; i < 64; ++i)
        {
            const double mid = 0.5 * (low + high);
            if (t - mid - 0.02 * std::sinh (mid / 0.026) > 0.0)
                low = mid;
            else
                high = mid;
        }
        return 0.5 * (low + high);
    }

    std::array<float, MClipperTable::numEntries> buildTable()
    {
        std::array<float, MClipperTable::numEntries> table {};
        constexpr int centre = MClipperTable::centre;

        for (int k = centre + 1; k < MClipperTable::numEntries; ++k)
        {
            const float s = float (diodeVoltage (double (k - centre) / double (MClipperTable::stepsPerUnit)));
            table[size_t (k)] = s;
            table[size_t (2 * centre - k)] = -s;
        }

        return table;
    }
}

const float* MClipperTable::values()
{
    static const std::array<float, numEntries> table = buildTable();
    return table.data();
}
