#include "ui/gui_document.hpp"

#include "platform/byte_source.hpp"
#include "volume/drive_discovery.hpp"

#include <sys/utsname.h>

namespace kestrova::ui {

namespace {
GuiDocument* current_document = nullptr;
}

PlatformCheck check_platform(const std::string& machine) {
    static const char* const x86[] = {"x86_64", "i386", "i486", "i586", "i686", "amd64"};
    for (const char* m : x86)
        if (machine == m) return {};
    return {false, "Only x86 based processors are supported."};
}

PlatformCheck check_this_platform() {
    utsname u{};
    if (uname(&u) != 0) return {false, ""};
    return check_platform(u.machine);
}

GuiDocument::GuiDocument(std::vector<std::string> sources)
    : doc_(std::make_unique<CUdxDoc>(app_)), platform_(check_this_platform()), sources_(std::move(sources)) {
    app_.os_family = os_family_nt;
    current_document = this;
}

GuiDocument::~GuiDocument() {
    if (current_document == this) current_document = nullptr;
}

GuiDocument* GuiDocument::current() { return current_document; }

std::vector<std::string> GuiDocument::enumerate() {
    std::vector<std::string> refused;
    app_.host.discover_block_devices();
    for (const std::string& s : sources_) {
        platform::open_error err{};
        if (app_.host.add_source(s, 0, err) == 0)
            refused.push_back(s + ": " +
                              (err != platform::open_error::none ? platform::open_error_text(err)
                                                                 : std::string("no drive letter is left")));
    }
    enumerate_drives(app_);
    return refused;
}

int GuiDocument::add_source(const std::string& path, std::string& why) {
    platform::open_error err{};
    const char letter = app_.host.add_source(path, 0, err);
    if (letter == 0) {
        why = err != platform::open_error::none ? platform::open_error_text(err) : "no drive letter is left";
        return -1;
    }
    sources_.push_back(path);
    // The drive array is rebuilt: keep the scanned drive's record pointer valid.
    const std::int32_t code = doc_->current_drive_code;
    enumerate_drives(app_);
    if (doc_->current_drive != nullptr && code >= 2 && static_cast<std::size_t>(code - 2) < app_.g_drives.size())
        doc_->current_drive = &app_.g_drives[static_cast<std::size_t>(code - 2)];
    for (std::size_t i = 0; i < app_.g_drives.size(); ++i)
        if (app_.g_drives[i].letter == letter) return static_cast<int>(i);
    why = "not an image file or a block device";
    return -1;
}

}  // namespace kestrova::ui

#include "ui/ui_thread.hpp"

namespace kestrova::ui {
UiCallGate& ui_call_gate() {
    static UiCallGate gate;
    return gate;
}
}  // namespace kestrova::ui
