#pragma once

#include <array>

// The transfer curve of a symmetric diode pair: f(x) solves f + 0.02 sinh(f / 0.026) = x.
// It is odd and monotonic, close to x/1.77 for small inputs and flattening out near
// +-0.16. The audio path reads it from a table of 10001 values over -5..5 in steps of
// 0.001, interpolated with the voices' optimal-2x kernel.
namespace DiodeClipper
{
constexpr int tableSize = 10001;
constexpr int tableCentre = 5000;        // entry of x = 0
constexpr float tableStepsPerUnit = 1000.0f;
// Inputs beyond this are clamped, which keeps the kernel's four points inside the table.
constexpr float inputLimit = 4.5f;

// The curve solved directly (Newton's method, double precision).
double solve(double x) noexcept;

// Entry i is f((i - 5000) / 1000). Filled on first use; safe from any thread.
const std::array<float, tableSize>& table() noexcept;

// The table lookup used per sub-sample: the input clamped to +-4.5, then read
// between entries with the optimal-2x kernel (exact entries are taken as they are).
float process(float x) noexcept;

// The kernel's cubic between entry i and i + 1, as coefficients of powers of
// (t - 0.5): the block path reads one row instead of four entries and the sums
// that turn them into coefficients.
struct alignas(16) KernelRow
{
    float c0, c1, c2, c3;
};
// Row i for i = 1..9998 (rows 0, 9999 and 10000 zero), computed as
// InterpolationKernels::optimal computes them, so that evaluating a row gives
// process's value bit for bit. Row tableSize + i is entry i alone, { t[i], 0, 0, 0 },
// which evaluates to t[i] exactly at any point: the row for an input that falls on
// an entry (silence, the clamp limits), chosen by index rather than by a branch.
constexpr int exactRowsStart = tableSize;
const std::array<KernelRow, 2 * tableSize>& kernelRows() noexcept;
} // namespace DiodeClipper
