#pragma once

// The player layout a new instrument is given: the instrument and group names,
// knobs for the current group's envelope scales and the master gain and pan, a
// release-all button, two output meters and a keyboard over keys 36 to 95. It is
// the file default-layout.xml.
const char* defaultLayoutText() noexcept;
