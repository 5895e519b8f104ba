#pragma once

// The states of a scheduled stage and deploy; 0 and any other value stand for Idle.
enum ScheduleStatusCode {
    SS_IDLE = 1,
    SS_PENDING = 2,
    SS_COULD_NOT_HONOR = 3,
    SS_WAITING_FOR_STAGE_AND_DEPLOY = 4,
    SS_WAITING_FOR_RETRY_STAGE_AND_DEPLOY = 5,
    SS_WAITING_FOR_DEPLOY = 6,
    SS_SCHEDULE_DEPLOY_IN_PROGRESS = 7,
    SS_COMPLETED = 8,
};
