/*
 * Drives the simulated Redfish controller over TLS and checks its sessions, resource writes,
 * collections and request log. A typical test prepares the tree through sim, logs in for a token,
 * sends requests with call or curl, and compares status, headers and JSON body. Refusals are told
 * apart by the message id that messageId takes from the body, since several causes share one
 * status. State builds up within a test: tokens, entity tags and member counts from one step feed
 * the next, so steps can't be moved freely.
 */
#include "simfixture.h"

#include "nuvtest.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

using simtest::CurlResult;

namespace {

// Reads only the first extended-info entry. JsonCpp gives a null for a missing member of a const
// object, and a null reads as an empty string, so an answer without an error block fails the
// comparison instead of throwing.
std::string messageId(const Json::Value& body)
{
    return body["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString();
}

// Compresses the whole text in one deflate call. deflateBound sizes the buffer for the worst case,
// so Z_FINISH can complete at once, and the string is then cut to total_out, the bytes really
// written.
std::string gzip(const std::string& text)
{
    z_stream zs{};
    // MAX_WBITS is 15, and adding 16 asks zlib for a gzip header and trailer in place of its own
    // wrapper. Without it the data would not match the Content-Encoding: gzip that the test sends.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()), '\0');
    // zlib declares next_in without const by default although deflate only reads through it, so
    // the cast does not lead to a write into text.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace

using SessionTest = SimTest;

// Reads one seeded page with no token, a good one, a forged one and finally the ended one. The
// page exists throughout, so a 401 can only come from the session.
TEST_F(SessionTest, LoginGivesATokenThatOpensTheTreeUntilTheSessionEnds)
{
    sim.seed("/redfish/v1/Systems/1", R"({"Id":"1"})");
    const CurlResult noToken = curl("/redfish/v1/Systems/1");
    EXPECT_EQ(noToken.status, 401);
    EXPECT_EQ(messageId(noToken.json()), "Base.1.8.NoValidSession");

    const CurlResult login = loginAs(sim.userName(), sim.password());
    ASSERT_EQ(login.status, 201) << login.body;
    const std::string token = login.header("X-Auth-Token");
    const std::string location = login.header("Location");
    EXPECT_GE(token.size(), 32u);
    // The location has to be the plain path built from the session's Id, because the test uses it
    // again as the expected member link and as the target of the DELETE.
    EXPECT_EQ(location, std::string("/redfish/v1/SessionService/Sessions/") + login.json()["Id"].asString());
    EXPECT_EQ(login.json()["UserName"].asString(), sim.userName());

    EXPECT_EQ(call("GET", "/redfish/v1/Systems/1", token).status, 200);
    std::string forged = token;
    // Swaps one character for a different one: a leading '0' becomes '1' and anything else becomes
    // '0'. The forged token thus keeps its length and is certain to differ.
    forged[0] = forged[0] == '0' ? '1' : '0';
    EXPECT_EQ(call("GET", "/redfish/v1/Systems/1", forged).status, 401);
    const CurlResult sessions = call("GET", kSessions, token);
    // One login succeeded so far, and the requests with a missing or forged token must not have
    // added a session.
    EXPECT_EQ(sessions.json()["Members@odata.count"].asInt(), 1);
    EXPECT_EQ(sessions.json()["Members"][0]["@odata.id"].asString(), location);

    EXPECT_EQ(call("DELETE", location, token).status, 200);
    const CurlResult after = call("GET", "/redfish/v1/Systems/1", token);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(messageId(after.json()), "Base.1.8.NoValidSession");
}

// Separates credentials that are wrong, answered with 401, from requests that can't be read as a
// login, answered with 400. None of them may hand out a token.
TEST_F(SessionTest, RefusedLoginsOpenNoSession)
{
    // The real password goes through jsonQuote so that any character in it leaves the body valid
    // JSON. That row must fail for its user name alone.
    struct Row
    {
        const char* name;
        std::string body;
        int status;
    } rows[] = {
        {"wrong password", R"({"UserName":"admin","Password":"not-it"})", 401},
        {"unknown user", "{\"UserName\":\"nobody\",\"Password\":" + nuvtest::jsonQuote(sim.password()) + "}", 401},
        {"no password", R"({"UserName":"admin"})", 400},
        {"not JSON", "UserName=admin", 400},
    };
    for (const auto& row : rows) {
        const CurlResult r = call("POST", kSessions, std::string(), row.body);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_TRUE(r.header("X-Auth-Token").empty()) << row.name;
    }
    // The reply is compared as text, so the key order and the lack of spaces count as well as the
    // empty list.
    EXPECT_EQ(sim.control(R"({"cmd":"sessions"})"), R"({"ok":true,"sessions":[]})");
}

TEST_F(SessionTest, ExpiredSessionsAnswerNoValidSessionAndBasicCredentialsWork)
{
    sim.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    const CurlResult first = loginAs(sim.userName(), sim.password());
    const std::string a = first.header("X-Auth-Token");
    const std::string b = login();
    // Given an Id, only that session ends and the call returns how many it ended. The two reads
    // that follow show a refused and b still open.
    EXPECT_EQ(sim.expireSessions(first.json()["Id"].asString()), 1);
    EXPECT_EQ(call("GET", "/redfish/v1/Managers/1", a).status, 401);
    EXPECT_EQ(call("GET", "/redfish/v1/Managers/1", b).status, 200);
    // Without an Id every remaining session ends. The count is 1 and not 2 because a is gone
    // already.
    EXPECT_EQ(sim.expireSessions(), 1);
    for (const auto& token : {a, b}) {
        const CurlResult r = call("GET", "/redfish/v1/Managers/1", token);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(messageId(r.json()), "Base.1.8.NoValidSession");
    }
    // Both sessions have ended by now, so the 200 rests on the Basic credentials alone.
    EXPECT_EQ(curl("/redfish/v1/Managers/1", {"-u", sim.userName() + ":" + sim.password()}).status, 200);
    EXPECT_EQ(curl("/redfish/v1/Managers/1", {"-u", sim.userName() + ":x"}).status, 401);
    // The service root answers without a session, as a client detects the controller with it.
    EXPECT_EQ(curl("/redfish/v1/").status, 200);
}

TEST_F(SessionTest, RefusalsAndTheOpenDocumentsSayWhatTheServiceTakes)
{
    // Basic credentials are taken, and every 401 says so.
    for (const CurlResult& r : {curl("/redfish/v1/Managers"), loginAs(sim.userName(), "not-it")}) {
        // The two answers reach 401 by different ways, one a read without credentials and the
        // other a login with a wrong password, and both must carry the same challenge.
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"ombrix\"");
    }
    // The OData documents need no session.
    const CurlResult odata = curl("/redfish/v1/odata");
    ASSERT_EQ(odata.status, 200) << odata.body;
    EXPECT_EQ(odata.header("Allow"), "GET, HEAD");
    // Joining name and address into one string lets a single comparison check the entries, their
    // number and their order.
    std::vector<std::string> listed;
    const Json::Value document = odata.json();
    for (const Json::Value& entry : document["value"]) {
        listed.push_back(entry["name"].asString() + " " + entry["url"].asString());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"Service /redfish/v1/", "SessionService /redfish/v1/SessionService"}));
    const CurlResult metadata = curl("/redfish/v1/$metadata");
    ASSERT_EQ(metadata.status, 200);
    EXPECT_EQ(metadata.header("Content-Type"), "application/xml");
    EXPECT_NE(metadata.body.find(R"(<edmx:Include Namespace="ServiceRoot.v1_5_0"/>)"), std::string::npos);
    // The POST carries a fresh session, so the 405 speaks for the method and not for a missing
    // login.
    const CurlResult posted = call("POST", "/redfish/v1/odata", login(), "{}");
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.header("Allow"), "GET, HEAD");
}

