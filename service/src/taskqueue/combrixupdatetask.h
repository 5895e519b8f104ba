#pragma once

#include "chintent.h"

#include <QString>

class CRVXAdapter;

// Single items of the controller's update task queue, read, patched and downloaded
// through the adapter it borrows. Every read builds a new item that the caller then owns;
// nothing is kept between calls.
//
// An item's members are set only when the controller gives them a value (absent rather
// than empty); only "executiontimeoutminutes" is always there, and only
// "executionparameters" of its component record.
class COmbrixUpdateTask
{
public:
    // The states of an item; any other word reads as Unknown.
    enum UpdateTaskState { Unknown = 0, Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };
    // When a component takes effect ("Activates"); any other word reads as 0.
    enum ComponentActivation {
        ActivatesUnknown = 0,
        Immediately = 1,
        AfterReboot = 2,
        AfterDeviceReset = 3,
        AfterHardPowerCycle = 4
    };
    // How urgent a component is ("Criticality"); any other word reads as 0.
    enum ComponentCriticality { CriticalityUnknown = 0, Optional = 1, Recommended = 2, Critical = 3 };

    // What a read of an item takes besides the entry itself.
    enum class Read {
        WithComponent, // the component record too, with its retries
        ItemOnly,      // the entry alone: for callers that judge items by their own members
    };

    // A record that cannot be read is tried this often, this far apart (program time).
    static constexpr int kComponentAttempts = 5;
    static constexpr int kComponentPauseMs = 5000;

    explicit COmbrixUpdateTask(CRVXAdapter* adapter);
    ~COmbrixUpdateTask();
    COmbrixUpdateTask(const COmbrixUpdateTask&) = delete;
    COmbrixUpdateTask& operator=(const COmbrixUpdateTask&) = delete;

    // Reads the entry at uri into a new item that item then holds (empty when the entry
    // cannot be read): 0, or the adapter's code (72 when the entry is gone, 1 without a
    // JSON object). With the component, the item holds it as "component" once a read of
    // its record succeeded; after the last failed attempt the item has every other member
    // and the answer is that attempt's code. A stop request of the service ends the
    // attempts.
    int getTask(const QString& uri, HSharedPtr& item, Read read = Read::WithComponent);
    // Sets the record's members into component (others it holds stay): 0, or the
    // adapter's code with nothing written.
    int parseComponent(const QString& uri, const HSharedPtr& component);
    // Sends body as a PATCH of the item: the adapter's code.
    int patchTask(const QString& uri, const HSharedPtr& body);
    // Fetches the component file from the controller's repository: 1 at once, with
    // nothing sent, for an empty name or destination; else the adapter's code.
    int downloadComponent(const QString& fileName, const QString& destination);

    static int stateFromText(const QString& text);
    static QString stateToText(int state);
    static int activatesFromText(const QString& text);
    static QString activatesToText(int activation);
    static int criticalityFromText(const QString& text);
    static QString criticalityToText(int criticality);

    // The JSON text of an item or component record for the log: a component's
    // "configuration" (which may carry a whole configuration file, credentials included)
    // is shown by its length only.
    static QString logText(const CHIntent& object);
    static QString logText(const HSharedPtr& object);

private:
    CRVXAdapter* m_adapter = nullptr; // borrowed
};
