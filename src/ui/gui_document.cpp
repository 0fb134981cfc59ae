/*
 * Holds the GUI's document: the constructor creates the CUdxDoc, checks the processor and
 * registers itself as the current document, which current() returns and the destructor clears.
 * enumerate discovers block devices, adds the configured sources and lists the drives. add_source
 * adds one path later and reuses a drive already listed for the same file.
 */
#include "ui/gui_document.hpp"

#include "platform/byte_source.hpp"
#include "volume/drive_discovery.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/utsname.h>

namespace kestrova::ui {

namespace fs = std::filesystem;

namespace {
GuiDocument* current_document = nullptr;
}

// The uname machine name must match one of these exactly; any other value fails with the message.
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
    // The pointer is cleared only if this object is still the registered one, so destroying an
    // older document leaves a newer one registered.
    if (current_document == this) current_document = nullptr;
}

GuiDocument* GuiDocument::current() { return current_document; }

std::vector<std::string> GuiDocument::enumerate() {
    std::vector<std::string> refused;
    app_.host.discover_block_devices();
    for (const std::string& s : sources_) {
        platform::open_error err{};
        // A refused source is reported with the open error's text, or as having no drive letter
        // left when no error was set; the other sources still proceed.
        if (app_.host.add_source(s, 0, err) == 0)
            refused.push_back(s + ": " +
                              (err != platform::open_error::none ? platform::open_error_text(err)
                                                                 : std::string("no drive letter is left")));
    }
    enumerate_drives(app_);
    return refused;
}

int GuiDocument::listed_source(const std::string& path) const {
    std::error_code ec;
    // Both sides go through weakly_canonical, so a relative path or one through a symlink still
    // finds its listed drive; any error counts as not listed.
    const fs::path wanted = fs::weakly_canonical(path, ec);
    if (ec) return -1;
    for (const platform::host_drive& h : app_.host.drives()) {
        if (h.path.empty()) continue;
        std::error_code ec2;
        if (fs::weakly_canonical(h.path, ec2) != wanted || ec2) continue;
        for (std::size_t i = 0; i < app_.g_drives.size(); ++i)
            if (app_.g_drives[i].letter == h.letter) return static_cast<int>(i);
    }
    return -1;
}

int GuiDocument::add_source(const std::string& path, std::string& why, bool* listed) {
    if (listed != nullptr) *listed = false;
    if (const int index = listed_source(path); index >= 0) {
        if (listed != nullptr) *listed = true;
        return index;
    }
    platform::open_error err{};
    const char letter = app_.host.add_source(path, 0, err);
    if (letter == 0) {
        why = err != platform::open_error::none ? platform::open_error_text(err) : "no drive letter is left";
        return -1;
    }
    sources_.push_back(path);
    // The drives listed before keep their places (tree nodes and codes name them by
    // index); the new drives follow, whatever their letters. The array may move, so
    // the scanned drive's record pointer is set again.
    const char current = doc_->current_drive != nullptr ? doc_->current_drive->letter : 0;
    // The old array is moved aside before re-enumerating; old records keep their places and only
    // unseen letters are appended. Old A,B with new B,C,A gives A,B,C.
    std::vector<CDriveRecord> drives = std::move(app_.g_drives);
    enumerate_drives(app_);
    for (CDriveRecord& d : app_.g_drives) {
        const bool known = std::any_of(drives.begin(), drives.end(), [&](const CDriveRecord& k) { return k.letter == d.letter; });
        if (!known) drives.push_back(std::move(d));
    }
    app_.g_drives = std::move(drives);
    int found = -1;
    for (std::size_t i = 0; i < app_.g_drives.size(); ++i) {
        if (app_.g_drives[i].letter == current) doc_->current_drive = &app_.g_drives[i];
        if (app_.g_drives[i].letter == letter) found = static_cast<int>(i);
    }
    // The host assigned a letter, but enumeration produced no drive with it.
    if (found < 0) why = "not an image file or a block device";
    return found;
}

}  // namespace kestrova::ui

#include "ui/ui_thread.hpp"

namespace kestrova::ui {
UiCallGate& ui_call_gate() {
    static UiCallGate gate;
    return gate;
}
}  // namespace kestrova::ui
