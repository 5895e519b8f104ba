#pragma once

#include "chintent.h"

#include <QString>

class CRVXAdapter;

// Single items of the controller's update task queue, read through the adapter it
// borrows. Every read builds a new item that the caller then owns; nothing is kept
// between calls.
//
// So far an item carries the members taken from the entry itself; the entry's
// component record, the item PATCH and the component download come with the
// task-queue updates.
class COmbrixUpdateTask
{
public:
    // The states of an item; any other word reads as Unknown.
    enum UpdateTaskState { Unknown = 0, Pending = 1, InProgress = 2, Complete = 3, Expired = 4, Exception = 5 };

    explicit COmbrixUpdateTask(CRVXAdapter* adapter);
    ~COmbrixUpdateTask();
    COmbrixUpdateTask(const COmbrixUpdateTask&) = delete;
    COmbrixUpdateTask& operator=(const COmbrixUpdateTask&) = delete;

    // Reads the entry at uri into a new item that item then holds (empty when the read
    // fails): 0, or the adapter's code (72 when the entry is gone, 1 without a JSON
    // object).
    int getTask(const QString& uri, HSharedPtr& item);

    static int stateFromText(const QString& text);
    static QString stateToText(int state);

private:
    CRVXAdapter* m_adapter = nullptr; // borrowed
};
