/*
 * Keeps a zero-filled array of floats or doubles on 32-byte boundaries, owned by one object at a
 * time. Memory is taken in resize and given back in release with the same alignment, as aligned
 * delete requires. Moves hand the pointer over and empty the source, so it is freed once.
 */
#include "Buffer.h"

#include <algorithm>
#include <new>

namespace fftconvolver
{

namespace
{
    constexpr std::align_val_t bufferAlignment { 32 };
}

template <typename T>
Buffer<T>::Buffer (size_t initialSize)
{
    resize (initialSize);
}

template <typename T>
Buffer<T>::~Buffer()
{
    release();
}

template <typename T>
Buffer<T>::Buffer (Buffer&& other) noexcept
    : values (other.values), count (other.count)
{
    other.values = nullptr;
    other.count = 0;
}

template <typename T>
Buffer<T>& Buffer<T>::operator= (Buffer&& other) noexcept
{
    if (this != &other)
    {
        release();
        values = other.values;
        count = other.count;
        other.values = nullptr;
        other.count = 0;
    }

    return *this;
}

template <typename T>
bool Buffer<T>::resize (size_t newSize)
{
    // An equal size keeps the memory and just zeroes it. Otherwise the old block goes first, so a
    // failed allocation leaves an empty buffer.
    if (newSize != count)
    {
        release();

        if (newSize > 0)
        {
            values = static_cast<T*> (::operator new (newSize * sizeof (T), bufferAlignment, std::nothrow));

            if (values == nullptr)
                return false;

            count = newSize;
        }
    }

    clear();
    return true;
}

template <typename T>
void Buffer<T>::clear()
{
    std::fill (values, values + count, T {});
}

template <typename T>
void Buffer<T>::release()
{
    if (values != nullptr)
        ::operator delete (values, bufferAlignment);

    values = nullptr;
    count = 0;
}

template class Buffer<float>;
template class Buffer<double>;

} // namespace fftconvolver
