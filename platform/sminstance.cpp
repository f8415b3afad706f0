#include "sminstance.h"

#include "smpaths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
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

// Connects without blocking past the deadline: a listener whose backlog is
// full (its program busy or stuck) makes connect wait, or fail with EAGAIN
// when non-blocking. False with errno EAGAIN when the deadline passed so.
bool ConnectTo(int fd, const sockaddr_un &address, std::chrono::steady_clock::time_point deadline)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t size = sizeof(error);
            if (!WaitFor(fd, POLLOUT, deadline)) {
                errno = EAGAIN;
                return false;
            }
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return false;
            return true;
        }
        if (errno != EAGAIN || Remaining(deadline) == 0)
            return false;
        // The backlog is full; its program may take connections in a moment.
        usleep(10000);
    }
}

// Reads one byte before the deadline; false on time-out, error or end.
bool ReadByte(int fd, std::chrono::steady_clock::time_point deadline)
{
    while (WaitFor(fd, POLLIN, deadline)) {
        uint8_t reply = 0;
        ssize_t count = read(fd, &reply, 1);
        if (count < 0 && errno == EINTR)
            continue;
        return count == 1;
    }
    return false;
}

} // namespace

SMInstanceChannel::~SMInstanceChannel()
{
    Close();
}

void SMInstanceChannel::Close()
{
    for (Connection &connection : FPending)
        close(connection.Descriptor);
    FPending.clear();
    for (int fd : FDelivered)
        close(fd);
    FDelivered.clear();
    if (FPoll >= 0)
        close(FPoll);
    FPoll = -1;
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
            // One descriptor for the event loop covers the listener and
            // every connection being read.
            FPoll = epoll_create1(EPOLL_CLOEXEC);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (FPoll < 0 || epoll_ctl(FPoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                Close();
                return Result::Unavailable;
            }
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
        // A listener that cannot take the probe in time is still someone's.
        bool alive = ConnectTo(probe, address, std::chrono::steady_clock::now() + std::chrono::seconds(2)) ||
                     errno == EAGAIN;
        close(probe);
        if (alive)
            return Result::Second;
        unlink(path.c_str());
    }
    return Result::Unavailable;
}

void SMInstanceChannel::Drop(size_t index)
{
    int fd = FPending[index].Descriptor;
    epoll_ctl(FPoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(index));
}

void SMInstanceChannel::AcceptWaiting()
{
    // A bounded number per call: a flood of connections waits in the
    // backlog for the next turn of the caller's event loop.
    for (size_t taken = 0; taken < SMINSTANCE_MAX_PENDING; taken++) {
        int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
            close(fd);
            continue;
        }
        if (FPending.size() >= SMINSTANCE_MAX_PENDING)
            Drop(0);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(FPoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            continue;
        }
        Connection connection;
        connection.Descriptor = fd;
        connection.Opened = std::chrono::steady_clock::now();
        FPending.push_back(std::move(connection));
    }
}

bool SMInstanceChannel::ReadSome(Connection &connection, bool &dropIt)
{
    dropIt = false;
    uint8_t buffer[512];
    for (;;) {
        size_t room = SMINSTANCE_MAX_BYTES - connection.Bytes.size();
        if (room == 0) {
            // Longer than any hand-over: not one of ours.
            dropIt = true;
            return false;
        }
        ssize_t count = read(connection.Descriptor, buffer, std::min(room, sizeof(buffer)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            dropIt = errno != EAGAIN && errno != EWOULDBLOCK;
            return false;
        }
        if (count == 0) {
            // Ended before its zero: a probe, or a sender that gave up.
            dropIt = true;
            return false;
        }
        const uint8_t *begin = buffer;
        const uint8_t *end = buffer + count;
        const uint8_t *zero = std::find(begin, end, uint8_t(0));
        connection.Bytes.insert(connection.Bytes.end(), begin, zero == end ? end : zero + 1);
        if (zero != end)
            return true;
    }
}

bool SMInstanceChannel::Receive(std::vector<uint8_t> &bytes, int &ticket)
{
    bytes.clear();
    ticket = -1;
    if (FListener < 0)
        return false;
    auto now = std::chrono::steady_clock::now();
    for (size_t i = FPending.size(); i-- > 0;)
        if (now - FPending[i].Opened > std::chrono::milliseconds(SMINSTANCE_IDLE_MS))
            Drop(i);
    AcceptWaiting();
    for (size_t i = 0; i < FPending.size();) {
        bool dropIt = false;
        if (!ReadSome(FPending[i], dropIt)) {
            if (dropIt)
                Drop(i);
            else
                i++;
            continue;
        }
        int fd = FPending[i].Descriptor;
        bytes.swap(FPending[i].Bytes);
        epoll_ctl(FPoll, EPOLL_CTL_DEL, fd, nullptr);
        FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(i));
        // The sender learns now that its bytes arrived; handling them may
        // take a while (a question to the user).
        uint8_t arrived = 1;
        ssize_t written;
        do
            written = send(fd, &arrived, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (written < 0 && errno == EINTR);
        FDelivered.push_back(fd);
        ticket = fd;
        return true;
    }
    return false;
}

void SMInstanceChannel::Acknowledge(int ticket)
{
    auto found = std::find(FDelivered.begin(), FDelivered.end(), ticket);
    if (ticket < 0 || found == FDelivered.end())
        return;
    uint8_t done = 2;
    ssize_t written;
    do
        written = send(ticket, &done, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (written < 0 && errno == EINTR);
    close(ticket);
    FDelivered.erase(found);
}

bool SMInstanceChannel::Send(const std::string &title, const std::vector<uint8_t> &bytes, int deliveryMs,
                             int handledMs)
{
    sockaddr_un address;
    if (!MakeAddress(GetPath(title), address))
        return false;
    int fd = NewSocket();
    if (fd < 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deliveryMs);
    if (!ConnectTo(fd, address, deadline)) {
        close(fd);
        return false;
    }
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
    bool delivered = sent == bytes.size() && ReadByte(fd, deadline);
    // Delivered is what counts; the wait for the handling only keeps starts
    // one after another in their order, and ends with the first instance.
    if (delivered)
        ReadByte(fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(handledMs));
    close(fd);
    return delivered;
}
