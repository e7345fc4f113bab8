#include "effects/convolution/StageSchedule.h"

#include <algorithm>

namespace fftconvolver
{

namespace
{

// The ticks of the longest period and the load placed on each so far.
class TickLoads
{
public:
    explicit TickLoads(size_t ticks) : loads(ticks, 0.0) {}

    // Largest load over the repeats of a phase of a period of periodTicks.
    double at(size_t phase, size_t periodTicks) const
    {
        double largest = 0.0;
        for (size_t t = phase; t < loads.size(); t += periodTicks)
            largest = std::max(largest, loads[t]);
        return largest;
    }

    void add(size_t phase, size_t periodTicks, double cost)
    {
        for (size_t t = phase; t < loads.size(); t += periodTicks)
            loads[t] += cost;
    }

private:
    std::vector<double> loads;
};

// Fills the stage's phases in order, each up to the limit: true when every unit fits.
bool fillUpTo(const PartitionStage& stage, const TickLoads& loads, double limit, std::vector<size_t>& phases)
{
    const size_t period = stage.periodTicks();
    size_t phase = 0;
    double load = loads.at(0, period);
    for (size_t unit = 0; unit < stage.unitCount(); ++unit)
    {
        const double cost = stage.unitCost(unit);
        while (load + cost > limit)
        {
            if (++phase == period)
                return false;
            load = loads.at(phase, period);
        }
        phases[unit] = phase;
        load += cost;
    }
    return true;
}

// The smallest limit on a tick's load under which the units, kept in order, fit
// the period (found by bisection), and their phases under it.
void place(PartitionStage& stage, TickLoads& loads)
{
    const size_t period = stage.periodTicks();
    std::vector<size_t> phases(stage.unitCount(), 0);
    double high = loads.at(0, period);
    for (size_t unit = 0; unit < stage.unitCount(); ++unit)
        high += stage.unitCost(unit);
    double low = 0.0;
    for (int step = 0; step < 50; ++step)
    {
        const double middle = 0.5 * (low + high);
        (fillUpTo(stage, loads, middle, phases) ? high : low) = middle;
    }
    fillUpTo(stage, loads, high, phases);
    for (size_t unit = 0; unit < stage.unitCount(); ++unit)
    {
        stage.setUnitPhase(unit, phases[unit]);
        loads.add(phases[unit], period, stage.unitCost(unit));
    }
}

} // namespace

void StageSchedule::spread(const std::vector<std::unique_ptr<PartitionStage>>& stages)
{
    std::vector<PartitionStage*> order;
    size_t longest = 1;
    for (const auto& stage : stages)
    {
        order.push_back(stage.get());
        longest = std::max(longest, stage->periodTicks());
    }
    std::sort(order.begin(), order.end(),
              [](const PartitionStage* a, const PartitionStage* b) { return a->blockSize() > b->blockSize(); });

    TickLoads loads(longest);
    for (PartitionStage* stage : order)
        place(*stage, loads);
}

} // namespace fftconvolver
