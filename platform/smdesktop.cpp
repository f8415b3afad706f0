/*
 * Builds file addresses and passes addresses to xdg-open. SMOpenUrl checks the scheme first and
 * then starts the first executable opener as a detached process, while SMFileUrl only builds text.
 */
#include "smdesktop.h"

#include "smprocess.h"

#include <cstdio>
#include <unistd.h>

namespace {

bool Allowed(const std::string &url)
{
    for (const char *scheme : {"http://", "https://", "mailto:", "file://"})
        if (url.rfind(scheme, 0) == 0)
            return true;
    return false;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: a space gives %20, and "é"
// gives %C3%A9.
std::string Escape(const std::string &text, const char *keep)
{
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char *k = keep; !plain && *k; k++)
            plain = c == static_cast<unsigned char>(*k);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

bool SMOpenUrl(const std::string &url)
{
    // Only addresses: a text that an opener would take for an option or a
    // program is not passed on.
    if (!Allowed(url))
        return false;
    for (const char *opener : {"/usr/bin/xdg-open", "/bin/xdg-open"})
        if (access(opener, X_OK) == 0)
            return SMStartDetached(opener, {url});
    return false;
}

std::string SMFileUrl(const std::string &path, const std::string &fragment)
{
    std::string url = "file://";
    url += Escape(path, "/-_.~");
    // The '#' is added here unescaped; one inside the path or fragment becomes %23 and cannot be
    // taken for the separator.
    if (!fragment.empty()) {
        url += '#';
        url += Escape(fragment, "-_.~");
    }
    return url;
}
