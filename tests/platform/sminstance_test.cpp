#include "sminstance.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

int Connect(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Polls the channel as an event loop would, until a hand-over is complete.
bool ReceiveOne(SMInstanceChannel &channel, std::vector<uint8_t> &bytes, int &ticket)
{
    for (int i = 0; i < 20000; i++) {
        if (channel.Receive(bytes, ticket))
            return true;
        usleep(1000);
    }
    return false;
}

} // namespace

TEST(InstanceChannel, TheFirstListensAndASecondHandsOverItsBytes)
{
    SMTempFolder folder;
    SMInstanceChannel first;
    ASSERT_EQ(first.Listen("Orvanta"), SMInstanceChannel::Result::First);
    std::string path = SMInstanceChannel::GetPath("Orvanta");
    struct stat info;
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "the channel's folder is the user's alone";

    SMInstanceChannel second;
    EXPECT_EQ(second.Listen("Orvanta"), SMInstanceChannel::Result::Second);
    // Another title is another program.
    SMInstanceChannel other;
    EXPECT_EQ(other.Listen("Orvanta Other"), SMInstanceChannel::Result::First);

    std::vector<uint8_t> sent = {'/', 'a', ' ', 'b', 0};
    std::atomic<bool> answered = false, returned = false;
    std::thread sender([&] {
        answered = SMInstanceChannel::Send("Orvanta", sent);
        returned = true;
    });
    std::vector<uint8_t> received;
    int ticket = -1;
    ASSERT_TRUE(ReceiveOne(first, received, ticket));
    EXPECT_EQ(received, sent);
    // The sender waits until the text is handled.
    EXPECT_FALSE(returned);
    first.Acknowledge(ticket);
    sender.join();
    EXPECT_TRUE(answered);

    // Nothing waiting: nothing received.
    EXPECT_FALSE(first.Receive(received, ticket));
}

TEST(InstanceChannel, SendersThatStallOrFloodNeitherBlockNorCrowdOutARealOne)
{
    SMTempFolder folder;
    SMInstanceChannel first;
    ASSERT_EQ(first.Listen("Orvanta"), SMInstanceChannel::Result::First);
    std::string path = SMInstanceChannel::GetPath("Orvanta");

    // More idle connections than the channel reads at once...
    // (taken as they come, as the event loop would).
    std::vector<uint8_t> received;
    int ticket = -1;
    std::vector<int> idle;
    for (size_t i = 0; i < SMINSTANCE_MAX_PENDING + 2; i++) {
        idle.push_back(Connect(path));
        ASSERT_GE(idle.back(), 0);
        EXPECT_FALSE(first.Receive(received, ticket));
    }
    // ...one that sends without end...
    int flood = Connect(path);
    ASSERT_GE(flood, 0);
    // A small send buffer keeps what is in flight small, so that the count
    // shows what the channel read.
    int small = 4096;
    setsockopt(flood, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::atomic<size_t> flooded = 0;
    std::atomic<bool> floodEnded = false;
    std::thread flooder([&] {
        std::vector<uint8_t> junk(4096, 'x');
        for (;;) {
            ssize_t count = send(flood, junk.data(), junk.size(), MSG_NOSIGNAL);
            if (count <= 0)
                break;
            flooded += static_cast<size_t>(count);
        }
        floodEnded = true;
    });
    // ...and one longer than any hand-over, with its zero far behind.
    int overlong = Connect(path);
    ASSERT_GE(overlong, 0);
    std::vector<uint8_t> tooLong(SMINSTANCE_MAX_BYTES + 10, 'y');
    tooLong.back() = 0;
    ASSERT_EQ(send(overlong, tooLong.data(), tooLong.size(), MSG_NOSIGNAL), ssize_t(tooLong.size()));

    std::vector<uint8_t> sent = {'/', 'r', 'e', 'a', 'l', 0};
    std::atomic<bool> answered = false;
    std::thread sender([&] { answered = SMInstanceChannel::Send("Orvanta", sent); });
    ASSERT_TRUE(ReceiveOne(first, received, ticket));
    EXPECT_EQ(received, sent);
    first.Acknowledge(ticket);
    sender.join();
    EXPECT_TRUE(answered);

    // The flood is cut off after what one hand-over may hold; the overlong
    // one is dropped without a reply.
    for (int i = 0; i < 60000 && !floodEnded; i++) {
        first.Receive(received, ticket);
        usleep(1000);
    }
    EXPECT_TRUE(floodEnded);
    shutdown(flood, SHUT_RDWR);
    flooder.join();
    EXPECT_LT(flooded.load(), size_t(1) << 20);
    pollfd entry{overlong, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 60000), 1);
    uint8_t reply = 0;
    // Closed with its bytes unread: a reset or the end, never a reply.
    EXPECT_LE(recv(overlong, &reply, 1, 0), 0);
    for (int fd : idle)
        close(fd);
    close(flood);
    close(overlong);
}

TEST(InstanceChannel, AnAnswerlessFirstInstanceIsNotADelivery)
{
    SMTempFolder folder;
    SMInstanceChannel first;
    ASSERT_EQ(first.Listen("Orvanta"), SMInstanceChannel::Result::First);
    // Listening, but never reading: the bytes are not delivered.
    EXPECT_FALSE(SMInstanceChannel::Send("Orvanta", {'/', 'a', 0}, 300));
}

TEST(InstanceChannel, ALeftOverSocketIsReplacedAndNoListenerMeansNoHandOver)
{
    SMTempFolder folder;
    EXPECT_FALSE(SMInstanceChannel::Send("Orvanta", {0}, 200));
    std::string path = SMInstanceChannel::GetPath("Orvanta");
    ASSERT_FALSE(path.empty());
    // A socket file whose program has ended.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(fd);
    SMInstanceChannel channel;
    EXPECT_EQ(channel.Listen("Orvanta"), SMInstanceChannel::Result::First);
}
