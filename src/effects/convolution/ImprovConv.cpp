#include "effects/convolution/ImprovConv.h"

#include <algorithm>

namespace fftconvolver
{

namespace
{

void addInto(float* output, const float* source, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        output[k] += source[k];
}

} // namespace

ImprovConv::ImprovConv()
{
    reset();
}

ImprovConv::~ImprovConv()
{
    reset();
}

bool ImprovConv::init(size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength)
{
    reset();
    // A zero block size would leave the stages without a period to count in.
    if (headBlockSize == 0 || tailBlockSize == 0)
        return false;

    const size_t n = Convolver::significantLength(ir, irLength);
    if (n == 0)
        return true;

    tailSize = Convolver::nextPowerOfTwo(tailBlockSize);
    // A head block larger than the tail period would overrun tailInputBlock.
    headSize = std::min<size_t>(Convolver::nextPowerOfTwo(headBlockSize), tailSize);

    headStage.init(headSize, ir, std::min<size_t>(n, tailSize));
    if (n > tailSize)
    {
        middleStage.init(headSize, ir + tailSize, std::min<size_t>(n - tailSize, tailSize));
        middleResult.resize(tailSize);
        middleReady.resize(tailSize);
    }
    if (n > 2 * tailSize)
    {
        tailStage.init(tailSize, ir + 2 * tailSize, n - 2 * tailSize);
        tailResult.resize(tailSize);
        tailReady.resize(tailSize);
        tailWorkBlock.resize(tailSize);
    }
    if (!middleReady.empty() || !tailReady.empty())
        tailInputBlock.resize(tailSize);

    tailFill = 0;
    readyPosition = 0;
    return true;
}

void ImprovConv::process(const float* input, float* output, size_t length)
{
    if (tailInputBlock.empty())
    {
        headStage.process(input, output, length);
        return;
    }

    size_t processed = 0;
    while (processed < length)
    {
        // Chunks end at head-block boundaries, where the middle stage runs.
        const size_t count = std::min<size_t>(length - processed, headSize - tailFill % headSize);
        const float* in = input + processed;
        float* out = output + processed;

        // Keep the input before the head stage writes output: they may alias.
        std::copy(in, in + count, tailInputBlock.data() + tailFill);
        headStage.process(in, out, count);

        if (!middleReady.empty())
            addInto(out, middleReady.data() + readyPosition, count);
        if (!tailReady.empty())
            addInto(out, tailReady.data() + readyPosition, count);
        readyPosition += count;
        tailFill += count;
        processed += count;

        if (!middleReady.empty() && tailFill % headSize == 0)
        {
            const size_t blockStart = tailFill - headSize;
            middleStage.process(tailInputBlock.data() + blockStart, middleResult.data() + blockStart, headSize);
            // Played during the next period: an offset of exactly tailSize samples.
            if (tailFill == tailSize)
                middleReady.swap(middleResult);
        }

        if (!tailReady.empty() && tailFill == tailSize && tailWorkBlock.size() == tailSize
            && tailResult.size() == tailSize)
        {
            // The result computed now is swapped in at the end of the next period,
            // so it plays 2 * tailSize samples after its input.
            waitForTail();
            tailReady.swap(tailResult);
            tailWorkBlock.copyFrom(tailInputBlock);
            processTail();
        }

        if (tailFill == tailSize)
        {
            tailFill = 0;
            readyPosition = 0;
        }
    }
}

void ImprovConv::reset()
{
    headStage.reset();
    middleStage.reset();
    tailStage.reset();
    headSize = 0;
    tailSize = 0;
    middleResult.resize(0);
    middleReady.resize(0);
    tailResult.resize(0);
    tailReady.resize(0);
    tailInputBlock.resize(0);
    tailWorkBlock.resize(0);
    tailFill = 0;
    readyPosition = 0;
}

void ImprovConv::clearHistory() noexcept
{
    waitForTail();
    headStage.clearHistory();
    middleStage.clearHistory();
    tailStage.clearHistory();
    for (auto* buffer : { &middleResult, &middleReady, &tailResult, &tailReady, &tailInputBlock, &tailWorkBlock })
        buffer->clear();
    tailFill = 0;
    readyPosition = 0;
}

void ImprovConv::processTail()
{
    tailStage.process(tailWorkBlock.data(), tailResult.data(), tailSize);
}

void ImprovConv::waitForTail()
{
}

} // namespace fftconvolver
