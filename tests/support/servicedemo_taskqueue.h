#pragma once

// The demo's task-queue section, on a throw-away host root of its own (left in place
// with keep): the service applies a queued component, reboots, and sees the reboot done
// after it. 0 when every step went as it should.
int runTaskQueueSection(bool keep);
