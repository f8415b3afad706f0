#pragma once
// The single-instance channel: the first instance of the program listens on
// a local socket of its own user (in the per-user runtime folder, owner
// only), named from the program's title and the user; a later instance
// finds it there, hands over its bytes and waits until the first one has
// handled them. Other users and other programs cannot reach it.

#include <cstdint>
#include <string>
#include <vector>

class SMInstanceChannel
{
  public:
    SMInstanceChannel() = default;
    ~SMInstanceChannel();
    SMInstanceChannel(const SMInstanceChannel &) = delete;
    SMInstanceChannel &operator=(const SMInstanceChannel &) = delete;

    // The socket's path for a title: the runtime folder, the title, the
    // user's id. Empty when there is no usable runtime folder.
    static std::string GetPath(const std::string &title);

    // Starts listening. False when another live instance already listens
    // (a socket left by an ended instance is replaced).
    enum class Result
    {
        First,
        Second,
        // No channel could be made; the program runs alone.
        Unavailable
    };
    Result Listen(const std::string &title);

    // The listening socket, for the caller's event loop; -1 when not listening.
    int GetDescriptor() const { return FListener; }

    // Takes one waiting connection, if any, and reads its bytes up to and
    // including the zero that ends them (or the end of the connection), for
    // at most timeoutMs. A connection from another user is dropped. False
    // when there was none to take.
    bool Receive(std::vector<uint8_t> &bytes, int timeoutMs = 2000);
    // Tells the sender of the last Receive that its bytes are handled, and
    // closes that connection.
    void Acknowledge();

    // Sends the bytes to the first instance and waits (at most timeoutMs)
    // for its acknowledgement. False when there is no first instance or it
    // did not answer.
    static bool Send(const std::string &title, const std::vector<uint8_t> &bytes, int timeoutMs = 5000);

  private:
    void Close();

    int FListener = -1;
    int FConnection = -1;
    std::string FPath;
};
