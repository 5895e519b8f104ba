#include "combrixupdatetask.h"

#include "chintentjson.h"
#include "clogger.h"
#include "crvxadapter.h"

namespace {

const char* const kStateWords[] = {"Unknown", "Pending", "InProgress", "Complete", "Expired", "Exception"};

// A text that counts: present, convertible to text and not empty.
bool readText(const CHIntent& entry, const QString& key, QString& text)
{
    bool found = false;
    text = entry.getString(key, found);
    return found && !text.isEmpty();
}

// A list of texts, a single text taken as a one-item list.
bool readTextList(const CHIntent& entry, const QString& key, QStringList& list)
{
    bool found = false;
    list = entry.getStringList(key, found);
    if (!found) {
        QString single;
        if (entry.memberType(key) == QMetaType::QString && readText(entry, key, single)) {
            list = QStringList{single};
        }
    }
    return !list.isEmpty();
}

void copyText(const CHIntent& entry, const QString& key, CHIntent& item, const QString& member,
              const QString& prefix = QString())
{
    QString text;
    if (readText(entry, key, text)) {
        item.setString(member, prefix + text);
    }
}

} // namespace

COmbrixUpdateTask::COmbrixUpdateTask(CRVXAdapter* adapter) : m_adapter(adapter) {}

COmbrixUpdateTask::~COmbrixUpdateTask() = default;

int COmbrixUpdateTask::stateFromText(const QString& text)
{
    for (int state = Pending; state <= Exception; ++state) {
        if (text.compare(QLatin1String(kStateWords[state]), Qt::CaseInsensitive) == 0) {
            return state;
        }
    }
    return Unknown;
}

QString COmbrixUpdateTask::stateToText(int state)
{
    return QLatin1String(kStateWords[state >= Pending && state <= Exception ? state : Unknown]);
}

int COmbrixUpdateTask::getTask(const QString& uri, HSharedPtr& item)
{
    item = HSharedPtr(new CHIntent());
    HSharedPtr entry;
    QString etag;
    const int rc = m_adapter == nullptr ? 1 : m_adapter->getResource(uri, entry, etag, false);
    if (rc != 0 || entry.isNull()) {
        return rc != 0 ? rc : 1;
    }
    NUV_DEBUG(QStringLiteral("Content of : %1").arg(uri));
    NUV_DEBUG(CHIntentJson::toJson(*entry));

    CHIntent& out = *item;
    copyText(*entry, QStringLiteral("@odata.id"), out, QStringLiteral("id"), QStringLiteral("T"));
    copyText(*entry, QStringLiteral("Name"), out, QStringLiteral("name"));
    copyText(*entry, QStringLiteral("Filename"), out, QStringLiteral("Filename"));
    bool found = false;
    const int timeout = entry->getInt(QStringLiteral("ExecutionTimeoutMinutes"), found);
    out.setInt(QStringLiteral("executiontimeoutminutes"), found && timeout > 0 ? timeout : 0);
    QString text;
    if (readText(*entry, QStringLiteral("State"), text)) {
        out.setInt(QStringLiteral("state"), stateFromText(text));
    }
    QStringList list;
    if (readTextList(*entry, QStringLiteral("UpdatableBy"), list)) {
        out.setStringList(QStringLiteral("updatableby"), list);
    }
    copyText(*entry, QStringLiteral("Command"), out, QStringLiteral("command"));
    copyText(*entry, QStringLiteral("@odata.id"), out, QStringLiteral("uri"));
    copyText(*entry, QStringLiteral("Created"), out, QStringLiteral("date"));
    copyText(*entry, QStringLiteral("Modified"), out, QStringLiteral("modified"));
    copyText(*entry, QStringLiteral("StartAfter"), out, QStringLiteral("scheduledatetime"));
    copyText(*entry, QStringLiteral("ResultLog"), out, QStringLiteral("resultlog"));
    const HSharedPtr result = entry->getObject(QStringLiteral("Result"), found);
    if (found && !result.isNull()) {
        out.setObject(QStringLiteral("result"), result, false);
    }
    copyText(*entry, QStringLiteral("CurrentTime"), out, QStringLiteral("CurrentTime"));
    copyText(*entry, QStringLiteral("StartAfter"), out, QStringLiteral("StartAfter"));
    copyText(*entry, QStringLiteral("Expire"), out, QStringLiteral("Expire"));
    copyText(*entry, QStringLiteral("WaitTimeSeconds"), out, QStringLiteral("waittimeseconds"));
    return 0;
}