// Time-outs are measured in real time here (the simulator runs without NUV_TIME_SCALE),
// with seconds of margin on either side of the idle limit.
TEST_F(SessionTest, IdleSessionsEndAndTheLimitRefusesMore)
{
    const std::string service = "/redfish/v1/SessionService";
    // This session stays open through the limit checks and takes one of the two places allowed
    // there.
    const std::string token = login();
    EXPECT_EQ(call("GET", service, token).json()["SessionTimeout"].asInt(), 1800);

    // The limit counts sessions that are open already: token holds one place and second takes the
    // other, so third is refused with 503. Deleting second frees a place, and the login after it
    // succeeds.
    const Json::Value limited = simtest::parse(sim.control(R"({"cmd":"session-service","limit":2})"));
    EXPECT_EQ(limited["limit"].asInt(), 2);
    EXPECT_EQ(limited["timeout"].asInt(), 1800);
    const CurlResult second = loginAs(sim.userName(), sim.password());
    EXPECT_EQ(second.status, 201);
    const CurlResult third = loginAs(sim.userName(), sim.password());
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(messageId(third.json()), "Base.1.8.SessionLimitExceeded");
    EXPECT_TRUE(third.header("X-Auth-Token").empty());
    EXPECT_EQ(call("DELETE", second.header("Location"), token).status, 200);
    EXPECT_EQ(loginAs(sim.userName(), sim.password()).status, 201);
    // A null lifts the limit again, which the settings read further down expects.
    sim.control(R"({"cmd":"session-service","limit":null})");

    // A client may change the time-out; the session store follows the resource.
    for (const char* refused : {R"({"SessionTimeout":0})", R"({"SessionTimeout":"5"})"}) {
        // Zero and a number in quotes are refused with the same message id, so a value has to be
        // both a number and above zero.
        const CurlResult r = call("PATCH", service, token, refused);
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_EQ(messageId(r.json()), "Base.1.8.PropertyValueTypeError") << refused;
    }
    ASSERT_EQ(call("PATCH", service, token, R"({"SessionTimeout":5})").status, 200);
    EXPECT_EQ(call("GET", service, token).json()["SessionTimeout"].asInt(), 5);
    // Sent without any setting, the command reports the current ones. This shows the PATCH made
    // over HTTP from the control side.
    const Json::Value settings = simtest::parse(sim.control(R"({"cmd":"session-service"})"));
    EXPECT_EQ(settings["timeout"].asInt(), 5);
    EXPECT_TRUE(settings["limit"].isNull());

    // Ends all earlier sessions, token included, so that the last check counts just the two opened
    // next. Requests from here on must use idle or busy.
    sim.expireSessions();
    const std::string idle = login();
    const std::string busy = login();
    // With a time-out of 5 seconds, busy is used after about 3 and starts again from zero. After
    // about 6 seconds idle has been unused for all 6 and is over, while busy has been unused for
    // only 3. Without the request in between, both would have ended.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(call("GET", service, busy).status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const CurlResult ended = call("GET", service, idle);
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(messageId(ended.json()), "Base.1.8.NoValidSession");
    EXPECT_EQ(call("GET", service, busy).status, 200) << "each request starts a session's idle time again";
    // Only busy is left: an ended session drops out of the list and is not merely refused.
    EXPECT_EQ(simtest::parse(sim.control(R"({"cmd":"sessions"})"))["sessions"].size(), 1u);
}

