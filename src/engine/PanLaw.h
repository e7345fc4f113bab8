#pragma once

#include <cmath>

// Pan position p in -1..+1 to channel gains: the side panned towards stays at full
// gain and the other falls linearly to silence.
inline void panLaw(float p, float& left, float& right) noexcept
{
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs(p + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs(1.0f - p);
    }
}
