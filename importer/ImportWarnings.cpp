/*
 * Gathers repeated warnings into one counted entry per kind; entries gives the lookup, while order
 * keeps the sequence of first appearance, which the sorted map would lose.
 */
#include "ImportWarnings.h"

void ImportWarnings::add (const std::string& kind, const std::string& reason)
{
    // try_emplace leaves an existing entry alone, so only a new kind sets the reason and joins
    // order.
    auto [entry, isNew] = entries.try_emplace (kind);
    if (isNew)
    {
        entry->second.reason = reason;
        order.push_back (kind);
    }
    ++entry->second.count;
}

std::vector<std::string> ImportWarnings::lines (const std::string& fileName) const
{
    std::vector<std::string> result;
    for (const auto& kind : order)
    {
        const auto& entry = entries.at (kind);
        result.push_back (fileName + ": " + kind + " (" + std::to_string (entry.count)
                          + (entry.count == 1 ? " time" : " times") + "): " + entry.reason);
    }
    return result;
}

int ImportWarnings::count (const std::string& kind) const
{
    const auto found = entries.find (kind);
    return found != entries.end() ? found->second.count : 0;
}
