#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** Little-endian values read from a block of bytes it does not own. Every read names its offset
    and fails, leaving its target alone, when the value does not lie wholly inside the block. */
class ByteReader
{
public:
    ByteReader() = default;
    ByteReader (const std::uint8_t* bytes, std::size_t numBytes) : data (bytes), size (numBytes) {}

    std::size_t numBytes() const { return size; }

    bool u8 (std::size_t offset, std::uint8_t& value) const;
    bool u16 (std::size_t offset, std::uint16_t& value) const;
    bool i16 (std::size_t offset, std::int16_t& value) const;
    bool u32 (std::size_t offset, std::uint32_t& value) const;

    /** Four bytes as text, for chunk identifiers. */
    bool fourCC (std::size_t offset, std::string& value) const;

    /** A fixed-width text field: the bytes up to the first zero or the field's end. */
    bool text (std::size_t offset, std::size_t width, std::string& value) const;

    /** The bytes from offset on, numBytes long; an empty reader when they do not fit. */
    ByteReader slice (std::size_t offset, std::size_t length) const;

private:
    bool fits (std::size_t offset, std::size_t length) const { return offset <= size && length <= size - offset; }

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
