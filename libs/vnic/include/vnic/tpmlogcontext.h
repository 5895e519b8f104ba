#pragma once

#include "zqstring.h"

// What every virtual-NIC, app-token and TPM operation reports through: its
// module and operation names and the caller's host app id. Each operation
// builds one on entry and drops it on return. Lines go to the support
// library's debug log (which the program never enables); of the host app id
// only its last four characters are ever shown.
class TPMLogContext
{
public:
    enum : int { Info = 0, Warning = 1, Error = 2 };

    TPMLogContext(const zqsrv::String& hostAppId, const zqsrv::String& moduleName, const zqsrv::String& operationName);

    // One debug-log line; never throws.
    void Log(int level, const zqsrv::String& message) const noexcept;

    const zqsrv::String& ModuleName() const { return m_moduleName; }
    const zqsrv::String& OperationName() const { return m_operationName; }
    const zqsrv::String& HostAppId() const { return m_hostAppId; }

    // "XX" and the last four characters of the id (the whole id when shorter).
    static zqsrv::String MaskedAppId(const zqsrv::String& hostAppId);

private:
    zqsrv::String m_moduleName;
    zqsrv::String m_operationName;
    zqsrv::String m_hostAppId;
};
