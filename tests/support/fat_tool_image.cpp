/*
 * Makes FAT test images by writing a bash script next to the image and running it. The script
 * fixes the clock and locale, defines the helpers m and content, recreates the image with mkfs.fat
 * using a fixed serial and then runs each caller step. It runs from the image's folder, its output
 * goes to a log file, and that log becomes the error text when it fails. The two shared step
 * strings are Python runs: one rewrites a FAT16 image's chains and data in place, the other writes
 * sample documents.
 */
#include "fat_tool_image.hpp"

#include "test_support.hpp"

#include <cstdlib>
#include <fstream>

namespace kestrova::test {

namespace fs = std::filesystem;

// command -v fails when any one of the names is missing, so 0 means all five were found.
bool have_fat_tools() {
    return std::system("command -v mkfs.fat mmd mcopy mdel mdeltree >/dev/null 2>&1") == 0;
}

std::string make_fat_tool_image(const fs::path& image, unsigned size_kib, const std::string& mkfs_options,
                                const std::vector<std::string>& steps) {
    const fs::path dir = image.parent_path();
    // For a.img these are a.img.sh and a.img.log, and both stay after the run.
    const fs::path script = image.string() + ".sh";
    const fs::path log = image.string() + ".log";
    {
        // The inner scope closes the stream, so the script is on disk before bash reads it.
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
        // Steps are written as given, one per line, and run under set -e, so the first failing
        // step ends the script.
        for (const auto& s : steps) out << s << "\n";
    }
    // The cd lets IMG, which holds only the file name, and the files that steps create resolve in
    // the image's folder.
    const std::string cmd = "cd '" + dir.string() + "' && bash '" + script.string() + "' >'" + log.string() + "' 2>&1";
    if (std::system(cmd.c_str()) == 0) return {};
    std::string text = file_bytes(log);
    // An empty log still yields a non-empty message, so "" always means success.
    return text.empty() ? "image script failed" : text;
}

// Gives the deleted files Alpha.dat and Beta.dat (three clusters each, written one
// after the other) interleaved chains, as a file system does when both grow at once:
// Alpha takes clusters c, c+2, c+4 and Beta c+1, c+3, c+5, with their data moved along.
const char* const interleave_alpha_beta = R"(python3 - "$IMG" <<'PY'
import struct, sys
img = sys.argv[1]
d = bytearray(open(img, 'rb').read())
bps, spc, res, nf = struct.unpack_from('<H', d, 11)[0], d[13], struct.unpack_from('<H', d, 14)[0], d[16]
roots, spf = struct.unpack_from('<H', d, 17)[0], struct.unpack_from('<H', d, 22)[0]
root = (res + nf * spf) * bps
data = root + roots * 32
cs = bps * spc
def entry(name):
    for p in range(root, data, 32):
        if d[p:p + 11] == name: return p
    raise SystemExit(f'no entry {name}')
a, b = entry(b'ALPHA   DAT'), entry(b'BETA    DAT')
c = struct.unpack_from('<H', d, a + 26)[0]
assert struct.unpack_from('<H', d, b + 26)[0] == c + 3
def cl(k): return data + (k - 2) * cs
old = [bytes(d[cl(c + i):cl(c + i) + cs]) for i in range(6)]
order = [0, 3, 1, 4, 2, 5]  # Alpha's, Beta's, Alpha's, ...
for i, src in enumerate(order): d[cl(c + i):cl(c + i) + cs] = old[src]
for f in range(nf):
    fat = (res + f * spf) * bps
    for k, nxt in ((c, c + 2), (c + 2, c + 4), (c + 4, 0xFFFF), (c + 1, c + 3), (c + 3, c + 5), (c + 5, 0xFFFF)):
        struct.pack_into('<H', d, fat + 2 * k, nxt)
struct.pack_into('<H', d, b + 26, c + 1)
open(img, 'wb').write(d)
PY)";

// A JPEG header in front of pseudo-random bytes, and a small .docx (a ZIP).
const char* const make_documents = R"(python3 - <<'PY'
import hashlib, io, zipfile
def noise(seed, n):
    out = b''
    k = 0
    while len(out) < n:
        out += hashlib.sha256(f'{seed}:{k}'.encode()).digest()
        k += 1
    return out[:n]
jpeg = lambda seed: b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' + noise(seed, 1480)
open('ok.jpg', 'wb').write(jpeg('ok'))
open('photo.jpg', 'wb').write(jpeg('photo'))
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types/>' + 'x' * 600)
    z.writestr('word/document.xml', '<?xml version="1.0"?><document/>' + 'y' * 600)
open('report.docx', 'wb').write(buf.getvalue())
open('note.txt', 'w').write(''.join(f'line {k:04d} of a later note\n' for k in range(100))[:2048])
PY)";

}  // namespace kestrova::test
