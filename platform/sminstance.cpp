#include "sminstance.h"

#include "smpaths.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool MakeAddress(const std::string &path, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int NewSocket()
{
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool ConnectTo(int fd, const sockaddr_un &address)
{
    int result;
    do
        result = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Milliseconds left of a deadline, 0 when it passed.
int Remaining(std::chrono::steady_clock::time_point deadline)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        int result = poll(&entry, 1, Remaining(deadline));
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

SMInstanceChannel::~SMInstanceChannel()
{
    Close();
}

void SMInstanceChannel::Close()
{
    if (FConnection >= 0)
        close(FConnection);
    FConnection = -1;
    if (FListener >= 0) {
        close(FListener);
        // Only our own socket file is removed.
        if (!FPath.empty())
            unlink(FPath.c_str());
    }
    FListener = -1;
}

std::string SMInstanceChannel::GetPath(const std::string &title)
{
    std::string folder = SMUserFolder(SMUserFolderKind::Runtime);
    if (folder.empty())
        return std::string();
    // The folder holds the socket: nobody else may look in or reach it.
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || info.st_uid != getuid())
        return std::string();
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return std::string();
    std::string name;
    for (char c : title)
        name += (c == '/' || c == '\0') ? '_' : c;
    return folder + name + "-" + std::to_string(getuid()) + ".socket";
}

SMInstanceChannel::Result SMInstanceChannel::Listen(const std::string &title)
{
    Close();
    std::string path = GetPath(title);
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return Result::Unavailable;
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = NewSocket();
        if (fd < 0)
            return Result::Unavailable;
        mode_t old = umask(077);
        int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        umask(old);
        if (bound == 0) {
            if (listen(fd, 8) != 0) {
                close(fd);
                unlink(path.c_str());
                return Result::Unavailable;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            FListener = fd;
            FPath = path;
            return Result::First;
        }
        int error = errno;
        close(fd);
        if (error != EADDRINUSE)
            return Result::Unavailable;
        // Someone's socket file: alive when it answers, else left behind.
        int probe = NewSocket();
        if (probe < 0)
            return Result::Unavailable;
        bool alive = ConnectTo(probe, address);
        close(probe);
        if (alive)
            return Result::Second;
        unlink(path.c_str());
    }
    return Result::Unavailable;
}

bool SMInstanceChannel::Receive(std::vector<uint8_t> &bytes, int timeoutMs)
{
    bytes.clear();
    if (FListener < 0)
        return false;
    if (FConnection >= 0) {
        close(FConnection);
        FConnection = -1;
    }
    // Connections that bring nothing (a later start probing whether we are
    // alive) are passed over.
    for (;;) {
        int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
            close(fd);
            continue;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t buffer[512];
        bool ended = false;
        while (!ended && WaitFor(fd, POLLIN, deadline)) {
            ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            for (ssize_t i = 0; i < count && !ended; i++) {
                bytes.push_back(buffer[i]);
                ended = buffer[i] == 0;
            }
        }
        if (bytes.empty()) {
            close(fd);
            continue;
        }
        FConnection = fd;
        return true;
    }
}

void SMInstanceChannel::Acknowledge()
{
    if (FConnection < 0)
        return;
    uint8_t done = 1;
    ssize_t written;
    do
        written = send(FConnection, &done, 1, MSG_NOSIGNAL);
    while (written < 0 && errno == EINTR);
    close(FConnection);
    FConnection = -1;
}

bool SMInstanceChannel::Send(const std::string &title, const std::vector<uint8_t> &bytes, int timeoutMs)
{
    sockaddr_un address;
    if (!MakeAddress(GetPath(title), address))
        return false;
    int fd = NewSocket();
    if (fd < 0)
        return false;
    if (!ConnectTo(fd, address)) {
        close(fd);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            break;
        ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        sent += static_cast<size_t>(count);
    }
    bool answered = false;
    if (sent == bytes.size() && WaitFor(fd, POLLIN, deadline)) {
        uint8_t reply = 0;
        ssize_t count;
        do
            count = read(fd, &reply, 1);
        while (count < 0 && errno == EINTR);
        answered = count == 1;
    }
    close(fd);
    return answered;
}
