#include "smformtext.h"

#include <QTextDocument>

std::string SMCutText(const std::string &text)
{
    if (text.size() <= SMFORMS_MAX_TEXT_BYTES)
        return text;
    size_t end = SMFORMS_MAX_TEXT_BYTES;
    // Back over continuation bytes (10xxxxxx) to the start of the character
    // that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string SMEditedText(const QPlainTextEdit *edit, const std::string &original)
{
    // The edit shows every kind of line break as one; unchanged text keeps
    // the breaks it came with.
    QTextDocument shown;
    shown.setPlainText(QString::fromStdString(original));
    if (shown.toPlainText() == edit->toPlainText())
        return SMCutText(original);
    return SMCutText(edit->toPlainText().toStdString());
}
