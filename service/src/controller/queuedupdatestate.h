#pragma once

// What the controller's update task queue asks of the program; 86 to 89 count as an
// active queued update.
enum QueuedUpdateState {
    QU_QUEUE_UNREADABLE = 1,   // the expanded task queue could not be read
    QU_NOTHING_QUEUED = 84,    // queued updates switched off, or the queue is empty
    QU_NO_TASK_QUEUE = 85,     // a controller generation without a task queue
    QU_FIRST_PENDING = 86,     // the first pending or running entry is "Pending"
    QU_TO_COMPLETE = 87,       // nothing pending or running, the request not finished
    QU_FIRST_IN_PROGRESS = 88, // the first pending or running entry is "InProgress"
    QU_NOTHING_LEFT = 89,      // nothing pending or running, the request finished
};
