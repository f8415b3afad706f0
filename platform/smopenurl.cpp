#include "smopenurl.h"

#include "smprocess.h"

#include <mutex>

namespace {

std::mutex OpenerLock;
SMOpenUrlFunction CurrentOpener;

// xdg-open picks the desktop's handler; the address goes as one argument,
// never through a shell.
bool DesktopOpen(const std::string &address)
{
    return SMStartDetached("/usr/bin/xdg-open", {address});
}

} // namespace

bool SMOpenUrl(const std::string &address)
{
    if (address.empty())
        return false;
    SMOpenUrlFunction opener;
    {
        std::lock_guard<std::mutex> guard(OpenerLock);
        opener = CurrentOpener;
    }
    return opener ? opener(address) : DesktopOpen(address);
}

SMOpenUrlFunction SMSetOpenUrlFunction(SMOpenUrlFunction opener)
{
    std::lock_guard<std::mutex> guard(OpenerLock);
    SMOpenUrlFunction previous = std::move(CurrentOpener);
    CurrentOpener = std::move(opener);
    return previous;
}
