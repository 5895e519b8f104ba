#pragma once

#include "chintent.h"
#include "cjsondocumentfile.h"
#include "cjsoninterface.h"
#include "clogger.h"
#include "crvxadapter.h"
#include "loggedtest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace nstest {

inline QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline std::string s(const QString& text)
{
    return text.toStdString();
}

// The controller as far as the local store sees it: a clock a test sets.
class FakeAdapter : public CRVXAdapter
{
public:
    FakeAdapter() : CRVXAdapter(QString(), true, true) {}
    QString getOmbrixDateTime(const QString& /*etag*/) override
    {
        ++timeReads;
        return now;
    }
    QString now;
    int timeReads = 0;
};

const QString kNUVData = CJsonInterface::NUVDataDocument;
const QString kSettings = CJsonInterface::NUVSettingsDataDocument;
const QString kInventory = CJsonInterface::SystemInventoryDocument;
const QString kTQData = CJsonInterface::TQDataDocument;

// A case with the program's logger started in its own root; what it logged is read
// back from the system-log copy, which also holds entries the file could not take.
class NamespaceTest : public nuvtest::LoggedTest
{
protected:
    std::string log() const { return logText(); }
    int loggedCount(const std::string& text) const
    {
        const std::string all = logText();
        int count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }
    size_t entryCount() const { return m_syslog.entries().size(); }
    // Forgets what was logged so far.
    void clearLog() { m_syslog.clear(); }

    static std::string documentFile(const char* name) { return nuvtest::path("/opt/nuv/vital/") + name + ".json"; }
    // The document as it is on disk now; null when it cannot be read.
    static HSharedPtr onDisk(const char* name)
    {
        bool ok = false;
        return CJsonDocumentFile::readJsonFile(q(name), ok);
    }
};

} // namespace nstest
