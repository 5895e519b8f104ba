#pragma once

#include "tunl.h"

// Keeps the host channel library started (counted) for the length of a scope.
class CChannelLibraryScope
{
public:
    CChannelLibraryScope() { TunlInitialize(nullptr); }
    ~CChannelLibraryScope() { TunlTerminate(); }
    CChannelLibraryScope(const CChannelLibraryScope&) = delete;
    CChannelLibraryScope& operator=(const CChannelLibraryScope&) = delete;
};
