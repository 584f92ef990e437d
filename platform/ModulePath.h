#pragma once

#include <string>

namespace platform
{
/** Full UTF-8 path of the binary (plug-in, application or executable) that holds this code. */
std::string modulePath();
} // namespace platform
