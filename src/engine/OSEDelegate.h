#pragma once

#include <string>

// What the engine reports to its owner while an instrument loads and when its
// state changes. The owner sets itself as the engine's delegate after
// construction; the engine never owns it. Operations run on the thread of the
// engine operation that calls them.
class OSEDelegate
{
public:
    virtual ~OSEDelegate() = default;

    // Before each zone is applied during a load; false abandons the load.
    virtual bool loadProgress(float fractionDone, const std::string& groupName, const std::string& sampleName) = 0;
    virtual bool reservedQuery() { return false; }
    // After a group joins or leaves the active list.
    virtual void activeGroupsChanged() = 0;
    // A zone's sample did not open. Write a NUL-terminated UTF-8 path into the
    // zeroed answer (answerSize bytes), or leave it empty for none.
    virtual void locateMissingSample(const std::string& samplePath, char* answer, int answerSize) = 0;
    // At the end of every settings application.
    virtual void settingsChanged() = 0;
    virtual void reservedNotification() {}
};
