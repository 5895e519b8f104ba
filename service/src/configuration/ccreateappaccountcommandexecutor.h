#pragma once

#include "ccommandexecutor.h"

#include <QString>

// Creates the application account on the controller.
//
// This build does not carry the command yet: execute says so and fails. The
// constructor keeps what the factory hands over; pointers are borrowed, companions shared.
class CCreateAppAccountCommandExecutor : public CCommandExecutor
{
public:
    CCreateAppAccountCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                     const QString& userName, const QString& password);
    ~CCreateAppAccountCommandExecutor() override;

    int execute() override;

protected:
    QString m_userName;
    QString m_password;
};
