#pragma once

#include <string>

/** How the instrument reports back to its owner (the processor). The owner outlives the
    instrument. */
class KWTDelegate
{
public:
    virtual ~KWTDelegate() = default;

    /** Loader thread, after each zone. fraction is in [0, 1]; returning false cancels the load. */
    virtual bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) = 0;

    /** Any thread: a group entered or left the active list. */
    virtual void activeGroupsChanged() = 0;

    /** Loader thread: a sample could not be opened. The delegate writes a zero-terminated UTF-8
        path of a replacement into reply (512 bytes), or leaves it empty. */
    virtual void locateSample (const std::string& path, char* reply) = 0;

    /** Any thread, at the end of every recompute. */
    virtual void propertiesChanged() = 0;

    static constexpr int replySize = 512;
};
