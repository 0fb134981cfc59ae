#include "fat_tool_image.hpp"

#include "test_support.hpp"

#include <cstdlib>
#include <fstream>

namespace kestrova::test {

namespace fs = std::filesystem;

bool have_fat_tools() {
    return std::system("command -v mkfs.fat mmd mcopy mdel mdeltree >/dev/null 2>&1") == 0;
}

std::string make_fat_tool_image(const fs::path& image, unsigned size_kib, const std::string& mkfs_options,
                                const std::vector<std::string>& steps) {
    const fs::path dir = image.parent_path();
    const fs::path script = image.string() + ".sh";
    const fs::path log = image.string() + ".log";
    {
        std::ofstream out(script);
        // Fixed clock and serial, as the committed fixtures are made.
        out << "set -euo pipefail\n"
               "export SOURCE_DATE_EPOCH=1700000000 MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8\n"
               "IMG="
            << image.filename().string()
            << "\n"
               "m() { local c=$1; shift; \"$c\" -i \"$IMG\" \"$@\"; }\n"
               "content() { python3 -c 'import hashlib,sys\n"
               "n, size = sys.argv[1], int(sys.argv[2])\n"
               "out = b\"\"\n"
               "k = 0\n"
               "while len(out) < size:\n"
               "    out += hashlib.sha256(f\"{n}:{k}\".encode()).digest()\n"
               "    k += 1\n"
               "open(n, \"wb\").write(out[:size])' \"$1\" \"$2\"; }\n"
               "rm -f \"$IMG\"\n"
               "mkfs.fat -C --invariant -i 1234ABCD "
            << mkfs_options << " \"$IMG\" " << size_kib << " >/dev/null\n";
        for (const auto& s : steps) out << s << "\n";
    }
    const std::string cmd = "cd '" + dir.string() + "' && bash '" + script.string() + "' >'" + log.string() + "' 2>&1";
    if (std::system(cmd.c_str()) == 0) return {};
    std::string text = file_bytes(log);
    return text.empty() ? "image script failed" : text;
}

}  // namespace kestrova::test
