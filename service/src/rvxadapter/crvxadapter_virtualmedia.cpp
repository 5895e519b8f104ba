// Virtual media: the device that offers a media type, whether it holds a medium, and
// inserting and ejecting an image.
#include "crvxadapter.h"

#include "chintent.h"
#include "chintentjson.h"
#include "clogger.h"

namespace {

constexpr int kBadRequest = 21;
constexpr int kVirtualMediaBusy = 29;
const char kNoFreeConnection[] = "Maximum number of connections are already established";

// The links of a collection; a single member object counts as a one-item list.
HIntentList membersOf(CHIntent& collection)
{
    bool found = false;
    // The conversion changes the collection itself, which is why it is taken by non-const
    // reference.
    collection.convertToList(QStringLiteral("Members"));
    return collection.getObjectList(QStringLiteral("Members"), found);
}

QString linkOf(const HSharedPtr& object)
{
    bool found = false;
    // A null object gives a null text, so callers can chain a lookup into this and test only for
    // an empty link.
    return object ? object->getString(QStringLiteral("@odata.id"), found) : QString();
}

bool offers(const CHIntent& device, const QString& mediaType)
{
    bool found = false;
    return device.getStringList(QStringLiteral("MediaTypes"), found).contains(mediaType, Qt::CaseInsensitive);
}

// The device that an insertion or ejection changes; false when there is none.
bool deviceToChange(CRVXAdapter& adapter, const QString& mediaType, QString& path)
{
    // The specific error code is reduced to false here, so insertion and ejection both return 1
    // when no device is found.
    const int found = adapter.findVirtualMediaPath(path, mediaType);
    NUV_INFO(QStringLiteral("Virtual Media path:%1").arg(path));
    if (found != 0) {
        NUV_INFO(QStringLiteral("Not able to retreive the virtual media path"));
        return false;
    }
    return true;
}

} // namespace

// Walks from the managers collection to each manager, its VirtualMedia collection and the devices
// in it, and takes the first device that offers the media type. The path is written only on
// success.
int CRVXAdapter::findVirtualMediaPath(QString& path, const QString& mediaType)
{
    // One device per media type: the one that offers "DVD" need not be the floppy.
    const QString key = mediaType.toLower();
    // The key is in lower case, so "DVD" and "dvd" share an entry, and a hit costs no request.
    // Only devices that were found are stored, so a failed search is made again on the next call.
    const auto cached = m_virtualmediapaths.constFind(key);
    if (cached != m_virtualmediapaths.constEnd()) {
        path = cached.value();
        return 0;
    }
    QString etag;
    HSharedPtr managers;
    int rc = getResource(m_managersuri, managers, etag, false);
    if (rc != 0) {
        return rc;
    }
    QString device;
    for (const HSharedPtr& managerLink : membersOf(*managers)) {
        // The break in the inner loop leaves only that loop; this one keeps the remaining managers
        // from being read.
        if (!device.isEmpty()) {
            break;
        }
        const QString managerUri = linkOf(managerLink);
        if (managerUri.isEmpty()) {
            continue;
        }
        HSharedPtr manager;
        // A manager that cannot be read, or that has no VirtualMedia link, is passed over and the
        // search goes on. The code has to be tested before the pointer is used, since a failed
        // read leaves it null.
        rc = getResource(managerUri, manager, etag, false);
        bool found = false;
        const QString mediaUri =
            rc == 0 ? linkOf(manager->getObject(QStringLiteral("VirtualMedia"), found)) : QString();
        if (mediaUri.isEmpty()) {
            continue;
        }
        HSharedPtr media;
        rc = getResource(mediaUri, media, etag, false);
        if (rc != 0) {
            continue;
        }
        for (const HSharedPtr& deviceLink : membersOf(*media)) {
            const QString deviceUri = linkOf(deviceLink);
            if (deviceUri.isEmpty()) {
                continue;
            }
            HSharedPtr candidate;
            rc = getResource(deviceUri, candidate, etag, false);
            if (rc == 0 && offers(*candidate, mediaType)) {
                device = deviceUri;
                break;
            }
        }
    }
    if (device.isEmpty()) {
        // rc holds the code of the last request only. If one device fails with 72 and the next is
        // read but does not offer the type, rc is 0 and the result is 1. Empty collections also
        // end in 1, so 0 is never returned without a path.
        return rc != 0 ? rc : 1;
    }
    m_virtualmediapaths.insert(key, device);
    path = device;
    return 0;
}

bool CRVXAdapter::isVirtualMediaInserted(const QString& mediaType, QString& etag)
{
    QString path;
    const int found = findVirtualMediaPath(path, mediaType);
    NUV_INFO(QStringLiteral("Virtual Media path:%1").arg(path));
    if (found != 0) {
        NUV_INFO(QStringLiteral("Unable to get Virtual Media path"));
        // False also stands for a failed search or read, so a caller cannot take it as proof that
        // the device is empty.
        return false;
    }
    HSharedPtr device;
    // The caller's etag goes to this read alone; the search above uses its own.
    const int rc = getResource(path, device, etag, false);
    if (rc != 0) {
        NUV_INFO(QStringLiteral("GET REST call error code = %1 for %2").arg(rc).arg(path));
        return false;
    }
    bool present = false;
    const bool inserted = device->getBool(QStringLiteral("Inserted"), present);
    NUV_INFO(QStringLiteral("Ombrix Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
    return inserted;
}

int CRVXAdapter::insertVirtualMedia(const QString& imageUrl, const QString& mediaType, QString& etag)
{
    QString path;
    if (!deviceToChange(*this, mediaType, path)) {
        return 1;
    }
    CHIntent body;
    body.setString(QStringLiteral("Image"), imageUrl);
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        // The image is not booted from at the next reset.
        const HSharedPtr oem(new CHIntent());
        const HSharedPtr own(new CHIntent());
        own->setBool(QStringLiteral("BootOnNextServerReset"), false);
        // For a DVD the body becomes {"Image": url, "Oem": {m_oemkey: {"BootOnNextServerReset":
        // false}}}; for other types it holds the image alone.
        oem->setObject(m_oemkey, own, false);
        body.setObject(QStringLiteral("Oem"), oem, false);
    }
    QByteArray reply;
    const int rc = performOperation(QStringLiteral("rawpatch"), path, reply, etag, body);
    // Code 21 alone is not enough, the wording must match too; otherwise 21 is returned as it is.
    // A patch that fails with 21 is not read back, so the reply still holds its own error text.
    if (rc == kBadRequest && QString::fromUtf8(reply).contains(QLatin1String(kNoFreeConnection), Qt::CaseInsensitive)) {
        return kVirtualMediaBusy;
    }
    return rc;
}

int CRVXAdapter::ejectVirtualMedia(const QString& mediaType)
{
    QString path;
    if (!deviceToChange(*this, mediaType, path)) {
        return 1;
    }
    // The property has to be present with an explicit null: a patch that leaves Image out would
    // not ask for any change to it.
    const HSharedPtr body = CHIntentJson::parseJson(QStringLiteral("{\"Image\": null}"));
    if (!body) {
        NUV_INFO(QStringLiteral("json hintent is null"));
        return 1;
    }
    QByteArray reply;
    QString etag;
    // The patch is sent without first asking whether a medium is inserted. When it succeeds, the
    // code is that of the read-back that follows it.
    const int rc = performOperation(QStringLiteral("rawpatch"), path, reply, etag, *body);
    NUV_INFO(QStringLiteral("ret:%1").arg(rc));
    return rc;
}
