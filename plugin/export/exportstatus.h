#pragma once
// Where the export's status texts go until the plug-in's application object
// takes them: a handler the owner installs; texts are dropped while none is.
#include <functional>
#include <string>

using CExportStatusHandler = std::function<void(const std::string &)>;

// Installs the handler (an empty one drops later texts); returns the old one.
CExportStatusHandler SetExportStatusHandler(CExportStatusHandler handler);
void SetExportStatus(const std::string &text);
