// A program file's trailer and the attached tale behind it: an error or a result, never a
// crash, a hang or memory beyond the reader's limits.
#include "Files.h"
#include "FolderGlobals.h"
#include "Streams.h"
#include "TaleExe.h"
#include "xTale.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = "/tmp/vimbra-fuzz-taleexe-" + std::to_string(getpid()) + "/";
    static const TFolderGlobals folders(root, root, root + "VimbraTale/");
    static const std::string program = root + "program";
    {
        TFileStream f(program, fmCreate);
        f.WriteBuffer(data, int64_t(size));
    }
    if (CheckAttachedTale(program)) {
        TxTale tale;
        try {
            tale.LoadFromStream(*AttachedTale);
        } catch (const std::exception&) {
        }
    }
    FreeAttachedTale();
    return 0;
}
