/*
 * Plays the inserting and ejecting of virtual media on top of the resource tree. A PATCH that
 * carries "Image" is checked against the connection limit, completed with the properties a
 * controller derives itself, and passed on to the tree; once the tree has accepted it, the
 * presenter is told what the host should see. Requests it does not recognise are handed back by
 * answering false. The registrar at the end creates the presenter and the handler and adds the
 * control commands by which a test adds devices, sets the limit and steers the presenter.
 */
#include "virtualmediahandler.h"

#include "jsonutil.h"
#include "simulator.h"

#include <memory>
#include <stdexcept>

namespace ombrix {

const char* const VirtualMediaHandler::kManagers = "/redfish/v1/Managers";

namespace {

const char kVirtualMedia[] = "VirtualMedia";

// Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole text is returned. A
// text that ends in a slash gives an empty name.
std::string lastSegment(const std::string& uri)
{
    return uri.substr(uri.rfind('/') + 1);
}

bool plainSegment(const std::string& text)
{
    return !text.empty() && text.find('/') == std::string::npos;
}

// A floppy or USB stick reaches the host as a USB disk, not as a CD-ROM drive.
bool isRemovable(const Json::Value& mediaTypes)
{
    // One removable type is enough: a device with "CD" and "USBStick" counts as removable. Entries
    // that are not texts are skipped.
    for (const Json::Value& type : mediaTypes) {
        if (type.isString() && (type.asString() == "Floppy" || type.asString() == "USBStick")) {
            return true;
        }
    }
    return false;
}

// Leaves a resource that is already there untouched, so adding a second device does not reset the
// collections above it.
void seedIfMissing(ResourceTree& tree, const std::string& uri, const Json::Value& body)
{
    if (!tree.exists(uri)) {
        tree.seed(uri, body);
    }
}

Json::Value collection(const std::string& uri, const std::string& name)
{
    Json::Value body(Json::objectValue);
    body["@odata.id"] = uri;
    body["Name"] = name;
    body["Members"] = Json::Value(Json::arrayValue);
    return body;
}

} // namespace

VirtualMediaHandler::VirtualMediaHandler(RedfishService& service, std::shared_ptr<MediaPresenter> presenter)
    : m_service(service), m_tree(service.tree()), m_presenter(std::move(presenter))
{
}

// Matches exactly one segment on each side of "VirtualMedia". For
// "/redfish/v1/Managers/1/VirtualMedia/2" the rest is "1/VirtualMedia/2", the first slash is at 1,
// and "2" remains as the device. The collection itself, a trailing slash and anything deeper are
// turned down.
bool VirtualMediaHandler::isDevicePath(const std::string& path)
{
    const std::string prefix = std::string(kManagers) + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string rest = path.substr(prefix.size());
    const size_t first = rest.find('/');
    if (first == std::string::npos || first == 0) {
        return false;
    }
    const std::string middle = std::string("/") + kVirtualMedia + "/";
    return rest.compare(first, middle.size(), middle) == 0 && plainSegment(rest.substr(first + middle.size()));
}

// Counts the filled devices of all managers, leaving out the given one. A URI that has gone since
// the list was taken fails in get() and is not counted. handle() calls this with m_mutex held.
int VirtualMediaHandler::insertedElsewhere(const std::string& device) const
{
    int n = 0;
    for (const std::string& uri : m_tree.uris()) {
        ResourceTree::Snapshot snap;
        if (uri != device && isDevicePath(uri) && m_tree.get(uri, snap) && snap.body["Inserted"].asBool()) {
            ++n;
        }
    }
    return n;
}

bool VirtualMediaHandler::handle(HttpRequest& req, HttpResponse& resp)
{
    ResourceTree::Snapshot current;
    // "MediaTypes" is what marks a resource as a device; one seeded at a matching path without it
    // stays with the tree.
    if (req.method != "PATCH" || !isDevicePath(req.path) || !m_tree.get(req.path, current) ||
        !current.body.isMember("MediaTypes")) {
        return false;
    }
    Json::Value body;
    if (!isJsonContent(req) || !parseJson(req.body, body) || !body.isObject() || !body.isMember("Image")) {
        return false; // the tree answers malformed bodies and other changes
    }
    const Json::Value& image = body["Image"];
    // Null ejects and a non-empty text inserts. An empty text would be neither, so it is refused
    // along with the other types.
    if (!(image.isNull() || (image.isString() && !image.asString().empty()))) {
        resp.setError(400, "PropertyValueTypeError", "The value of the property Image is not a URL text or null.");
        return true;
    }
    // Held from the count until the tree and the presenter are updated. Otherwise two insertions
    // could both see the last free connection and take it.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only filling an empty device needs a connection; ejecting and swapping an image pass at any
    // limit. With a limit of 1 and one other device filled, 1 >= 1 refuses; a limit of 0 refuses
    // every such insertion.
    if (image.isString() && !current.body["Inserted"].asBool() && m_limit >= 0 &&
        insertedElsewhere(req.path) >= m_limit) {
        resp.setError(400, "MaxVirtualMediaConnectionEstablished",
                      "Maximum number of connections are already established. No more virtual media can be "
                      "connected.");
        return true;
    }
    body["Inserted"] = image.isString();
    body["ConnectedVia"] = image.isString() ? "URI" : "NotConnected";
    body["ImageName"] = image.isString() ? Json::Value(lastSegment(image.asString())) : Json::Value();
    // What the program sent stays in the request log: the tree gets a copy.
    HttpRequest effective = req;
    effective.body = compactJson(body);
    m_service.serveTree(effective, resp);
    // A change the tree refused must not reach the host. The lock is still held, so the presenter
    // hears of changes in the order in which the tree took them.
    if (resp.status == 200) {
        m_presenter->imageChanged(req.path, image, isRemovable(current.body["MediaTypes"]));
    }
    return true;
}

// Works from the top down: managers' collection, manager, media collection, device. The device is
// seeded without the existence check that the collections get. Both names must be plain segments,
// which the command checks beforehand.
std::string VirtualMediaHandler::addDevice(const std::string& manager, const std::string& id,
                                           const Json::Value& mediaTypes)
{
    const std::string managerUri = std::string(kManagers) + "/" + manager;
    const std::string mediaUri = managerUri + "/" + kVirtualMedia;
    const std::string deviceUri = mediaUri + "/" + id;
    seedIfMissing(m_tree, kManagers, collection(kManagers, "Manager Collection"));
    ResourceTree::Snapshot snap;
    Json::Value managerBody(Json::objectValue);
    if (m_tree.get(managerUri, snap)) {
        managerBody = snap.body;
    } else {
        managerBody["@odata.id"] = managerUri;
        managerBody["Id"] = manager;
        managerBody["Name"] = "Manager";
    }
    // An existing manager keeps its other properties and is written again only if it lacks the
    // link.
    if (!managerBody[kVirtualMedia].isObject()) {
        managerBody[kVirtualMedia]["@odata.id"] = mediaUri;
        m_tree.seed(managerUri, managerBody);
    }
    seedIfMissing(m_tree, mediaUri, collection(mediaUri, "Virtual Media Services"));
    Json::Value device(Json::objectValue);
    device["@odata.id"] = deviceUri;
    device["Id"] = id;
    device["Name"] = "Virtual Removable Media";
    device["MediaTypes"] = mediaTypes;
    device["Image"] = Json::Value();
    device["ImageName"] = Json::Value();
    device["Inserted"] = false;
    device["ConnectedVia"] = "NotConnected";
    device["WriteProtected"] = true;
    m_tree.seed(deviceUri, device);
    return deviceUri;
}

// Takes the lock so that the limit cannot change while an insertion is being decided. Devices
// already filled stay so under a lower limit; only later insertions feel it.
void VirtualMediaHandler::setConnectionLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
}

