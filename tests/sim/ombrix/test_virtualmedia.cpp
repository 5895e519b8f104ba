#include "simfixture.h"

#include <string>

using simtest::CurlResult;

using VirtualMediaTest = SimTest;

TEST_F(VirtualMediaTest, DevicesTakeAndGiveBackImagesWithinTheConnectionLimit)
{
    const std::string cd =
        simtest::parse(sim.control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})"))["uri"]
            .asString();
    const std::string floppy = simtest::parse(sim.control(
        R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy","USBStick"]})"))["uri"]
                                   .asString();
    EXPECT_EQ(cd, "/redfish/v1/Managers/1/VirtualMedia/CD1");
    const std::string token = login();
    const Json::Value managers = call("GET", "/redfish/v1/Managers/", token).json();
    ASSERT_EQ(managers["Members"].size(), 1u);
    const std::string media = call("GET", managers["Members"][0]["@odata.id"].asString(), token)
                                  .json()["VirtualMedia"]["@odata.id"]
                                  .asString();
    EXPECT_EQ(call("GET", media, token).json()["Members"].size(), 2u);

    const std::string image = R"({"Image":"http://127.0.0.1:8080/images/baseline.iso"})";
    CurlResult r = call("PATCH", cd + "/", token, image);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["Inserted"].asBool());
    EXPECT_EQ(r.json()["ImageName"].asString(), "baseline.iso");
    EXPECT_EQ(r.json()["ConnectedVia"].asString(), "URI");

    sim.control(R"({"cmd":"virtual-media-limit","connections":1})");
    r = call("PATCH", floppy, token, image);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Maximum number of connections are already established"), std::string::npos) << r.body;
    EXPECT_FALSE(call("GET", floppy, token).json()["Inserted"].asBool());
    EXPECT_EQ(call("PATCH", cd, token, image).status, 200) << "the device holding a connection may change its image";

    r = call("PATCH", cd, token, R"({"Image":null})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["Inserted"].asBool());
    EXPECT_TRUE(r.json()["Image"].isNull());
    EXPECT_EQ(call("PATCH", floppy, token, image).status, 200) << "the connection is free again";

    EXPECT_EQ(call("PATCH", cd, token, R"({"Image":7})").status, 400);
    EXPECT_EQ(call("PATCH", cd, token, R"({"WriteProtected":false})").status, 200) << "other members: the tree";
    const Json::Value log = simtest::parse(sim.requestLog());
    EXPECT_EQ(log[log.size() - 1]["body"].asString(), R"({"WriteProtected":false})") << "logged as sent";
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-add","id":"a/b","mediaTypes":[]})"), std::runtime_error);
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-limit","connections":-2})"), std::runtime_error);
}
