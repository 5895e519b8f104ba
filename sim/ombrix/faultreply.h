#pragma once

#include "faultset.h"
#include "httpmessage.h"

#include <functional>
#include <string>

namespace ombrix {

using RequestHandler = std::function<void(HttpRequest&, HttpResponse&)>;

// The answer to one request, bent by the fault that matched it (null for none): the
// fault's status with its body (or an error body of that status) in place of the
// handler's answer (after the handler ran, when the fault is "processed"), else the
// handler's answer with the fault's body; the fault's headers are added to either. A
// handler that throws answers 500. HTTPS and Redfish over the BLOB store answer
// through it alike.
void answerRequest(const Fault* fault, HttpRequest& request, HttpResponse& response, const RequestHandler& handler);

// The Redfish message id of an error reply with the status.
std::string errorIdFor(int status);

} // namespace ombrix
