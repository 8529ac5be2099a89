// Recursive deletion of a folder.
#pragma once

#include <string>

// Deletes every file and sub-folder below Path (ending in "/"), read-only files too, then the
// folder itself; failures are ignored.
void DeleteFolder(const std::string& path);
