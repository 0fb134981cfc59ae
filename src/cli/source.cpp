#include "cli/source.hpp"

#include "volume/drive_discovery.hpp"

#include <cctype>
#include <iostream>

namespace kestrova::cli {

static void error_line(const std::string& source, const std::string& reason) {
    std::cerr << "kestrova-cli: " << source << ": " << reason << '\n';
}

std::optional<std::size_t> attach_source(AppContext& app, const std::string& source, const std::string& letter) {
    app.host.discover_block_devices();
    const char wanted = letter.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    platform::open_error err{};
    const char got = app.host.add_source(source, wanted, err);
    if (got == 0) {
        if (err != platform::open_error::none)
            error_line(source, platform::open_error_text(err));
        else if (wanted != 0)
            error_line(source, std::string("drive letter ") + wanted + ": is already in use");
        else
            error_line(source, "no drive letter is left");
        return std::nullopt;
    }
    enumerate_drives(app);
    for (std::size_t i = 0; i < app.g_drives.size(); ++i)
        if (app.g_drives[i].letter == got) return i;
    error_line(source, "not an image file or a block device");
    return std::nullopt;
}

int source_refusal_status(const AppContext& app, std::size_t index, const std::string& source) {
    platform::open_error why{};
    if (app.host.open(app.g_drives.at(index).letter, why)) return 1;
    error_line(source, platform::open_error_text(why == platform::open_error::none
                                                     ? platform::open_error::permission_denied
                                                     : why));
    return 2;
}

}  // namespace kestrova::cli
