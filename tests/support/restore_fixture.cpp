/*
 * Makes the System Restore images that tests read, once per kind in each process. rp1_change_log
 * assembles RP1's change log with change_log_builder. restore_fixture writes that log to a scratch
 * directory and runs make_restore_images.sh with it and RP0's log from the corpus. It then keeps
 * the image path and the expected results parsed from restore-expect.json.
 */
#include "restore_fixture.hpp"

#include "change_log_builder.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace kestrova::test {

bytes rp1_change_log() {
    change_log_builder b;
    b.header();
    b.moved(u"\\Documents and Settings\\user\\My Documents\\report.doc", u"\\RECYCLER\\S-1-5-21-1004\\Dc1.doc");
    b.filler(100);
    b.saved(u"\\RECYCLER\\S-1-5-21-1004\\Dc1.doc", u"A0000012.doc");
    b.pad_to(1500);
    b.saved(u"\\Program Files\\Viewer\\viewer.PNF", u"A0000001.PNF");
    b.pad_to(2400);
    b.saved(u"\\Documents and Settings\\user\\notes.txt", u"A0000014.txt");
    b.pad_to(3000);
    return b.data();
}

// A static map under a mutex holds one result per kind. A failed attempt is kept too, with its
// skip_reason, so the script runs at most once per kind in a process. Returned references stay
// valid because std::map does not move its elements when new ones are inserted.
const restore_image& restore_fixture(const std::string& kind) {
    static std::mutex lock;
    static std::map<std::string, restore_image> made;
    const std::lock_guard<std::mutex> guard(lock);
    if (auto it = made.find(kind); it != made.end()) return it->second;
    restore_image& r = made[kind];

    const std::filesystem::path log0 =
        std::filesystem::path(KESTROVA_CORPUS_DIR) / "dtformats-xp-restore" / "change.log.1";
    // Both the log and its .entries.tsv must exist; otherwise only the reason is set and the image
    // path stays empty.
    if (!std::filesystem::exists(log0) || !std::filesystem::exists(log0.string() + ".entries.tsv")) {
        r.skip_reason = "the real Windows XP change log is absent: " + log0.string();
        return r;
    }
    const std::filesystem::path dir = scratch_dir("restore-images-" + kind);
    const std::filesystem::path log1 = dir / "rp1-change.log";
    {
        const bytes data = rp1_change_log();
        std::ofstream out(log1, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    const std::string script = std::string(KESTROVA_FIXTURE_DIR) + "/make_restore_images.sh";
    // Output and errors go to make.log, whose text is appended to the skip reason when the script
    // exits with a nonzero status.
    const std::string cmd = "'" + script + "' '" + dir.string() + "' '" + log0.string() + "' '" + log1.string() +
                            "' " + kind + " >'" + (dir / "make.log").string() + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        r.skip_reason = "make_restore_images.sh " + kind + " failed (tools, root or FUSE missing?): " +
                        file_bytes(dir / "make.log");
        return r;
    }
    // Only "fat" selects the FAT32 image; every other kind reads the NTFS one.
    r.image = dir / (kind == "fat" ? "fat32-restore.img" : "ntfs-restore.img");
    r.expect = nlohmann::json::parse(file_bytes(dir / "restore-expect.json"));
    return r;
}

}  // namespace kestrova::test
