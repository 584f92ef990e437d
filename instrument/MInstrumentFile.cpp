// MInstrument's file operations. The instrument file reader is not part of the build yet: until
// it is, every file reads as "not an instrument".

#include "MInstrument.h"

bool MInstrument::load (const std::string&)
{
    return false;
}

std::uint32_t MInstrument::readHeader (const std::string&, bool, std::string&)
{
    return 0;
}
