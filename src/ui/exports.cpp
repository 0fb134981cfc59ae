// The two names outside tools may look up in the executable: the folder recursion's
// entry point and the sector size of the drive being recovered (defined by the volume
// layer). Exported through exports.list.
#include "recovery/folder_recursion.hpp"
#include "ui/gui_document.hpp"
#include "volume/sector_access.hpp"

#include <cstdint>

// Recovers catalogue folder `index` (0: the whole drive) of the running program's last
// scan, and everything below it, into the folder `target`. Returns the outcome word.
extern "C" __attribute__((visibility("default"))) std::uint64_t undelete_dir(std::int32_t index,
                                                                              const char* target) {
    using namespace kestrova;
    ui::GuiDocument* gdoc = ui::GuiDocument::current();
    if (gdoc == nullptr || target == nullptr || gdoc->doc().current_drive == nullptr) return 1ULL << 40;
    CUdxDoc& doc = gdoc->doc();
    recovery::RecoverySink sink;
    recovery::RecoveryContext ctx{doc, doc, doc, doc, sink, doc.current_drive->fs_name == "NTFS" ? &doc : nullptr};
    return recovery::undelete_dir(ctx, index, std::string(target));
}

// Keeps glob_sector_size in the executable even while nothing else refers to it.
[[maybe_unused]] static std::uint32_t* const keep_glob_sector_size = &glob_sector_size;
