#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

// The instrument records are shared between threads without locks: parameters,
// editor controls and MIDI controllers store single fields while the audio thread
// reads them. Every field is aligned to its size and accessed whole through these
// relaxed atomic views, so a reader sees either the old or the new value.

static_assert(std::endian::native == std::endian::little,
              "instrument records are stored as little-endian byte images");

template <typename T>
[[nodiscard]] inline T loadField(const T& field) noexcept
{
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T, typename V>
inline void storeField(T& field, V value) noexcept
{
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

// A record is stored as one byte image in files and chunks: its size is fixed and
// its bytes are copied whole, with no per-field conversion.
template <typename Record>
inline constexpr bool isStoredRecord = sizeof(Record) == Record::byteSize && std::is_trivially_copyable_v<Record>
                                       && std::is_standard_layout_v<Record>;
