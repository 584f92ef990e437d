#pragma once

#include <cstddef>

namespace fftconvolver
{

/** A block of values on 32-byte-aligned storage, always zeroed when sized.

    Sized by the owner's init before rendering; the audio thread only reads and writes the values. */
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer (size_t initialSize);
    virtual ~Buffer();

    Buffer (Buffer&& other) noexcept;
    Buffer& operator= (Buffer&& other) noexcept;
    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    /** Reallocates when the size changes, then fills every value with zero. Returns false (and
        leaves the buffer empty) when the memory cannot be had. */
    bool resize (size_t newSize);

    void clear();

    size_t size() const noexcept { return count; }
    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    T& operator[] (size_t index) noexcept { return values[index]; }
    const T& operator[] (size_t index) const noexcept { return values[index]; }

private:
    void release();

    T* values = nullptr;
    size_t count = 0;
};

extern template class Buffer<float>;
extern template class Buffer<double>;

} // namespace fftconvolver
