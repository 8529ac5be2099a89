// Small helpers the tests share: a private folder per test and whole-file reads and writes.
#pragma once

#include "Streams.h"

#include <cstdint>
#include <string>
#include <vector>

// A new empty folder below the test process's private temporary folder, removed with the
// object. Path() ends in "/".
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// What an X server driver (tests/xvfb_helpers.sh) wrote of its waits into the folder Out: how
// long each took, and which did not hold; for the message of a failed run.
std::string DriverWaits(const std::string& out);
std::vector<uint8_t> Bytes(const std::string& s);
// The bytes of a memory stream as a text, and a memory stream at position 0 holding Bytes.
std::string StreamText(const TMemoryStream& m);
TMemoryStream StreamOf(const std::string& bytes);
// One bzip2 stream (level 9) of Head followed by Zeros zero bytes, made without holding them:
// a small stream that decompresses to a great deal.
std::string Bzip2Bomb(const std::string& head, int64_t zeros);
// The names of the entries in Folder that begin with Prefix.
std::vector<std::string> NamesBeginning(const std::string& folder, const std::string& prefix);
// Whether the command Tool is on the path.
bool Have(const std::string& tool);
// Runs a shell command, returns its exit code and puts its standard output in Out.
int RunCommand(const std::string& command, std::string* out = nullptr);
// The private temporary folder of this test process (also $TMPDIR), ending in "/".
const std::string& TestRoot();
