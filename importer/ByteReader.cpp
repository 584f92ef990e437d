/*
 * Decodes integers and text byte by byte, so the results depend neither on the machine's byte
 * order nor on alignment. Each read passes fits first, which subtracts instead of adding so that a
 * huge offset cannot wrap round and seem valid.
 */
#include "ByteReader.h"

bool ByteReader::u8 (std::size_t offset, std::uint8_t& value) const
{
    if (! fits (offset, 1))
        return false;
    value = data[offset];
    return true;
}

bool ByteReader::u16 (std::size_t offset, std::uint16_t& value) const
{
    if (! fits (offset, 2))
        return false;
    // The low byte comes first: bytes 34 12 (hex) give 0x1234.
    value = (std::uint16_t) (data[offset] | (data[offset + 1] << 8));
    return true;
}

bool ByteReader::i16 (std::size_t offset, std::int16_t& value) const
{
    std::uint16_t raw = 0;
    if (! u16 (offset, raw))
        return false;
    value = (std::int16_t) raw;
    return true;
}

bool ByteReader::u32 (std::size_t offset, std::uint32_t& value) const
{
    if (! fits (offset, 4))
        return false;
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would
    // overflow int.
    value = (std::uint32_t) data[offset] | ((std::uint32_t) data[offset + 1] << 8) | ((std::uint32_t) data[offset + 2] << 16)
            | ((std::uint32_t) data[offset + 3] << 24);
    return true;
}

bool ByteReader::fourCC (std::size_t offset, std::string& value) const
{
    if (! fits (offset, 4))
        return false;
    value.assign (reinterpret_cast<const char*> (data + offset), 4);
    return true;
}

bool ByteReader::text (std::size_t offset, std::size_t width, std::string& value) const
{
    if (! fits (offset, width))
        return false;
    std::size_t length = 0;
    while (length < width && data[offset + length] != 0)
        ++length;
    value.assign (reinterpret_cast<const char*> (data + offset), length);
    return true;
}

ByteReader ByteReader::slice (std::size_t offset, std::size_t length) const
{
    return fits (offset, length) ? ByteReader (data + offset, length) : ByteReader();
}
