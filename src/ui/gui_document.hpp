#pragma once
// The desktop program's one document: the machine as the engine sees it, the engine's
// document (catalogue and scan state) and the results of the platform checks.
#include "scan/udx_doc.hpp"
#include "volume/app_context.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::ui {

inline constexpr const char* app_title = "Kestrova Professional 2.25";

struct PlatformCheck {
    bool ok = true;
    std::string warning;  // shown before the program closes; empty when none
};

// The checks made when the document is built. On Linux only the processor check can
// fail; the operating-system version checks of the original platforms always pass.
PlatformCheck check_platform(const std::string& machine);
PlatformCheck check_this_platform();

class GuiDocument {
public:
    // sources: image files or block devices named on the command line.
    explicit GuiDocument(std::vector<std::string> sources = {});
    GuiDocument(const GuiDocument&) = delete;
    GuiDocument& operator=(const GuiDocument&) = delete;
    ~GuiDocument();

    AppContext& app() { return app_; }
    CUdxDoc& doc() { return *doc_; }
    const PlatformCheck& platform() const { return platform_; }
    bool platform_ok() const { return platform_.ok; }

    // Fills g_drives: the host's drives and the sources given at start. Lines that
    // name sources which could not be added (path and reason).
    std::vector<std::string> enumerate();
    // Adds an image file or device as a new drive; its index in g_drives, or -1 with `why`.
    // The drives listed before keep their records and indexes: the new ones (one per
    // partition) are appended. A source that is listed already is not added again:
    // the index of its (first) drive, with `listed` set.
    int add_source(const std::string& path, std::string& why, bool* listed = nullptr);
    // The index in g_drives of the first drive of the source at path; -1 when none.
    int listed_source(const std::string& path) const;

    // The document that the exported entry points work on (the running program's).
    static GuiDocument* current();

private:
    AppContext app_;
    std::unique_ptr<CUdxDoc> doc_;
    PlatformCheck platform_;
    std::vector<std::string> sources_;
};

}  // namespace kestrova::ui
