#pragma once
// The recover command without windows: recovers list rows (files and folders) or a
// tree node (a folder or the whole drive) into a destination, then yields the
// outcome messages in their fixed order.
#include "recovery/outcome.hpp"
#include "recovery/recovery_state.hpp"
#include "volume/app_context.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::recovery {

inline constexpr const char* message_scan_first =
    "Before you can recover deleted files, you need to search for deleted files (in the \"Search\" menu).";
inline constexpr const char* message_select_items =
    "Please select the files or folders that you wish to recover. Then choose \"Recover\"";
inline constexpr const char* message_disk_exchanged = "Disk was exchanged. Please scan it again.";
// The refusal of a whole drive whose scan found nothing to recover.
inline constexpr const char* message_nothing_found =
    "Unable to recover: no deleted files were found on this drive during the last scan.";

struct RecoverRequest {
    std::vector<std::size_t> rows;        // list mode: catalogue indexes, in order
    std::optional<std::size_t> tree_item;  // tree mode (when no rows): folder index, 0 = the drive
    std::string destination;              // the destination folder (host path, absolute)
    bool scanned_before = true;           // a scan was started in this run of the program
};

struct RecoverMessage {
    bool warning = false;
    std::string text;  // UTF-8
};

struct RecoverReport {
    bool ran = false;               // items were recovered (the destination and volume checks passed)
    outcome_word outcome = 0;       // the items' outcome words ORed
    bool all_written = false;       // no item lost its data (bits 2, 3, 6, 31, 32 clear)
    std::vector<RecoverMessage> messages;
};

// Pausing and resuming the background scan around a recovery.
class RecoverHooks {
public:
    virtual ~RecoverHooks() = default;
    virtual void pause_background() {}
    virtual void resume_background() {}
};

RecoverReport run_recovery(AppContext& app, RecoveryContext& ctx, const RecoverRequest& request,
                           RecoverHooks* hooks = nullptr);

// The outcome messages of a run in their order (UTF-8).
std::vector<std::string> outcome_messages(outcome_word outcome, const std::string& destination);

// Whether everything asked for was written completely.
bool everything_written(outcome_word outcome);


}  // namespace kestrova::recovery