using ResourceTest = SimTest;

// Checks that the Allow header and the refusals depend on what kind of page a path is. Each row
// sends one request, and the reads after the loop check what the whole run left behind.
TEST_F(ResourceTest, WhatAResourceAllowsFollowsItsPlaceInTheTree)
{
    const std::string things = "/redfish/v1/Things";
    const std::string one = things + "/1";
    // The seeds give the rows their kinds of page: a collection with a Members list, a member
    // below it, a plain resource outside any collection, and a page marked absent.
    sim.seed(things, R"({"Name":"Things","Members":[]})");
    sim.seed(one, R"({"Id":"1","Name":"One","Oem":{"Zqx":{"Flag":false}}})");
    sim.seed("/redfish/v1/Plain", R"({"Name":"Plain"})");
    sim.markAbsent("/redfish/v1/Blank");
    const std::string token = login();
    const char* const collection = "GET, HEAD, POST";
    const char* const member = "GET, HEAD, PATCH, PUT, DELETE";
    const char* const resource = "GET, HEAD, PATCH, PUT";
    // The rows run in order on one tree. The one PATCH that succeeds comes last and leaves Id and
    // Name alone, so a change to either would have to come from a row that should have been
    // refused.
    struct Row
    {
        const char* method;
        std::string path;
        const char* body;
        int status;
        const char* messageId; // "" for none
        const char* allow;     // null: not looked at
    } rows[] = {
        {"GET", "/redfish/v1", "", 200, "", resource},
        {"GET", things, "", 200, "", collection},
        {"GET", one, "", 200, "", member},
        {"GET", "/redfish/v1/Blank", "", 204, "", "GET, HEAD, PUT"},
        {"GET", kSessions, "", 200, "", collection},
        // Only a member of a collection can be deleted.
        {"DELETE", "/redfish/v1", "", 405, "ResourceCannotBeDeleted", resource},
        {"DELETE", "/redfish/v1/SessionService", "", 405, "ResourceCannotBeDeleted", resource},
        {"DELETE", kSessions, "", 405, "ResourceCannotBeDeleted", collection},
        {"DELETE", things, "", 405, "ResourceCannotBeDeleted", collection},
        {"DELETE", "/redfish/v1/Plain", "", 405, "ResourceCannotBeDeleted", resource},
        // A collection takes members, not changes of its own.
        {"PATCH", things, R"({"Name":"x"})", 405, "GeneralError", collection},
        {"PUT", things, R"({"Name":"x"})", 405, "GeneralError", collection},
        {"POST", "/redfish/v1/Plain", "{}", 405, "GeneralError", resource},
        // Its identity and annotations are the service's, free-form members the client's.
        {"PATCH", one, R"({"Id":"2"})", 400, "PropertyNotWritable", nullptr},
        {"PATCH", one, R"({"Name":"x","@odata.id":"/redfish/v1/Other"})", 400, "PropertyNotWritable", nullptr},
        {"PATCH", one, R"({"@odata.type":"#Thing.v1_0_0.Thing"})", 400, "PropertyNotWritable", nullptr},
        {"PATCH", one, R"({"Oem":{"Zqx":{"Flag":true}},"Free":"form"})", 200, "", nullptr},
    };
    for (const Row& row : rows) {
        const std::string name = std::string(row.method) + " " + row.path;
        // If-Match: * fits any existing version, so no write fails for want of a matching tag and
        // the status shows the reason the row is about.
        const CurlResult r = call(row.method, row.path, token, row.body, {"-H", "If-Match: *"});
        EXPECT_EQ(r.status, row.status) << name << ": " << r.body;
        if (*row.messageId != '\0') {
            EXPECT_EQ(messageId(r.json()), std::string("Base.1.8.") + row.messageId) << name;
        }
        if (row.allow != nullptr) {
            EXPECT_EQ(r.header("Allow"), row.allow) << name;
        }
    }
    // The refused requests changed nothing; a body seeded without its URI is served with it.
    const Json::Value kept = call("GET", one, token).json();
    EXPECT_EQ(kept["Id"].asString(), "1");
    // One refused PATCH carried a new Name beside a forbidden @odata.id. The old name here shows
    // that such a request is refused as a whole, with no part of it applied.
    EXPECT_EQ(kept["Name"].asString(), "One");
    EXPECT_EQ(kept["@odata.id"].asString(), one);
    EXPECT_EQ(kept["Free"].asString(), "form");
    EXPECT_TRUE(kept["Oem"]["Zqx"]["Flag"].asBool());
    EXPECT_EQ(call("GET", "/redfish/v1/Plain", token).json()["@odata.id"].asString(), "/redfish/v1/Plain");
    EXPECT_EQ(call("GET", "/redfish/v1", token).json()["Id"].asString(), "RootService");
    EXPECT_EQ(call("GET", "/redfish/v1/SessionService", token).status, 200);

    EXPECT_EQ(call("DELETE", one, token).status, 200);
    EXPECT_EQ(call("GET", one, token).status, 404);
    // The count follows the members that exist: with its only member deleted, the collection is
    // still there and reports 0.
    EXPECT_EQ(call("GET", things, token).json()["Members@odata.count"].asInt(), 0);
}

// Follows one page through PATCH, PUT and changes from the control side. Each successful write
// makes the tag held before it stale, so every If-Match below depends on the writes above it.
TEST_F(ResourceTest, EveryWriteChangesTheETagAndIfMatchGuardsIt)
{
    const std::string uri = "/redfish/v1/systems/1/zqnuv/settings";
    // seed returns the tag of the version it stored, which serves below both as the expected
    // header and as the first valid If-Match.
    const std::string seeded = sim.seed(uri, R"({"Mode":"Auto","Nested":{"A":1,"B":2}})");
    const std::string token = login();

    // Read with a trailing slash though seeded without one; the tag has to be the same.
    const CurlResult get = call("GET", uri + "/", token);
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.header("ETag"), seeded);
    EXPECT_EQ(get.header("Content-Type"), "application/json; charset=utf-8");

    // The tag is in quotes and so well formed, which leaves the mismatch as the cause of the 412.
    const CurlResult stale = call("PATCH", uri, token, R"({"Mode":"Manual"})", {"-H", "If-Match: \"0000\""});
    EXPECT_EQ(stale.status, 412);
    EXPECT_EQ(messageId(stale.json()), "Base.1.8.PreconditionFailed");

    // Objects are merged member by member and a null deletes: {"A":1,"B":2} patched with
    // {"B":null,"C":3} becomes {"A":1,"C":3}. A plain overwrite of Nested would have lost A.
    const CurlResult patched =
        call("PATCH", uri, token, R"({"Nested":{"B":null,"C":3},"Mode":"Manual"})", {"-H", "If-Match: " + seeded});
    ASSERT_EQ(patched.status, 200) << patched.body;
    EXPECT_NE(patched.header("ETag"), seeded);
    const Json::Value merged = patched.json();
    EXPECT_EQ(merged["Mode"].asString(), "Manual");
    EXPECT_EQ(merged["Nested"]["A"].asInt(), 1);
    EXPECT_FALSE(merged["Nested"].isMember("B"));
    EXPECT_EQ(merged["Nested"]["C"].asInt(), 3);

    // The same content written again still makes a new tag.
    const CurlResult put1 = call("PUT", uri, token, R"({"Mode":"Auto"})");
    const CurlResult put2 = call("PUT", uri, token, R"({"Mode":"Auto"})");
    EXPECT_EQ(put1.status, 200);
    EXPECT_NE(put1.header("ETag"), put2.header("ETag"));
    // The tag of the first PUT is out of date although the second wrote equal content, so a client
    // holding it is refused.
    EXPECT_EQ(call("PATCH", uri, token, R"({"Mode":"X"})", {"-H", "If-Match: " + put1.header("ETag")}).status, 412);
    // The comparison is weak, but a tag stripped of its quotes (as the program keeps it)
    // is no entity-tag: a real controller refuses it, so the simulator does too.
    const std::string current = put2.header("ETag");
    // Starts at the first quote and so drops the weak prefix: W/"7" becomes "7" with its quotes.
    // The next line takes the quotes off too and leaves the bare 7.
    const std::string quoted = current.substr(current.find('"'));
    const std::string bare = quoted.substr(1, quoted.size() - 2);
    EXPECT_EQ(call("PATCH", uri, token, R"({"Mode":"Y"})", {"-H", "If-Match: " + bare}).status, 412);
    // If-Match may hold a list, and one fitting entry is enough: "x" fits nothing, the second tag
    // does. The 412 before it changed nothing, so that tag is still current.
    EXPECT_EQ(call("PATCH", uri, token, R"({"Mode":"Y"})", {"-H", "If-Match: \"x\", " + quoted}).status, 200);
    EXPECT_NE(sim.resource(uri).find(R"("Mode":"Y")"), std::string::npos);
    // A change made behind the client's back moves the tag as well.
    const std::string seededAgain = sim.patch(uri, R"({"Mode":"Z"})");
    EXPECT_EQ(call("GET", uri, token).header("ETag"), seededAgain);
    // Cutting two characters removes the W/ in front. The strong form that remains still fits, as
    // a weak comparison ignores the prefix.
    EXPECT_EQ(call("PATCH", uri, token, R"({"Mode":"Y"})", {"-H", "If-Match: " + seededAgain.substr(2)}).status, 200);
}

