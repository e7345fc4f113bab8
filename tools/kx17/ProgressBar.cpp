/*
 * Draws a 40-character bar with a label and a percentage, rewriting the same line with '\r'.
 * update redraws only when the whole percentage changes; finish ends the line once and disables
 * the bar, so later updates and the destructor print nothing.
 */
#include "kx17/ProgressBar.h"

#include <algorithm>
#include <string>

#include <unistd.h>

namespace kx17
{
ProgressBar::ProgressBar(std::FILE* output, const char* text, bool isEnabled) noexcept
    : out(output), label(text), enabled(isEnabled)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

bool ProgressBar::standardErrorIsTerminal() noexcept
{
    return ::isatty(STDERR_FILENO) != 0;
}

void ProgressBar::update(double fraction)
{
    if (!enabled)
        return;
    // Fractions outside 0..1 are clamped and then truncated: 0.256 gives 25, which fills 25 * 40 /
    // 100 = 10 '#' and 30 '.'.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    // shownPercent starts at -1, so the first update always draws, even at 0%.
    if (percent == shownPercent)
        return;
    shownPercent = percent;

    constexpr int width = 40;
    const int filled = percent * width / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(out, "\r%s [%s] %3d%%", label, bar.c_str(), percent);
    std::fflush(out);
}

void ProgressBar::finish()
{
    // A bar that never drew prints no newline, so a short run leaves no empty line.
    if (!enabled || shownPercent < 0)
        return;
    std::fputc('\n', out);
    std::fflush(out);
    shownPercent = -1;
    enabled = false;
}
} // namespace kx17
