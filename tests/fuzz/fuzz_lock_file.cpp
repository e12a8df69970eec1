// libFuzzer: a lock file's contents, parsed alone and as a file in a lock
// folder of the fuzzer's own, looked at and taken over.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lock_file.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/linetester-fuzz-locks-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        ::setenv("PORT_LOCK_DIR", name, 1);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    if (const auto pid = port::lockFilePid(contents); pid && (*pid <= 0 || *pid > 4194304))
        std::abort();
    const std::string path = folder() + "/LCK..fuzz";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    const auto refusal = port::LockFile::holder("LCK..fuzz");
    if (refusal)
        for (const char c : *refusal)
            if (static_cast<unsigned char>(c) < 0x20) std::abort();
    std::string whyNot;
    port::LockFile ours;
    if (ours.take("LCK..fuzz", whyNot)) ours.remove();
    std::filesystem::remove(path);
    return 0;
}
