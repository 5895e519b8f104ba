/*
 * Starts a simulator with the fixture and sends it requests through curl. The helpers build on
 * each other: login uses loginAs, which uses call, which adds method, token and body to the
 * arguments and hands them to curl. GoogleTest makes a new fixture for each test, so sessions do
 * not carry over.
 */
#pragma once

#include "ombrixsim.h"
#include "simclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One running simulator per test case, with curl and token helpers.
class SimTest : public ::testing::Test
{
protected:
    static constexpr const char* kSessions = "/redfish/v1/SessionService/Sessions/";

    explicit SimTest(const nuvtest::OmbrixSim::Options& options = nuvtest::OmbrixSim::Options()) : sim(options) {}

    std::string url(const std::string& path) const { return sim.baseUrl() + path; }

    simtest::CurlResult curl(const std::string& path, const std::vector<std::string>& args = {})
    {
        return simtest::curl(sim.caFile(), url(path), args);
    }

    // curl with the session token (when given) and a JSON body (when given).
    simtest::CurlResult call(const std::string& method, const std::string& path, const std::string& token,
                             const std::string& body = std::string(), std::vector<std::string> args = {})
    {
        // The caller's own arguments stay in front of those added here.
        args.insert(args.end(), {"-X", method});
        if (!token.empty()) {
            args.insert(args.end(), {"-H", "X-Auth-Token: " + token});
        }
        if (!body.empty()) {
            // Sent byte for byte, but curl takes a body starting with "@" as a file name.
            args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        }
        return curl(path, args);
    }

    simtest::CurlResult loginAs(const std::string& user, const std::string& password)
    {
        // Quoting keeps the JSON valid for names and passwords with quotes or backslashes.
        const std::string body =
            "{\"UserName\":" + nuvtest::jsonQuote(user) + ",\"Password\":" + nuvtest::jsonQuote(password) + "}";
        return call("POST", kSessions, std::string(), body);
    }

    // A session of the fixture's account; answers its token.
    std::string login()
    {
        const simtest::CurlResult r = loginAs(sim.userName(), sim.password());
        // A failed login is reported but does not end the test; the token is then whatever the
        // reply held, possibly empty.
        EXPECT_EQ(r.status, 201) << r.body;
        return r.header("X-Auth-Token");
    }

    nuvtest::OmbrixSim sim;
};
