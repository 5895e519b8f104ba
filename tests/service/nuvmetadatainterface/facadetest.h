#pragma once

#include "cjsoninterface.h"
#include "cnuvmetadatainterface.h"
#include "controllertest.h"

#include <memory>
#include <string>

namespace facadetest {

using controllertest::q;
using controllertest::s;

const QString kNUVData = CJsonInterface::NUVDataDocument;
const QString kSettings = CJsonInterface::NUVSettingsDataDocument;
const QString kInventory = CJsonInterface::SystemInventoryDocument;
const QString kTQData = CJsonInterface::TQDataDocument;

// A message list as "id[arg,arg]|id|..."; the brackets only for an entry with arguments.
std::string listText(const Json::Value& list);
// The list's text followed by spare entries up to ten.
std::string padded(std::string text, int entries);

// The facade as the application builds it: the real adapter and namespace interface
// against the simulated controller (generation 7 with the program's status and settings
// pages), the local store in the case's root, the facade over both.
class FacadeTest : public controllertest::InterfaceTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The program's pages patched (JSON objects merged), the appliance's page seeded when
    // given, and a new facade whose local documents and caches are the controller's.
    void start(const std::string& status, const std::string& settings, const std::string& appliance = "");
    // A new adapter, namespace interface, local store and facade (the documents stay).
    void rebuildFacade(bool quentar = false, bool redfish = true);
    CNUVMetadataInterface& facade() { return *m_facade; }
    CJsonInterface& store() { return *m_store; }
    CRVXInterface& controllerSide() { return *m_rvxOwn; }

    // The local document's file as JSON (null when it is missing).
    static Json::Value document(const QString& name);
    static bool documentExists(const QString& name);
    // Writes the local document's file from the JSON text.
    static void writeDocument(const QString& name, const std::string& json);
    // The shipped data files beside the program ("/opt/nuv/data" of the root).
    static void installDataFiles();
    // A member of the local document (null when the document or the member is missing).
    static Json::Value local(const QString& name, const char* member) { return document(name)[member]; }

private:
    std::unique_ptr<CRVXAdapter> m_adapterOwn;
    std::unique_ptr<CRVXInterface> m_rvxOwn;
    std::unique_ptr<CJsonInterface> m_store;
    std::unique_ptr<CNUVMetadataInterface> m_facade;
};

} // namespace facadetest
