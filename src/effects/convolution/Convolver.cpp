/*
 * Implements the zero-latency partitioned convolver. init() cuts the trimmed response into
 * blockSize partitions and prepares all spectra. On each call, process() appends input to the
 * running block and transforms the zero-padded block. It adds that spectrum's product with the
 * first partition to the sum of older blocks' products, then inverse-transforms to emit the new
 * samples plus the previous block's overlap. When a block fills, its upper half becomes the
 * overlap and the ring index moves down, so older spectra line up with later partitions.
 */
#include "effects/convolution/Convolver.h"

#include "effects/convolution/ResponsePartitions.h"

#include <algorithm>
#include <cmath>

namespace fftconvolver
{

namespace
{

constexpr float significanceThreshold = 1.0e-6f;

} // namespace

size_t Convolver::significantLength(const float* ir, size_t irLength)
{
    if (ir == nullptr)
        return 0;
    // Scans back from the end; the negated comparison also drops trailing NaN samples.
    while (irLength > 0 && !(std::fabs(ir[irLength - 1]) >= significanceThreshold))
        --irLength;
    return irLength;
}

size_t Convolver::nextPowerOfTwo(size_t n)
{
    size_t power = 1;
    while (power < n)
        power <<= 1;
    return power;
}

bool Convolver::init(size_t requestedBlockSize, const float* ir, size_t irLength)
{
    reset();
    if (requestedBlockSize == 0)
        return false;

    const size_t n = significantLength(ir, irLength);
    // segmentCount stays 0 here, so process() writes zeros.
    if (n == 0)
        return true;

    // Example: block 100 and 1000 significant samples give blockSize 128, FFT length 256, 8
    // partitions and 129 bins.
    blockSize = nextPowerOfTwo(requestedBlockSize);
    segmentSize = 2 * blockSize;
    segmentCount = (n + blockSize - 1) / blockSize;
    spectrumSize = blockSize + 1;

    fft.init(segmentSize);
    transformBuffer.resize(segmentSize);

    irSpectra = responsePartitions(fft, transformBuffer, ir, n, blockSize);
    inputSpectra.reserve(segmentCount);
    for (size_t i = 0; i < segmentCount; ++i)
        inputSpectra.emplace_back(spectrumSize);

    accumulated.resize(spectrumSize);
    spectrum.resize(spectrumSize);
    overlap.resize(blockSize);
    inputBlock.resize(blockSize);
    inputFill = 0;
    currentSegment = 0;
    return true;
}

void Convolver::process(const float* input, float* output, size_t length)
{
    if (segmentCount == 0)
    {
        std::fill(output, output + length, 0.0f);
        return;
    }

    size_t processed = 0;
    while (processed < length)
    {
        const bool blockStarts = inputFill == 0;
        // A call may stop mid-block; count ends at whichever comes first, the block end or the
        // input end.
        const size_t count = std::min<size_t>(length - processed, blockSize - inputFill);
        const size_t position = inputFill;

        // Input is read before output is written, so the two may alias.
        std::copy(input + processed, input + processed + count, inputBlock.data() + position);

        float* transform = transformBuffer.data();
        std::copy(inputBlock.data(), inputBlock.data() + blockSize, transform);
        // Zero padding to twice the block makes each product a linear, not circular, convolution.
        std::fill(transform + blockSize, transform + segmentSize, 0.0f);
        ComplexBuffer& newest = inputSpectra[currentSegment];
        fft.fft(transform, newest.re.data(), newest.im.data());

        // Older blocks do not change within a block: their products are summed once.
        if (blockStarts)
        {
            accumulated.clear();
            // Partition i pairs with the block i blocks older; since the ring index moves down as
            // blocks complete, that block sits at (currentSegment + i) mod segmentCount.
            for (size_t i = 1; i < segmentCount; ++i)
                multiplyAccumulate(accumulated, irSpectra[i], inputSpectra[(currentSegment + i) % segmentCount]);
        }

        // Copied rather than used in place, so the sum stays valid for later calls within the same
        // block.
        spectrum.re.copyFrom(accumulated.re);
        spectrum.im.copyFrom(accumulated.im);
        multiplyAccumulate(spectrum, newest, irSpectra[0]);
        fft.ifft(transform, spectrum.re.data(), spectrum.im.data());

        // Only this call's samples are emitted; earlier samples of the block went out in previous
        // calls, and overlap holds the previous block's tail.
        for (size_t k = 0; k < count; ++k)
            output[processed + k] = transform[position + k] + overlap[position + k];

        inputFill += count;
        processed += count;
        if (inputFill == blockSize)
        {
            inputBlock.clear();
            inputFill = 0;
            // The upper half is this block's spill into the next block.
            std::copy(transform + blockSize, transform + segmentSize, overlap.data());
            currentSegment = currentSegment > 0 ? currentSegment - 1 : segmentCount - 1;
        }
    }
}

void Convolver::clearHistory() noexcept
{
    for (auto& input : inputSpectra)
        input.clear();
    transformBuffer.clear();
    accumulated.clear();
    spectrum.clear();
    overlap.clear();
    inputBlock.clear();
    currentSegment = 0;
    inputFill = 0;
}

void Convolver::reset()
{
    blockSize = 0;
    segmentSize = 0;
    segmentCount = 0;
    spectrumSize = 0;
    // Swapping with an empty vector releases capacity, which clear() would keep.
    std::vector<ComplexBuffer>().swap(inputSpectra);
    std::vector<ComplexBuffer>().swap(irSpectra);
    transformBuffer.resize(0);
    fft.init(0);
    accumulated.resize(0);
    spectrum.resize(0);
    overlap.resize(0);
    currentSegment = 0;
    inputBlock.resize(0);
    inputFill = 0;
}

} // namespace fftconvolver
