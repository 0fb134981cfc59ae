// Fuzzes the host's volume recognition and the boot-sector probe over an in-memory
// drive, on both platform families and with several drive letters and types.
#include "platform/drive_table.hpp"
#include "volume/drive_discovery.hpp"
#include "volume/sector_access.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// The first byte only selects options, and the rest becomes the image, so a one-byte input gives
// an empty image. recognise_volume sees the raw bytes on their own, before any drive is attached.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    std::vector<std::byte> image(size - 1);
    for (std::size_t i = 1; i < size; ++i) image[i - 1] = static_cast<std::byte>(data[i]);

    (void)kestrova::platform::recognise_volume(image);

    kestrova::AppContext app;
    // Bit 0 picks the OS family, bit 1 the letter, bit 2 the drive type and bit 3 a 4096-byte
    // sector size or 0. For example, control 0x05 gives os_family_95, letter E, type 2 and sector
    // size 0.
    app.os_family = (control & 1) ? kestrova::os_family_95 : kestrova::os_family_nt;
    const char letter = (control & 2) ? 'A' : 'E';
    const int type = (control & 4) ? 2 : 3;
    const std::uint32_t sector_size = (control & 8) ? 4096 : 0;
    auto src = std::make_shared<kestrova::platform::memory_source>(std::move(image));
    app.host.add_memory(src, letter, type, sector_size);
    kestrova::enumerate_drives(app);
    for (auto& drive : app.g_drives) {
        std::string root = "?:\\";
        root[0] = drive.letter;
        kestrova::query_drive(app, root, drive, false);
        // The same-volume check runs only when the probe returns 1.
        if (kestrova::probe_boot_sector(app, drive) == 1) (void)kestrova::check_same_volume(app, drive);
    }
    return 0;
}