// Sets the kinds of refusal side by side: unknown path, absent page, unreadable body, wrong method
// and wrong media type, each with its own status.
TEST_F(ResourceTest, UnknownAbsentAndRefusedRequestsAnswerTheirStatus)
{
    const std::string token = login();
    // An absent page differs from an unknown one. GET answers 204 instead of 404, PATCH finds
    // nothing to change and gets 404, and the PUT at the end of the test creates it with 201.
    sim.markAbsent("/redfish/v1/systems/1/zqnuv");
    sim.seed("/redfish/v1/Plain", R"({"Id":"Plain"})");
    struct Row
    {
        const char* method;
        const char* path;
        const char* body;
        int status;
        // An empty string means more than no id to compare: the answer must then have no body at
        // all.
        const char* messageId;
    } rows[] = {
        {"GET", "/redfish/v1/Nothing/Here", "", 404, "Base.1.8.ResourceMissingAtURI"},
        {"PATCH", "/redfish/v1/Nothing/Here", R"({"A":1})", 404, "Base.1.8.ResourceMissingAtURI"},
        {"DELETE", "/redfish/v1/Nothing/Here", "", 404, "Base.1.8.ResourceMissingAtURI"},
        {"GET", "/redfish/v1/systems/1/zqnuv/", "", 204, ""},
        {"PATCH", "/redfish/v1/systems/1/zqnuv/", R"({"A":1})", 404, "Base.1.8.ResourceMissingAtURI"},
        {"PUT", "/redfish/v1/Plain", "[1,2]", 400, "Base.1.8.MalformedJSON"},
        {"PATCH", "/redfish/v1/Plain", "{broken", 400, "Base.1.8.MalformedJSON"},
        {"POST", "/redfish/v1/Plain", R"({"A":1})", 405, "Base.1.8.GeneralError"},
        {"OPTIONS", "/redfish/v1/Plain", "", 405, "Base.1.8.GeneralError"},
        {"OPTIONS", "/redfish/v1/Nothing/Here", "", 404, "Base.1.8.ResourceMissingAtURI"},
    };
    // The rows also show which check wins. OPTIONS gets 405 on a page that exists but 404 where
    // there is none, so the path is judged before the method.
    for (const auto& row : rows) {
        const CurlResult r = call(row.method, row.path, token, row.body);
        EXPECT_EQ(r.status, row.status) << row.method << " " << row.path;
        if (*row.messageId != '\0') {
            EXPECT_EQ(messageId(r.json()), row.messageId) << row.method << " " << row.path;
        } else {
            EXPECT_TRUE(r.body.empty()) << row.path;
        }
    }
    // A JSON body under another media type is refused, as curl's default form type is.
    for (const std::string type : {"Content-Type: application/x-www-form-urlencoded", "Content-Type: text/plain"}) {
        // The token is valid, the page exists and the body is good JSON, which leaves the media
        // type as the only cause of the 415.
        const CurlResult r = curl("/redfish/v1/Plain", {"-X", "PATCH", "-H", "X-Auth-Token: " + token, "-H", type,
                                                        "--data-binary", R"({"A":1})"});
        EXPECT_EQ(r.status, 415) << type;
        EXPECT_EQ(messageId(r.json()), "Base.1.8.UnrecognizedRequestBody") << type;
    }
    // No Content-Type is given, so curl labels the data as a form. The password is wrong as well,
    // yet the answer is 415 and not 401: the media type is checked before the credentials.
    EXPECT_EQ(curl(kSessions, {"--data-binary", R"({"UserName":"admin","Password":"x"})"}).status, 415);
    // The media type is matched without regard to case, and a parameter such as charset does not
    // get in the way.
    EXPECT_EQ(
        call("PATCH", "/redfish/v1/Plain", token, R"({"A":1})", {"-H", "Content-Type: Application/JSON; charset=utf-8"})
            .status,
        200);
    // Writing an absent page creates it.
    EXPECT_EQ(call("PUT", "/redfish/v1/systems/1/zqnuv/", token, R"({"ServiceVersion":"6.6.0.0"})").status, 201);
    EXPECT_EQ(call("GET", "/redfish/v1/systems/1/zqnuv", token).json()["ServiceVersion"].asString(), "6.6.0.0");
}