// The commands capture shared pointers, so handler and presenter live as long as any command that
// uses them.
static SimSlices::Registrar registrar("virtualmedia", [](Simulator& sim) {
    const auto presenter = std::make_shared<MediaPresenter>(sim.options().root, sim.options().stateDir);
    const auto handler = std::make_shared<VirtualMediaHandler>(sim.redfish(), presenter);
    sim.redfish().addHandler(VirtualMediaHandler::kManagers, handler);
    sim.control().addCommand("virtual-media-add", [handler](const Json::Value& req) {
        const std::string manager = req.isMember("manager") ? req["manager"].asString() : "1";
        // An "id" that is missing or not a text becomes empty and is then refused by the segment
        // check.
        const std::string id = req["id"].isString() ? req["id"].asString() : std::string();
        const Json::Value& types = req["mediaTypes"];
        // A slash inside either name would create a device at a URI that isDevicePath() rejects,
        // and its PATCH would never be handled here.
        if (!plainSegment(manager) || !plainSegment(id)) {
            throw std::runtime_error("\"manager\" and \"id\" must be plain path segments");
        }
        if (!types.isArray()) {
            throw std::runtime_error("\"mediaTypes\" must be a list of texts");
        }
        for (const Json::Value& type : types) {
            if (!type.isString()) {
                throw std::runtime_error("\"mediaTypes\" must be a list of texts");
            }
        }
        Json::Value answer(Json::objectValue);
        answer["uri"] = handler->addDevice(manager, id, types);
        return answer;
    });
    sim.control().addCommand("virtual-media-limit", [handler](const Json::Value& req) {
        const Json::Value& limit = req["connections"];
        // A missing "connections" reads as null and lifts the limit, passed on as -1. A negative
        // number is refused, so it cannot be mistaken for that.
        if (!(limit.isNull() || (limit.isInt() && limit.asInt() >= 0))) {
            throw std::runtime_error("\"connections\" must be a count or null");
        }
        handler->setConnectionLimit(limit.isNull() ? -1 : limit.asInt());
        return Json::Value(Json::objectValue);
    });
    sim.control().addCommand("virtual-media-present", [presenter](const Json::Value& req) {
        presenter->setPresentation(req);
        return Json::Value(Json::objectValue);
    });
});

} // namespace ombrix
