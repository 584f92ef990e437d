// MInstrument's file operations: the instrument file reader does the work.

#include "MInstrument.h"

#include "InstrumentReader.h"

bool MInstrument::load (const std::string& path)
{
    return InstrumentReader (*this).load (path);
}

std::uint32_t MInstrument::readHeader (const std::string& path, bool wantVendor, std::string& text)
{
    return InstrumentReader::readHeader (path, wantVendor, text);
}
