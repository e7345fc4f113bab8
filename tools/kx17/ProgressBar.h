#pragma once

#include <cstdio>

namespace kx17
{
// A one-line progress bar redrawn in place on a terminal; it draws only when the
// whole percentage changes, and finish() ends the line. A disabled bar prints nothing.
class ProgressBar
{
public:
    ProgressBar(std::FILE* out, const char* label, bool enabled) noexcept;
    ~ProgressBar();

    void update(double fraction);
    void finish();

    // Whether standard error is a terminal a bar can be drawn on.
    static bool standardErrorIsTerminal() noexcept;

private:
    std::FILE* out;
    const char* label;
    bool enabled;
    int shownPercent = -1;
};
} // namespace kx17
