#pragma once

#include "nuvtest.h"
#include "tcplistener.h"
#include "vnic/vnic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Every case starts with no record and no address, a loopback default address
// of its own (nothing leaves 127.0.0.0/8), no overrides in the environment,
// and the discovery's pauses sped up.
class VnicTest : public ::testing::Test
{
protected:
    static constexpr int kTimeScale = 100; // a 10-second pause takes 100 ms

    void SetUp() override
    {
        VNIC::ResetState();
        defaultAddress = nuvtest::uniqueLoopbackAddress();
        VNIC::SetDefaultServiceAddress(defaultAddress.c_str());
        m_scale.reset(new nuvtest::ScopedEnv("NUV_TIME_SCALE", std::to_string(kTimeScale).c_str()));
        m_ip.reset(new nuvtest::ScopedEnv(VNIC::kEnvServiceIp, nullptr));
        m_port.reset(new nuvtest::ScopedEnv(VNIC::kEnvServicePort, nullptr));
    }

    void TearDown() override
    {
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress("127.0.0.1");
    }

    std::string defaultAddress;

private:
    std::unique_ptr<nuvtest::ScopedEnv> m_scale;
    std::unique_ptr<nuvtest::ScopedEnv> m_ip;
    std::unique_ptr<nuvtest::ScopedEnv> m_port;
};