// Sends one document three ways: properly packed, falsely labelled as gzip, and under an encoding
// the service does not take.
TEST_F(ResourceTest, CompressedBodiesAreTakenAndBrokenOnesRefused)
{
    const std::string token = login();
    const std::string schema = R"({"title":"NUV","properties":{}})";
    const std::string path = "/redfish/v1/schemastore/en/NUV.v6_6_0.json/";
    const std::string packed = nuvtest::root() + "/schema.json.gz";
    // Compressed data can hold zero bytes, which a command-line argument can't carry, so it goes
    // through a file. --data-binary with @ sends the file's bytes unchanged.
    nuvtest::writeFile(packed, gzip(schema));
    EXPECT_EQ(curl(path, {"-X", "PUT", "-H", "X-Auth-Token: " + token, "-H", "Content-Encoding: gzip", "-H",
                          "Content-Type: application/json", "--data-binary", "@" + packed})
                  .status,
              201);
    EXPECT_EQ(call("GET", path, token).json()["title"].asString(), "NUV");
    // The status tells the two failures apart: 400 for a known encoding whose data can't be
    // unpacked, 415 for an encoding that is not supported, even though the body itself is valid
    // JSON.
    EXPECT_EQ(call("PUT", path, token, "not gzip", {"-H", "Content-Encoding: gzip"}).status, 400);
    EXPECT_EQ(call("PUT", path, token, schema, {"-H", "Content-Encoding: br"}).status, 415);
}

