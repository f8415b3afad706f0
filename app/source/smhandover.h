#pragma once
// The hand-over of a second start's command line to the running program:
// the arguments joined into one text, sent as its bytes and a closing zero;
// the receiver collects bytes until the zero and passes on a text that is
// not empty.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Longest text handed over; a longer one is refused as a whole.
inline constexpr size_t SMHANDOVER_MAX_TEXT = 1023;

// Arguments 1 to count - 1 joined by single blanks (argument 0, the
// program, is left out); empty without arguments.
std::string SMJoinArguments(int count, const char *const *arguments);

// The text as the running program must read it: a file name relative to
// the starting program's folder made absolute (the running one has another
// current folder); empty stays empty.
std::string SMHandOverPath(const std::string &text);
// True when the text can be handed over at all.
bool SMCanHandOver(const std::string &text);

// The text's bytes and the closing zero. A text holding a zero byte or
// longer than SMHANDOVER_MAX_TEXT sends the zero alone.
std::vector<uint8_t> SMEncodeHandOver(const std::string &text);

class SMHandOverReceiver
{
  public:
    using Handler = std::function<void(const std::string &text)>;
    explicit SMHandOverReceiver(Handler handler) : FHandler(std::move(handler)) {}

    // One byte: appended, or at 0 the collected text handed on (when not
    // empty and not overlong) and the buffer emptied.
    void AddByte(uint8_t byte);
    void AddBytes(const std::vector<uint8_t> &bytes);

    const std::string &GetPending() const { return FText; }

  private:
    Handler FHandler;
    std::string FText;
    // Set when more than SMHANDOVER_MAX_TEXT bytes arrived before the zero.
    bool FOverlong = false;
};
