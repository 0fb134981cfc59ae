#pragma once
// Reading one catalogued file into memory exactly as the file writer would write it
// (the same refusals, data paths and decompression), for a preview. Nothing is
// written to disk: no probe file, no output name, no output file. Only the first
// `cap` bytes are read; the writer stops reading the volume once they are there.
#include "recovery/outcome.hpp"
#include "recovery/recover_run.hpp"
#include "recovery/recovery_state.hpp"
#include "volume/app_context.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova::recovery {

inline constexpr std::size_t preview_cap = std::size_t{16} << 20;

struct PreviewRead {
    bool ran = false;          // the volume checks passed and the writer was asked for the data
    outcome_word outcome = 0;  // the writer's bits; outcome_written: the bytes are the whole file (or its first `cap`)
    std::vector<std::byte> bytes;
    bool cut = false;        // the file is longer than the cap: `bytes` is its beginning
    bool stopped = false;    // the stop flag ended the read
    std::uint64_t size = 0;  // the size the catalogue records
    // What a recovery of this file would say about it (the refusals and the failures
    // of the writer, the "disk was exchanged" check), without the destination's texts.
    std::vector<RecoverMessage> messages;
};

// Reads file `index` of the catalogue (not a folder). Pauses the background scan
// through `hooks` while it reads, on a volume handle of its own, as a recovery does.
// `stop` (when given) ends the read early.
PreviewRead read_for_preview(AppContext& app, RecoveryContext& ctx, std::size_t index, std::size_t cap = preview_cap,
                             const std::atomic<bool>* stop = nullptr, RecoverHooks* hooks = nullptr);

// How a preview shows bytes as text: not at all (binary data), UTF-8, UTF-16 with its
// byte order mark, or the ANSI code page (Windows-1252).
enum class text_encoding { none, utf8, utf16le, utf16be, ansi };

// A guess from the bytes: a byte order mark decides; otherwise bytes with NUL or other
// control characters (but tab, line and page breaks, Ctrl-Z and Escape) are binary,
// valid UTF-8 is UTF-8 and the rest is ANSI. `cut`: the bytes are the beginning of a
// longer file, so a character cut off at the end is not held against them.
text_encoding guess_text_encoding(std::span<const std::byte> bytes, bool cut);

// The bytes as UTF-8 text in the encoding given (a byte order mark dropped; UTF-16 not
// well formed and invalid UTF-8 become U+FFFD).
std::string text_as_utf8(std::span<const std::byte> bytes, text_encoding encoding);

}  // namespace kestrova::recovery
