#include "sminstance.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
    bool answered = false;
    std::thread sender([&] { answered = SMInstanceChannel::Send("Orvanta", sent); });
    std::vector<uint8_t> received;
    for (int i = 0; i < 500 && !first.Receive(received); i++)
        usleep(10000);
    EXPECT_EQ(received, sent);
    first.Acknowledge();
    sender.join();
    EXPECT_TRUE(answered);

    // Nothing waiting: nothing received.
    EXPECT_FALSE(first.Receive(received));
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
