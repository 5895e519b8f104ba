/*
 * Builds the answer to one request from the handler's output and an optional fault. A fault with a
 * status either replaces the handler's run or, when processed, replaces its reply afterwards. The
 * fault's headers go on last, so they also reach error replies.
 */
#include "faultreply.h"

#include <iostream>

namespace ombrix {

std::string errorIdFor(int status)
{
    switch (status) {
    case 400:
        return "GeneralError";
    case 401:
        return "NoValidSession";
    case 403:
        return "InsufficientPrivilege";
    case 404:
        return "ResourceMissingAtURI";
    case 405:
        return "GeneralError";
    case 412:
        return "PreconditionFailed";
    case 415:
        return "UnrecognizedRequestBody";
    case 503:
        return "ServiceTemporarilyUnavailable";
    default:
        // Statuses without a case land here: 502 gives "InternalError", 409 "GeneralError".
        return status >= 500 ? "InternalError" : "GeneralError";
    }
}

namespace {

// The reply of a fault with a status: its body, or an error body of the status.
void faultStatusReply(const Fault& fault, HttpResponse& resp)
{
    resp.status = fault.status;
    if (fault.hasBody) {
        resp.body = fault.body;
        if (fault.jsonBody) {
            setHeader(resp.headers, "Content-Type", "application/json; charset=utf-8");
        }
    } else if (fault.status >= 400) {
        // Without a body, only a status from 400 gets an error body; a bodiless 204 sets just the
        // status.
        resp.setError(fault.status, fault.messageId.empty() ? errorIdFor(fault.status) : fault.messageId,
                      fault.message.empty() ? "Injected failure." : fault.message);
    }
}

} // namespace

void answerRequest(const Fault* fault, HttpRequest& req, HttpResponse& resp, const RequestHandler& handler)
{
    if (fault != nullptr && fault->status != 0 && !fault->processed) {
        faultStatusReply(*fault, resp);
    } else {
        try {
            handler(req, resp);
        } catch (const std::exception& e) {
            std::cerr << "ombrix-sim: " << req.method << " " << req.path << " failed: " << e.what() << "\n";
            // Starts afresh so that nothing the handler had half filled in reaches the 500 reply.
            resp = HttpResponse();
            resp.setError(500, "InternalError", "The request failed in the simulator.");
        }
        if (fault != nullptr && fault->processed && fault->status != 0) {
            // Drops the handler's headers and body, while the effects of its run remain.
            resp = HttpResponse();
            faultStatusReply(*fault, resp);
        } else if (fault != nullptr && fault->hasBody) {
            resp.body = fault->body;
        }
    }
    if (fault != nullptr) {
        for (const auto& h : fault->headers) {
            setHeader(resp.headers, h.first, h.second);
        }
    }
}

} // namespace ombrix
