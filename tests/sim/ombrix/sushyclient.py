#!/usr/bin/python3
# Drives the simulated controller with Debian's Redfish client library, the way a tool
# built on it would: the service root, a session login, a walk of the Managers
# collection, a PATCH with the ETag of its GET and one with that ETag once it is stale,
# and the logout. Reads {"url", "user", "password", "ca"} on standard input and prints
# what it saw as one JSON object.
import json
import sys

import sushy
from sushy import auth, exceptions


def main():
    cfg = json.load(sys.stdin)
    session = auth.SessionAuth(cfg["user"], cfg["password"])
    root = sushy.Sushy(cfg["url"] + "/redfish/v1/", auth=session, verify=cfg["ca"])
    seen = {
        "redfishVersion": root.redfish_version,
        "session": session.get_session_resource_id(),
    }
    managers = root.get_manager_collection()
    seen["managers"] = [m.identity for m in managers.get_members()]

    conn = root._conn
    path = managers.members_identities[0]
    etag = conn.get(path).headers["ETag"]
    seen["patched"] = conn.patch(path, data={"DateTime": "2026-02-01T00:00:00+00:00"}, etag=etag).status_code
    # The library's own ETag handling would retry without the tag: send it as it stands.
    try:
        conn.patch(path, data={"DateTime": "2026-03-01T00:00:00+00:00"}, headers={"If-Match": etag})
        seen["stale"] = {"status": 0}
    except exceptions.HTTPError as e:
        seen["stale"] = {"status": e.status_code, "code": e.code}
    session.close()
    print(json.dumps(seen))


main()
