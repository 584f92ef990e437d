#pragma once

#include <map>
#include <string>
#include <vector>

/** What an import could not carry over, counted by kind: one line per kind, however often it
    occurs. A kind is an opcode, a generator or a header; the reason says what became of it. */
class ImportWarnings
{
public:
    /** Counts one more occurrence of kind; the first reason given for a kind is the one shown. */
    void add (const std::string& kind, const std::string& reason);

    /** "FILE: KIND (N times): REASON", in the order the kinds were first met. */
    std::vector<std::string> lines (const std::string& fileName) const;

    bool empty() const { return order.empty(); }
    int count (const std::string& kind) const;

private:
    struct Entry
    {
        int count = 0;
        std::string reason;
    };

    std::map<std::string, Entry> entries;
    std::vector<std::string> order;
};
