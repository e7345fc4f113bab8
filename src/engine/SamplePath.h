#pragma once

#include <string>

// Where a zone's WAVE file is, from the sample name stored in the instrument and
// the instrument file's own path. Names were usually written on Windows: "\" and "/"
// are treated alike and the result uses this system's separator. A leading run of
// "..\" climbs out of the instrument's folder; a name with a drive letter or a
// leading separator is taken as it stands (a drive letter cannot exist here, so such
// a sample goes to the missing-sample lookup).
std::string resolveSamplePath(const std::string& sampleName, const std::string& instrumentPath);
