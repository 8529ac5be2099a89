// The tale reader on damaged input, from memory and from a file whose body was begun ahead:
// an error or a result, never a crash, a hang, a write outside the work folder or memory
// beyond its limits.
#include "Files.h"
#include "FolderGlobals.h"
#include "xTale.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = "/tmp/vimbra-fuzz-tale-" + std::to_string(getpid()) + "/";
    static const TFolderGlobals folders(root, root, root + "VimbraTale/", false);
    TxTale tale;
    // Every other input is read as a file whose body was begun ahead of the load.
    if (size % 2 == 1) {
        const std::string file = root + "input.tale";
        try {
            {
                TFileStream f(file, fmCreate);
                f.WriteBuffer(data, int64_t(size));
            }
            DecodeTaleBodyAhead(file);
            tale.LoadFromFile(file);
        } catch (const std::exception&) {
        }
        DropTaleBodyAhead();
        return 0;
    }
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    try {
        tale.LoadFromStream(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
