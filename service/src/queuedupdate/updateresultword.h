/*
 * Holds update result words as shared string constants, so code that writes or compares one uses a
 * single spelling. Each text equals the name of its constant. As constexpr arrays at namespace
 * scope they have internal linkage, so several source files can include the header without
 * clashing definitions.
 */
#pragma once

// TEMPORARY until the update manager adapter's table lands.
namespace UpdateResultWord {
constexpr char UpdateFailed[] = "UpdateFailed";
constexpr char SuccessFeedback[] = "SuccessFeedback";
constexpr char Success[] = "Success";
constexpr char SystemResetRequired[] = "SystemResetRequired";
constexpr char DeviceResetRequired[] = "DeviceResetRequired";
constexpr char AlreadyUpToDate[] = "AlreadyUpToDate";
constexpr char UpdateRepositoryUnavailable[] = "UpdateRepositoryUnavailable";
constexpr char UpdateNotApplicable[] = "UpdateNotApplicable";
constexpr char UpdateBadParameter[] = "UpdateBadParameter";
constexpr char UpdateInvalidOS[] = "UpdateInvalidOS";
constexpr char UpdateInvalidFile[] = "UpdateInvalidFile";
constexpr char ResetRequired[] = "ResetRequired";
constexpr char UpdateCancelled[] = "UpdateCancelled";
constexpr char UpdateAlreadyInProgress[] = "UpdateAlreadyInProgress";
constexpr char UpdateDependencyFailure[] = "UpdateDependencyFailure";
constexpr char InternalError[] = "InternalError";
constexpr char FWFlashTPMOverrideEnabled[] = "FWFlashTPMOverrideEnabled";
} // namespace UpdateResultWord
