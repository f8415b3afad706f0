#pragma once
// Handing a message to the desktop's mail program: the launcher (normally
// xdg-email) gets the subject, the body and the attachment as separate
// arguments, never through a shell, and opens the compose window.

#include <string>

// Runs the launcher at that absolute path and waits for it. True when it
// started and answered success.
bool SMSendMail(const std::string &launcher, const std::string &subject, const std::string &body,
                const std::string &attachment);
