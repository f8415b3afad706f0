#pragma once
// Texts the forms hand to the project and settings files, which keep a
// text's byte count in 16 signed bits.

#include <QPlainTextEdit>

#include <string>

// Longest text, in bytes of UTF-8, that the files keep.
inline constexpr size_t SMFORMS_MAX_TEXT_BYTES = 32767;

// The text cut to at most SMFORMS_MAX_TEXT_BYTES bytes, never inside a
// character.
std::string SMCutText(const std::string &text);

// A multi-line edit's text for the files: the text it was filled with while
// it still shows that text (so line breaks of any kind survive), else what
// it shows; cut to the files' limit either way.
std::string SMEditedText(const QPlainTextEdit *edit, const std::string &original);
