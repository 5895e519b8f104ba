/*
 * Holds the process-wide storage pointer in an atomic, so one thread may install while others look
 * it up.
 */
#include "chintentstorage.h"

#include <atomic>

namespace {
std::atomic<CHIntentStorage*> gStorage{nullptr};
} // namespace

CHIntentStorage::~CHIntentStorage() = default;

CHIntentStorage* CHIntentStorage::installed()
{
    return gStorage.load();
}

void CHIntentStorage::install(CHIntentStorage* storage)
{
    gStorage.store(storage);
}
