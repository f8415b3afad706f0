/*
 * Passes status texts to one shared handler, which both public functions reach under the same
 * mutex.
 */
#include "exportstatus.h"

#include <mutex>
#include <utility>

namespace {
std::mutex &StatusLock()
{
    static std::mutex lock;
    return lock;
}

CExportStatusHandler &Handler()
{
    static CExportStatusHandler handler;
    return handler;
}
} // namespace

CExportStatusHandler SetExportStatusHandler(CExportStatusHandler handler)
{
    std::lock_guard<std::mutex> guard(StatusLock());
    return std::exchange(Handler(), std::move(handler));
}

void SetExportStatus(const std::string &text)
{
    CExportStatusHandler handler;
    {
        // The handler is copied under the lock and called after its release, so it may install
        // another handler without deadlock.
        std::lock_guard<std::mutex> guard(StatusLock());
        handler = Handler();
    }
    if (handler)
        handler(text);
}
