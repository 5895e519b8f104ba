#pragma once

#include "tunl.h"

namespace Ombrix {

// Runs the call on the caller's channel, or on a channel of its own made for the one
// call when the caller gives none.
template <class F> auto WithChannel(TUNL::Channel* channel, F call) -> decltype(call(*channel))
{
    if (channel != nullptr) {
        return call(*channel);
    }
    TunlInitialize(nullptr);
    auto result = [&] {
        TUNL::Channel own(TUNL_CHANNEL_DEFAULT);
        auto r = call(own);
        own.Close();
        return r;
    }();
    TunlTerminate();
    return result;
}

} // namespace Ombrix
