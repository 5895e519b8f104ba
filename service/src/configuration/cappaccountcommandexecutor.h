#pragma once

#include "ccommandexecutor.h"

#include <memory>

class CRVXAdapter;

// The common part of "appaccount create" and "appaccount delete": the generation check
// (application accounts exist only on the next-generation controller, reached over its
// virtual NIC) and the way to the REST adapter.
//
// Owns a copy of the namespace facade handed to it (the copy shares the facade's
// controller side and local store); it is used only to reach the adapter, whose
// Redfish client learns what became of the account.
class CAppAccountCommandExecutor : public CCommandExecutor
{
public:
    // failedAction ends the message of a failed generation detection ("create", "remove").
    CAppAccountCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                               const char* failedAction);
    ~CAppAccountCommandExecutor() override;

    // True only for generation 7; otherwise prints why and answers false.
    bool isCommandAllowed() override;

protected:
    // The adapter behind the facade's copy; null when built without a facade.
    CRVXAdapter* adapter() const;
    void tell(const char* message);

    std::unique_ptr<CNUVMetadataInterface> m_metadatacopy; // null when built without a facade

private:
    const char* m_failedAction;
};
