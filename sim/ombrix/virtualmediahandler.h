#pragma once

#include "mediapresenter.h"
#include "redfishservice.h"
#include "resourcetree.h"
#include "urihandler.h"

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

// The managers' virtual-media devices ("/redfish/v1/Managers/<m>/VirtualMedia/<d>",
// each with "MediaTypes"): a PATCH with an "Image" text inserts that image (Inserted
// true, ConnectedVia "URI"), one with "Image" null ejects it. An insertion into an
// empty device needs a free connection: while as many devices as the limit allows hold
// an image, it is refused with 400 and "Maximum number of connections are already
// established". Every other request of the managers is the resource tree's. What the
// host then sees of the image is the presenter's.
class VirtualMediaHandler : public UriHandler
{
public:
    static const char* const kManagers;

    // Borrows the service (and its tree); shares the presenter.
    VirtualMediaHandler(RedfishService& service, std::shared_ptr<MediaPresenter> presenter);

    bool handle(HttpRequest& request, HttpResponse& response) override;

    // Creates the managers' collection, the manager (linked to its "VirtualMedia"
    // collection) and that collection where missing, then the device; answers its URI.
    std::string addDevice(const std::string& manager, const std::string& id, const Json::Value& mediaTypes);
    // How many devices may hold an image at once; -1: no limit.
    void setConnectionLimit(int limit);

    static bool isDevicePath(const std::string& path);

private:
    int insertedElsewhere(const std::string& device) const;

    RedfishService& m_service;
    ResourceTree& m_tree;
    std::shared_ptr<MediaPresenter> m_presenter;
    std::mutex m_mutex; // one insertion decided at a time
    int m_limit = -1;
};

} // namespace ombrix
