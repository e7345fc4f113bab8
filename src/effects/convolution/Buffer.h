#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace fftconvolver
{

// A heap array with its element count. Storage changes only in resize(), so a
// buffer sized up front never allocates while audio runs.
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer(size_t count) { resize(count); }
    virtual ~Buffer() { delete[] storage; }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept { swap(other); }
    Buffer& operator=(Buffer&& other) noexcept
    {
        swap(other);
        return *this;
    }

    // Reallocates only when the count changes, then zeroes every element either way.
    void resize(size_t count)
    {
        if (count != elementCount)
        {
            delete[] storage;
            storage = count > 0 ? new T[count] : nullptr;
            elementCount = count;
        }
        clear();
    }

    void clear() noexcept { std::fill(storage, storage + elementCount, T()); }

    // Both buffers must hold the same count; a mismatch copies the common part.
    void copyFrom(const Buffer& other)
    {
        std::copy(other.storage, other.storage + std::min(elementCount, other.elementCount), storage);
    }

    // Exchanges storage and count without copying elements.
    void swap(Buffer& other) noexcept
    {
        std::swap(storage, other.storage);
        std::swap(elementCount, other.elementCount);
    }

    size_t size() const { return elementCount; }
    bool empty() const { return elementCount == 0; }
    T* data() { return storage; }
    const T* data() const { return storage; }
    T& operator[](size_t i) { return storage[i]; }
    const T& operator[](size_t i) const { return storage[i]; }

private:
    T* storage = nullptr;
    size_t elementCount = 0;
};

} // namespace fftconvolver
