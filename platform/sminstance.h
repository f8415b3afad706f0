#pragma once
// The single-instance channel: the first instance of the program listens on
// a local socket of its own user (in the per-user runtime folder, owner
// only), named from the program's title and the user; a later instance
// finds it there, hands over its bytes and waits until the first one has
// handled them. Other users and other programs cannot reach it.
//
// The first instance never waits on a sender: it reads whatever has
// arrived and comes back when the descriptor says there is more, so a
// process that connects and sends nothing, or sends without end, costs it
// at most one short read per connection and cannot crowd out a real start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest hand-over one connection may bring, its closing zero
// included; a connection that sends more before the zero is dropped.
inline constexpr size_t SMINSTANCE_MAX_BYTES = 1024;
// Connections read at once; a further one drops the oldest unfinished one,
// so that a new start always gets in.
inline constexpr size_t SMINSTANCE_MAX_PENDING = 8;
// An unfinished connection is dropped once it has been open this long.
inline constexpr int SMINSTANCE_IDLE_MS = 5000;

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

    // Starts listening. Second when another live instance already listens
    // (a socket left by an ended instance is replaced).
    enum class Result
    {
        First,
        Second,
        // No channel could be made; the program runs alone.
        Unavailable
    };
    Result Listen(const std::string &title);

    // For the caller's event loop: readable while a connection waits to be
    // taken or bytes wait on one; -1 when not listening.
    int GetDescriptor() const { return FPoll; }

    // Takes the waiting connections and reads what their senders have sent
    // so far, without ever waiting. True with the bytes of one complete
    // hand-over (up to and including its zero) and a ticket for
    // Acknowledge; its sender is told at once that the bytes arrived.
    // Connections of other users, ones that end with nothing (a later start
    // probing whether we are alive), ones longer than SMINSTANCE_MAX_BYTES
    // and ones idle past SMINSTANCE_IDLE_MS are dropped.
    bool Receive(std::vector<uint8_t> &bytes, int &ticket);
    // Tells the sender of a received hand-over that it has been handled, and
    // closes its connection. An unknown ticket does nothing.
    void Acknowledge(int ticket);

    // Sends the bytes to the first instance. True once the first instance
    // has confirmed their arrival (within deliveryMs); then waits (at most
    // handledMs) until it has handled them. False when there is no first
    // instance or it did not take the bytes: the caller then goes on alone.
    static bool Send(const std::string &title, const std::vector<uint8_t> &bytes, int deliveryMs = 5000,
                     int handledMs = 120000);

  private:
    struct Connection
    {
        int Descriptor = -1;
        std::vector<uint8_t> Bytes;
        std::chrono::steady_clock::time_point Opened;
    };

    void Close();
    void AcceptWaiting();
    void Drop(size_t index);
    // Reads what is there; true when the connection's hand-over is complete.
    bool ReadSome(Connection &connection, bool &dropIt);

    int FListener = -1;
    int FPoll = -1;
    std::vector<Connection> FPending;
    // Delivered hand-overs whose senders wait for Acknowledge.
    std::vector<int> FDelivered;
    std::string FPath;
};
