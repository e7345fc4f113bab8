#include "resources/DefaultLayout.h"

#include <EngineData.h>

// The built-in data ends with a zero byte.
const char* defaultLayoutText() noexcept
{
    return engineData::defaultlayout_xml;
}
