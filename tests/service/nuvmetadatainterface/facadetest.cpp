/*
 * Builds a facade over a simulated controller and a local store of JSON files below the case's
 * root, and gives tests short ways to write, read and print those files. A start patches the
 * controller's pages first, then rebuilds the objects and syncs, so the local documents begin as
 * copies of the pages. Documents are read from their files, past the store object, so a test sees
 * what was really written.
 */
#include "facadetest.h"

#include "jsontext.h"
#include "namespacename.h"
#include "nuvtest.h"

#include <QFile>

#include <filesystem>

namespace facadetest {

namespace {

std::string documentPath(const QString& name)
{
    return nuvtest::path("/opt/nuv/vital/" + s(name) + ".json");
}

} // namespace

// A message list as "id[arg,arg]|id|..."; the brackets only for an entry with arguments.
std::string listText(const Json::Value& list)
{
    std::string text;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        text += (i == 0 ? "" : "|") + list[i]["MessageID"].asString();
        if (list[i].isMember("MessageArgs")) {
            std::string arguments;
            for (const Json::Value& argument : list[i]["MessageArgs"]) {
                arguments += (arguments.empty() ? "" : ",") + argument.asString();
            }
            text += "[" + arguments + "]";
        }
    }
    return text;
}

// The list's text followed by spare entries up to ten.
std::string padded(std::string text, int entries)
{
    // With 3 entries seven bars are added; with ten or more the text comes back as it was.
    for (int i = entries; i < 10; ++i) {
        text += "|";
    }
    return text;
}

void FacadeTest::SetUp()
{
    InterfaceTest::SetUp();
    // A registered program has its inventory page too.
    seed(controllertest::kInventoryPage, R"({"ComponentInventory":[]})");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"));
    rebuildFacade();
}

void FacadeTest::TearDown()
{
    // The facade goes first and the adapter last, because each object was given pointers or
    // references to the ones below it. A rebuild keeps the same order.
    m_facade.reset();
    m_store.reset();
    m_rvxOwn.reset();
    m_adapterOwn.reset();
    InterfaceTest::TearDown();
}

void FacadeTest::rebuildFacade(bool quentar, bool redfish)
{
    m_facade.reset();
    m_store.reset();
    m_rvxOwn.reset();
    m_adapterOwn = std::make_unique<CRVXAdapter>(QStringLiteral("/opt/nuv/bin"), quentar, redfish);
    m_rvxOwn = std::make_unique<CRVXInterface>(m_adapterOwn.get(), quentar, false);
    m_store = std::make_unique<CJsonInterface>(quentar ? 1 : 0, *m_adapterOwn);
    m_facade = std::make_unique<CNUVMetadataInterface>(m_rvxOwn.get(), m_store.get(), quentar);
}

void FacadeTest::start(const std::string& status, const std::string& settings, const std::string& appliance)
{
    patchPage(controllertest::kStatusPage, status);
    patchPage(controllertest::kSettingsPage, settings);
    if (!appliance.empty()) {
        seed(controllertest::kBaselinePage, appliance);
    }
    // New objects have read nothing yet, so the sync below must fetch the patched pages.
    rebuildFacade();
    ASSERT_EQ(facade().syncFromRVXToDB(true, !appliance.empty()), 0) << logText();
    if (!appliance.empty()) {
        QString etag;
        ASSERT_EQ(controllerSide().refreshNamespace(NamespaceName::ZqServerSettings, etag, false), 0);
    }
    // Start's own log entries and requests are dropped, so that a test counts only what it causes
    // itself.
    m_syslog.clear();
    newRequests();
}

Json::Value FacadeTest::document(const QString& name)
{
    if (!documentExists(name)) {
        return Json::Value();
    }
    return nuvtest::parseJson(nuvtest::readFile(documentPath(name)));
}

bool FacadeTest::documentExists(const QString& name)
{
    return QFile::exists(QString::fromStdString(documentPath(name)));
}

void FacadeTest::writeDocument(const QString& name, const std::string& json)
{
    nuvtest::writeFile(documentPath(name), json);
}

void FacadeTest::installDataFiles()
{
    namespace fs = std::filesystem;
    fs::copy(NUV_SOURCE_DIR "/data", nuvtest::path("/opt/nuv/data"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

} // namespace facadetest
