/*
 * Holds the rules of the file dialogs as plain functions on strings and sizes, without shared
 * state. Filters pass through SMParseFilter, which cuts the text at the bars, cleans each
 * description and splits its patterns; SMConvertFilter then joins each entry again through Text.
 * The last two functions pick the file to preview and work out its size.
 */
#include "smopendialog.h"

#include <algorithm>
#include <cstdint>

SMOpenDialogOptions SMDialogOptionsFor(SMDialogType type)
{
    SMOpenDialogOptions options;
    if (type == dlgSave) {
        options.OverwritePrompt = true;
        options.PathMustExist = false;
        options.FileMustExist = false;
    }
    return options;
}

namespace {

std::string Trim(const std::string &text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitPatterns(const std::string &patterns)
{
    std::vector<std::string> list;
    size_t start = 0;
    // Blanks separate patterns as semicolons do, and repeats are dropped: "*.a;*.b *.a" gives
    // "*.a" and "*.b".
    while (start <= patterns.size()) {
        size_t end = patterns.find_first_of("; ", start);
        if (end == std::string::npos)
            end = patterns.size();
        std::string pattern = patterns.substr(start, end - start);
        if (pattern == "*.*")
            pattern = "*";
        if (!pattern.empty() && std::find(list.begin(), list.end(), pattern) == list.end())
            list.push_back(pattern);
        start = end + 1;
    }
    return list;
}

} // namespace

std::string SMNameFilter::Text() const
{
    std::string text = Description + " (";
    for (size_t i = 0; i < Patterns.size(); i++)
        text += (i ? " " : "") + Patterns[i];
    return text + ")";
}

std::vector<SMNameFilter> SMParseFilter(const std::string &filter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Going on while start equals the size keeps an empty last part, so "Text|" still makes a
    // pair.
    while (start <= filter.size()) {
        size_t end = filter.find('|', start);
        if (end == std::string::npos)
            end = filter.size();
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<SMNameFilter> filters;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        SMNameFilter entry;
        entry.Description = Trim(parts[i]);
        if (!entry.Description.empty() && entry.Description.back() == ')') {
            // Only the last parenthesis is cut: "A (b) (*.c)" becomes "A (b)".
            size_t open = entry.Description.rfind('(');
            if (open != std::string::npos)
                entry.Description = Trim(entry.Description.substr(0, open));
        }
        entry.Patterns = SplitPatterns(parts[i + 1]);
        // A pair without patterns could match no file and is left out; one without a description
        // shows its raw pattern text instead.
        if (entry.Patterns.empty())
            continue;
        if (entry.Description.empty())
            entry.Description = parts[i + 1];
        filters.push_back(entry);
    }
    return filters;
}

std::vector<std::string> SMConvertFilter(const std::string &filter)
{
    std::vector<std::string> texts;
    for (const SMNameFilter &entry : SMParseFilter(filter))
        texts.push_back(entry.Text());
    return texts;
}

std::string SMPreviewFileName(const std::string &selection)
{
    size_t first = selection.find('"');
    if (first == std::string::npos)
        return selection;
    size_t second = selection.find('"', first + 1);
    // With a single quote, everything after it is the name.
    if (second == std::string::npos)
        return selection.substr(first + 1);
    return selection.substr(first + 1, second - first - 1);
}

bool SMPreviewFitSize(int width, int height, int windowWidth, int windowHeight, int &fitWidth, int &fitHeight)
{
    fitWidth = width;
    fitHeight = height;
    if (width <= 0 || height <= 0 || (width <= windowWidth - 8 && height <= windowHeight - 16))
        return false;
    // The factor as a fraction, so that exact cases stay exact.
    int64_t numerator = windowHeight - 8, denominator = height;
    // Compares the two factors by cross-multiplying, in 64 bits so that large sizes don't
    // overflow. A 400x100 picture in a 216x216 window has 200/400 against 208/100; the first is
    // smaller, giving 200x50.
    if (static_cast<int64_t>(windowWidth - 16) * height < numerator * width) {
        numerator = windowWidth - 16;
        denominator = width;
    }
    // A window smaller than its margins makes the numerator zero or negative; the limit of 1 still
    // gives a valid size.
    fitWidth = static_cast<int>(std::max<int64_t>(1, width * numerator / denominator));
    fitHeight = static_cast<int>(std::max<int64_t>(1, height * numerator / denominator));
    return true;
}
