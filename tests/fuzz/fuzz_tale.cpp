// The tale reader on damaged input: an error or a result, never a crash, a hang, a write
// outside the work folder or memory beyond its limits.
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
    TMemoryStream stream;
    stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TxTale tale;
    try {
        tale.LoadFromStream(stream);
    } catch (const std::exception&) {
    }
    return 0;
}