using CollectionTest = SimTest;

TEST_F(CollectionTest, PostAddsMembersAndDeleteRemovesThem)
{
    const std::string providers = "/redfish/v1/Providers";
    sim.seed(providers, R"({"Name":"Providers","Members":[]})");
    // Seeding 10 before 2 gives the order check its meaning. The list must come back as 2, 10, by
    // number, while seeding order and text order would both put 10 first.
    sim.seed(providers + "/10", R"({"Id":"10"})");
    sim.seed(providers + "/2", R"({"Id":"2"})");
    const std::string token = login();

    const CurlResult before = call("GET", providers + "/", token);
    ASSERT_EQ(before.status, 200);
    const std::string etagBefore = before.header("ETag");
    EXPECT_EQ(before.json()["Members@odata.count"].asInt(), 2);
    EXPECT_EQ(before.json()["Members"][0]["@odata.id"].asString(), providers + "/2");
    EXPECT_EQ(before.json()["Members"][1]["@odata.id"].asString(), providers + "/10");

    // The body names no Id, so the service picks one: the highest number present is 10 and the new
    // member becomes 11. Counting members would have given 3.
    const CurlResult created = call("POST", providers + "/", token, R"({"Name":"NUV-PROVIDER"})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.header("Location"), providers + "/11");
    EXPECT_EQ(created.json()["@odata.id"].asString(), providers + "/11");
    EXPECT_FALSE(created.header("ETag").empty());
    // An Id in the body becomes the last part of the path and need not be a number.
    const CurlResult named = call("POST", providers, token, R"({"Id":"nuv","Name":"x"})");
    EXPECT_EQ(named.header("Location"), providers + "/nuv");
    // An Id in use gives a conflict, and one with a slash is refused, as it would add a level to
    // the path. Neither may leave a member behind.
    EXPECT_EQ(call("POST", providers, token, R"({"Id":"nuv"})").status, 409);
    EXPECT_EQ(call("POST", providers, token, R"({"Id":"a/b"})").status, 400);

    const CurlResult listed = call("GET", providers, token);
    // The two seeded members plus 11 and nuv make 4; the two refused requests add nothing.
    EXPECT_EQ(listed.json()["Members@odata.count"].asInt(), 4);
    // Gaining members moves the collection's own tag too, so a client that holds the old one can
    // tell that the list has changed.
    EXPECT_NE(listed.header("ETag"), etagBefore);
    EXPECT_EQ(call("GET", providers + "/11", token).json()["Name"].asString(), "NUV-PROVIDER");

    EXPECT_EQ(call("DELETE", providers + "/11", token).status, 200);
    EXPECT_EQ(call("GET", providers + "/11", token).status, 404);
    // Deleting again answers 404, since the member is gone and leaves no trace that would make the
    // second request succeed.
    EXPECT_EQ(call("DELETE", providers + "/11", token).status, 404);
    EXPECT_EQ(call("GET", providers, token).json()["Members@odata.count"].asInt(), 3);
    EXPECT_EQ(call("POST", "/redfish/v1/NoSuchCollection", token, "{}").status, 404);
}

// The task queue and the component repository carry their whole entries when a read
// asks for "$expand=."; without it, and for any other collection, only the links.
TEST_F(CollectionTest, TheQueueAndTheRepositoryExpandTheirEntries)
{
    const std::string repository = "/redfish/v1/UpdateService/ComponentRepository";
    sim.seed(repository, R"({"Members":[]})");
    sim.seed(repository + "/1", R"({"Filename":"bios.fwpkg","Activates":"Immediately"})");
    sim.control(R"({"cmd":"task-queue","entries":[{"Command":"ApplyUpdate","Filename":"bios.fwpkg"}]})");
    sim.seed("/redfish/v1/Providers", R"({"Members":[]})");
    sim.seed("/redfish/v1/Providers/1", R"({"Id":"1"})");
    const std::string token = login();
    // Each page read here holds exactly one entry, so the rows differ only in the address. They
    // also cover the dollar sign written as %24 and a path in other letter case.
    struct Row
    {
        std::string uri;
        const char* member; // of the first entry; empty: a link only
    } rows[] = {
        {repository + "/?$expand=.", "Filename"},
        {repository + "/?%24expand=.", "Filename"},
        {repository + "/", ""},
        {"/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.", "Command"},
        {"/redfish/v1/updateService/updatetaskqueue?$expand=.", "Command"},
        {"/redfish/v1/Providers/?$expand=.", ""},
    };
    for (const Row& row : rows) {
        const CurlResult read = call("GET", row.uri, token);
        ASSERT_EQ(read.status, 200) << row.uri;
        const Json::Value body = read.json();
        EXPECT_EQ(body["Members@odata.count"].asInt(), 1) << row.uri;
        const Json::Value& first = body["Members"][0];
        if (*row.member == '\0') {
            // Compares the full list of names, so one property beyond the link would show that the
            // entry had been expanded.
            EXPECT_EQ(first.getMemberNames(), std::vector<std::string>{"@odata.id"}) << row.uri;
        } else {
            EXPECT_TRUE(first.isMember(row.member)) << row.uri << ": " << read.body;
        }
    }
}

using RequestLogTest = SimTest;

TEST_F(RequestLogTest, RecordsWhatWasSentWithoutSecrets)
{
    sim.seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    // Empties the log so that the indexes below are fixed: entry 0 is the login, 1 the PATCH and 2
    // the read with Basic credentials.
    sim.clearRequestLog();
    const std::string token = login();
    // The query holds a made-up token beside a harmless x=1. The log must mask the first and keep
    // the second, and the provider header must come through as sent.
    call("PATCH", "/redfish/v1/Managers/1?token=abc123&x=1", token, R"({"DateTime":"2026-01-01T00:00:00Z"})",
         {"-H", "X-DXLV-RVX-PROVIDER-ID: NUV-PROVIDER"});
    curl("/redfish/v1/Managers/1", {"-u", "admin:" + sim.password()});

    const Json::Value entries = simtest::parse(sim.requestLog());
    ASSERT_EQ(entries.size(), 3u) << sim.requestLog();
    EXPECT_EQ(entries[0]["method"].asString(), "POST");
    EXPECT_EQ(entries[0]["status"].asInt(), 201);
    // The log keeps a request body as a string within its own JSON, so it has to be parsed a
    // second time to reach the password.
    EXPECT_EQ(simtest::parse(entries[0]["body"].asString())["Password"].asString(), "***");
    EXPECT_EQ(simtest::parse(entries[0]["body"].asString())["UserName"].asString(), "admin");

    const Json::Value& patch = entries[1];
    EXPECT_EQ(patch["method"].asString(), "PATCH");
    EXPECT_EQ(patch["uri"].asString(), "/redfish/v1/Managers/1?token=***&x=1");
    EXPECT_EQ(patch["path"].asString(), "/redfish/v1/Managers/1");
    EXPECT_EQ(patch["headers"]["X-Auth-Token"].asString(), "***");
    EXPECT_EQ(patch["headers"]["X-DXLV-RVX-PROVIDER-ID"].asString(), "NUV-PROVIDER");
    EXPECT_EQ(patch["body"].asString(), R"({"DateTime":"2026-01-01T00:00:00Z"})");
    EXPECT_EQ(patch["user"].asString(), "admin");
    EXPECT_EQ(entries[2]["headers"]["Authorization"].asString(), "***");
    // Given a sequence number, the log returns the entries after it: passing that of the second
    // leaves just the third.
    EXPECT_EQ(simtest::parse(sim.requestLog(entries[1]["seq"].asUInt64())).size(), 1u);

    // The header lines as they came: order, case, repeats and spacing kept, secrets masked.
    simtest::TlsClient client(sim.port(), sim.caFile());
    ASSERT_TRUE(client.connect());
    // Written out byte by byte because curl would add headers of its own. The small letters, the
    // double space, the missing space after alpha: and the repeated Zeta are what the log has to
    // preserve.
    ASSERT_TRUE(client.send("GET /redfish/v1/Managers/1 HTTP/1.1\r\nx-auth-token:  " + token +
                            "\r\nZeta: 1\r\nHost: 127.0.0.1\r\nalpha:2\r\nZeta: 3\r\n\r\n"));
    EXPECT_EQ(client.receive().status, 200);
    // Starting after the third entry leaves only the request just sent.
    const Json::Value raw = simtest::parse(sim.requestLog(entries[2]["seq"].asUInt64()));
    ASSERT_EQ(raw.size(), 1u);
    std::vector<std::string> lines;
    for (const Json::Value& line : raw[0]["headerLines"]) {
        lines.push_back(line.asString());
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"x-auth-token:  ***", "Zeta: 1", "Host: 127.0.0.1", "alpha:2", "Zeta: 3"}));
    // The headers object holds one value for each name, so the two Zeta lines are joined in the
    // order they arrived.
    EXPECT_EQ(raw[0]["headers"]["Zeta"].asString(), "1, 3");

    // Neither the answers nor the files of the state directory give the secrets away.
    const std::string file = nuvtest::readFile(sim.stateDir() + "/requests.log");
    // The file has one line for each request: the three from before and the raw one.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4) << file;
    // Looks for the password, the session token and the token from the query in each text. The
    // accounts file is among them, so the password must not be stored there in plain form.
    for (const std::string& text :
         {file, sim.requestLog(), sim.diagnostics(), nuvtest::readFile(sim.stateDir() + "/accounts.json")}) {
        EXPECT_EQ(text.find(sim.password()), std::string::npos);
        EXPECT_EQ(text.find(token), std::string::npos);
        EXPECT_EQ(text.find("abc123"), std::string::npos);
    }
}
