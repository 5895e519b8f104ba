#include "facadetest.h"

#include "jsontext.h"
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
