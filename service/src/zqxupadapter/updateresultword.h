#pragma once

// The words a task-queue item reports as the "MessageId" of its "Result". The component
// installer produces them and the task-queue walk reads them back; the controller and
// other agents set the ones this program never sets. A word counts when the "MessageId"
// contains it, compared without regard to case.
namespace UpdateResultWord {

inline constexpr char kUpdateFailed[] = "UpdateFailed";
inline constexpr char kSuccessFeedback[] = "SuccessFeedback";
inline constexpr char kSuccess[] = "Success";
inline constexpr char kSystemResetRequired[] = "SystemResetRequired";
inline constexpr char kDeviceResetRequired[] = "DeviceResetRequired";
inline constexpr char kAlreadyUpToDate[] = "AlreadyUpToDate";
inline constexpr char kUpdateRepositoryUnavailable[] = "UpdateRepositoryUnavailable";
inline constexpr char kUpdateNotApplicable[] = "UpdateNotApplicable";
inline constexpr char kUpdateBadParameter[] = "UpdateBadParameter";
inline constexpr char kUpdateInvalidOS[] = "UpdateInvalidOS";
inline constexpr char kUpdateInvalidFile[] = "UpdateInvalidFile";
inline constexpr char kResetRequired[] = "ResetRequired";
inline constexpr char kUpdateCancelled[] = "UpdateCancelled";
inline constexpr char kUpdateAlreadyInProgress[] = "UpdateAlreadyInProgress";
inline constexpr char kUpdateDependencyFailure[] = "UpdateDependencyFailure";
inline constexpr char kInternalError[] = "InternalError";
inline constexpr char kFWFlashTPMOverrideEnabled[] = "FWFlashTPMOverrideEnabled";

struct Entry
{
    const char* word;
    // The item's update did not fail.
    bool successLike;
    // The item asks for a host reboot.
    bool asksForReboot;
};

// Every word, in the order the controller documents them.
inline constexpr Entry kAll[] = {
    {kUpdateFailed, false, false},
    {kSuccessFeedback, true, false},
    {kSuccess, true, false},
    {kSystemResetRequired, true, true},
    {kDeviceResetRequired, true, false},
    {kAlreadyUpToDate, true, false},
    {kUpdateRepositoryUnavailable, false, false},
    {kUpdateNotApplicable, false, false},
    {kUpdateBadParameter, false, false},
    {kUpdateInvalidOS, false, false},
    {kUpdateInvalidFile, false, false},
    {kResetRequired, true, false},
    {kUpdateCancelled, false, false},
    {kUpdateAlreadyInProgress, false, false},
    {kUpdateDependencyFailure, false, false},
    {kInternalError, false, false},
    {kFWFlashTPMOverrideEnabled, true, false},
};

} // namespace UpdateResultWord
